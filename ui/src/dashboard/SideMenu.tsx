// The narrow right-hand menu: rules, connections, support chat, invitations and, at the bottom, settings.
import { useCallback } from "react";
import { FileText, MessageCircle, Power, Settings, Users, type LucideIcon } from "lucide-react";
import { chatAddress } from "../account/chatAddress";
import { invoke, platform } from "../bridge";
import { appConfig } from "../config";
import { isWebAddress } from "../desktop/noticeRule";
import { useToast } from "../feedback/Toast";
import { useLanguage } from "../i18n/LanguageProvider";
import { useOssConfig } from "../session/OssConfigProvider";
import { cn } from "../ui/cn";

export interface SideMenuProps {
  currentView: string;
  onViewChange: (view: string) => void;
  userEmail?: string;
  userUuid?: string;
}

function platformName(): string {
  try {
    return platform();
  } catch {
    return "";
  }
}

/**
 * Opens a support-chat address in the in-app browser on desktops, else with the system's handler. Without one it
 * opens the configured support address when that is a web address (the setting may hold a bare site identifier,
 * which no opener can take), else the support channel the phone layout offers; with neither it fails and the
 * caller says so.
 */
export async function openSupportChat({ chatUrl }: { chatUrl?: string | null }): Promise<void> {
  if (!chatUrl) {
    const fallback = [appConfig.supportUrl, chatAddress(null)].find(isWebAddress);
    if (!fallback) throw new Error(NO_SUPPORT_ADDRESS);
    await invoke("open_external_url", { url: fallback });
    return;
  }
  if (["macos", "windows", "linux"].includes(platformName())) {
    try {
      await invoke("open_browser", { url: chatUrl });
      return;
    } catch {
      // Fall back to the system's handler.
    }
  }
  await invoke("open_external_url", { url: chatUrl });
}

const NO_SUPPORT_ADDRESS = "no support address";

/** The support entries' action: opens the chat, or shows that support cannot be reached from here. */
export function useSupportChat(): (email?: string, uuid?: string) => Promise<void> {
  const { t } = useLanguage();
  const toast = useToast();
  const { buildChatUrl } = useOssConfig();
  return useCallback(
    async (email?: string, uuid?: string) => {
      try {
        await openSupportChat({ chatUrl: buildChatUrl(email, uuid) });
      } catch (failure) {
        // Opener failures stay silent; having nothing to open at all is shown.
        if (failure instanceof Error && failure.message === NO_SUPPORT_ADDRESS) toast.error(t("load_failed"), t("support_load_error"));
      }
    },
    [buildChatUrl, t, toast],
  );
}

function Entry({ icon: Icon, label, active, onClick, testId }: { icon: LucideIcon; label: string; active: boolean; onClick: () => void; testId: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      onClick={onClick}
      className={cn("flex w-full min-w-[72px] flex-col items-center gap-1 rounded-xl px-0.5 py-2 text-muted-foreground hover:bg-muted/60", active && "bg-muted")}
    >
      <Icon className={cn("h-5 w-5 shrink-0", active && "text-primary")} />
      <span className="w-full text-center text-[10px] leading-tight wrap-break-word">{label}</span>
    </button>
  );
}

export function SideMenu({ currentView, onViewChange, userEmail, userUuid }: SideMenuProps) {
  const { t } = useLanguage();
  const openSupport = useSupportChat();
  const entries: { id: string; icon: LucideIcon; label: string; action: string }[] = [
    { id: "rules", icon: FileText, label: t("menu_rules"), action: "rules" },
    { id: "killswitch", icon: Power, label: t("kill_switch"), action: "connections" },
    { id: "support", icon: MessageCircle, label: t("menu_support"), action: "support" },
    { id: "invite", icon: Users, label: t("menu_invite"), action: "invite" },
  ];
  const click = (id: string, action: string) => {
    if (id === "support") void openSupport(userEmail, userUuid);
    else onViewChange(action);
  };
  return (
    // As wide as its longest word, 80 px at least: the engine draws no text below 11 px on screen, so at the smaller
    // automatic scales a label is wider than the 72 px it was drawn for. Not hyphenated: a syllable would then be
    // the widest part, and the labels would break instead of the menu growing.
    <nav
      data-testid="side-menu"
      className="flex h-full w-min min-w-20 max-w-36 shrink-0 flex-col items-center gap-2 border-l border-border bg-card/70 px-1 pb-4 pt-12 backdrop-blur-xl"
    >
      {entries.map((e) => (
        <Entry key={e.id} testId={`menu-${e.id}`} icon={e.icon} label={e.label} active={currentView === e.action} onClick={() => click(e.id, e.action)} />
      ))}
      <div className="flex-1" />
      <Entry testId="menu-settings" icon={Settings} label={t("settings")} active={currentView === "settings"} onClick={() => onViewChange("settings")} />
    </nav>
  );
}
