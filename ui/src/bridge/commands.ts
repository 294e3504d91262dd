// Typed wrappers of the back-end commands the page calls, and the records they answer with.
import { invoke, listen, type UnlistenFn } from "../bridge";

export interface User {
  email?: string;
  uuid?: string;
  transfer_enable?: number | null;
  upload_traffic?: number | null;
  download_traffic?: number | null;
  expired_at?: number | null;
  plan_name?: string | null;
  reset_day?: number | null;
  [key: string]: unknown;
}

export interface VersionRecord {
  windows?: string | null;
  macos?: string | null;
  android?: string | null;
  ios?: string | null;
}

export interface OssConfig {
  bestApi?: string;
  apiPath?: string;
  crispId?: string | null;
  inviteCode?: string | null;
  isEmailVerify?: boolean;
  isInviteForce?: boolean;
  emailWhitelistSuffix?: string[] | null;
  appDescription?: string | null;
  version?: VersionRecord | null;
  download?: string | null;
  notes?: string | null;
}

export interface Notice {
  id: number;
  title: string;
  content: string;
  tags?: string[] | null;
  show?: boolean;
  created_at?: number;
}

export interface UpdateCheck {
  hasUpdate: boolean;
  remoteVersion: string | null;
}

export interface Monitor {
  name: string | null;
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

/** What loading found wrong with the user's settings file during this run (get_settings_notices). */
export interface SettingsNotice {
  id: number;
  outcome: "from_backup" | "defaults" | "left_as_it_was";
  file: string;
  kept: string | null;
  reason: string;
}

/** The event that says there is a new settings notice. */
export const SETTINGS_RECOVERED_EVENT = "settings-file-recovered";

export const commands = {
  hasCredentials: () => invoke<boolean>("has_credentials"),
  initOssConfig: () => invoke<OssConfig>("init_oss_config"),
  getUserInfo: () => invoke<User>("get_user_info"),
  login: (email: string, password: string) => invoke<User>("login", { email, password }),
  register: (email: string, password: string, emailCode: string, inviteCode: string | null) =>
    invoke<User>("register", { email, password, emailCode, inviteCode }),
  sendEmailVerify: (email: string) => invoke<unknown>("send_email_verify", { email }),
  logout: () => invoke<null>("logout"),
  fetchAndSaveSubscription: () => invoke<User>("fetch_and_save_subscription"),
  startUserRefresh: () => invoke<null>("start_user_refresh"),
  preloadUserData: () => invoke<null>("preload_user_data"),
  getNotices: () => invoke<Notice[]>("get_notices"),
  getSettingsNotices: () => invoke<SettingsNotice[]>("get_settings_notices"),
  checkAppUpdate: (localVersion: string, versions: VersionRecord) =>
    invoke<UpdateCheck>("check_app_update", { localVersion, versions }),
  openExternalUrl: (url: string) => invoke<null>("open_external_url", { url }),
  copyRecentLogs: (maxLines: number) => invoke<string>("copy_recent_logs", { maxLines }),
  // The web view refuses the page's own clipboard outside a user's gesture (a copy after a command's reply), so
  // text goes through the shell.
  copyText: (text: string) => invoke<null>("plugin:clipboard-manager|write_text", { text }),
};

/** The shell's own operations on the main window and its web view. */
export const shellWindow = {
  currentMonitor: () => invoke<Monitor | null>("plugin:window|current_monitor"),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  setSize: (width: number, height: number) => invoke<null>("plugin:window|set_size", { width, height }),
  setZoom: (value: number) => invoke<null>("plugin:webview|set_zoom", { value }),
  onScaleChanged: (handler: (scaleFactor: number) => void): UnlistenFn =>
    listen<{ scaleFactor: number }>("window-scale-changed", (e) => handler(e.payload?.scaleFactor)),
};

export const SESSION_EXPIRED = "session_expired";
export const USER_INFO_UPDATED = "user_info_updated";

// Connections panel and rules editor.
export interface ConnectionsSnapshot {
  connections?: import("../connections/connectionRates").ConnectionRecord[] | null;
  uploadTotal?: number;
  downloadTotal?: number;
}

export const connectionCommands = {
  getConnections: () => invoke<ConnectionsSnapshot>("get_connections"),
  closeConnection: (id: string) => invoke<null>("close_connection", { id }),
  closeAllConnections: () => invoke<number>("close_all_connections"),
};

export const ruleCommands = {
  getCoreStatus: () => invoke<{ running?: boolean }>("get_core_status"),
  startCore: () => invoke<unknown>("start_core"),
  reloadConfig: () => invoke<unknown>("reload_config"),
  getRules: () => invoke<import("../rules/rules").RunningRule[]>("get_rules"),
  getCustomRules: () => invoke<Partial<import("../rules/rules").CustomRules>>("get_custom_rules"),
  saveCustomRules: (rules: import("../rules/rules").CustomRules) => invoke<null>("save_custom_rules", { rules }),
  resetCustomRules: () => invoke<null>("reset_custom_rules"),
  getProxyGroups: () => invoke<{ name: string }[]>("get_proxy_groups"),
};
