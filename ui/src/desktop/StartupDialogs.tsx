// The notice and the update offer that the signed-in window may put in front of the user. Fetched with the first
// of them: the sign-in view needs neither, nor the HTML sanitiser the notice brings.
import { Presence } from "../ui/Presence";
import type { Notice } from "../bridge/commands";
import type { UpdateOffer } from "../session/useStartupNotices";
import { NoticeDialog } from "./NoticeDialog";
import { UpdateDialog } from "./UpdateDialog";

export interface StartupDialogsProps {
  notice: Notice | null;
  onCloseNotice: () => void;
  offer: UpdateOffer | null;
  onCloseOffer: () => void;
}

export default function StartupDialogs({ notice, onCloseNotice, offer, onCloseOffer }: StartupDialogsProps) {
  return (
    <>
      <NoticeDialog notice={notice} onClose={onCloseNotice} />
      <Presence>
        {offer && !notice && (
          <UpdateDialog
            key="update"
            newVersion={offer.version}
            notes={offer.notes}
            downloadUrl={offer.download}
            onClose={onCloseOffer}
          />
        )}
      </Presence>
    </>
  );
}
