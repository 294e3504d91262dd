// A second after the signed-in root shows: the one important notice to put in front of the user, and the offer of
// a newer version when the remote configuration names one.
import { useEffect, useState } from "react";
import { commands, type Notice, type OssConfig } from "../bridge/commands";
import { appConfig } from "../config";
import { pickImportantNotice } from "../desktop/noticeRule";

export const NOTICE_CHECK_DELAY_MS = 1000;

export interface UpdateOffer {
  version: string;
  notes: string | null;
  download: string | null;
}

export function useStartupNotices(signedIn: boolean, config: OssConfig | null) {
  const [notice, setNotice] = useState<Notice | null>(null);
  const [offer, setOffer] = useState<UpdateOffer | null>(null);

  useEffect(() => {
    if (!signedIn || !config) return;
    const timer = setTimeout(() => {
      commands.getNotices().then(
        (notices) => {
          const chosen = pickImportantNotice(notices, Date.now());
          if (chosen) setNotice(chosen);
        },
        () => {},
      );
      if (config.version) {
        commands.checkAppUpdate(appConfig.version, config.version).then(
          (reply) => {
            if (reply?.hasUpdate && reply.remoteVersion) {
              setOffer({ version: reply.remoteVersion, notes: config.notes ?? null, download: config.download ?? null });
            }
          },
          () => {},
        );
      }
    }, NOTICE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [signedIn, config]);

  return { notice, dismissNotice: () => setNotice(null), offer, dismissOffer: () => setOffer(null) };
}
