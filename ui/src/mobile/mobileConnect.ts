// The mobile connect road's calls: the VPN plugin on Android, the core and system proxy elsewhere, and the
// target the proxy address reports. Free of React; the shell's hook holds the state around them.
import { invoke } from "../bridge";
import { selectNodeForConnect, wait, type IpRecord, type LocationRecord, type NodeRecord } from "../dashboard/connect";

export const MIN_CONFIG_LENGTH = 100;

interface PluginReply {
  success?: boolean;
  message?: string;
}

export async function isAndroid(): Promise<boolean> {
  const info = await invoke<{ platformType?: string } | null>("plugin:vpn|getPlatformInfo");
  return info?.platformType === "android";
}

const usableConfig = (text: unknown): text is string => typeof text === "string" && text.length >= MIN_CONFIG_LENGTH;

/** The stored core configuration; when there is none yet, `refetch` fetches the subscription and it is read again. */
async function configContent(refetch: () => Promise<unknown>): Promise<unknown> {
  try {
    return await invoke<string>("get_config_content");
  } catch {
    await refetch();
    return await invoke<string>("get_config_content");
  }
}

/** Hands the configuration to the VPN plugin and warms its core; true once the core took it (Android only). */
export async function pushPluginConfig(refetch: () => Promise<unknown>): Promise<boolean> {
  if (!(await isAndroid())) return false;
  const text = await configContent(refetch);
  if (!usableConfig(text)) return false;
  await invoke("plugin:vpn|setConfig", { content: text });
  const reply = await invoke<PluginReply | null>("plugin:vpn|initCore");
  return reply?.success === true;
}

/** Switches the running tunnel to `node`; false when the core would not select it. */
export async function switchNode(node: NodeRecord): Promise<boolean> {
  await invoke("wait_api_ready", { timeoutMs: 3000 });
  const selection = await selectNodeForConnect({ nodeName: node.name });
  return selection.success;
}

/** Starts the VPN with the stored configuration; throws unless the plugin reports it up or coming up. */
export async function startVpn(node?: NodeRecord): Promise<void> {
  const text = await configContent(() => invoke("fetch_and_save_subscription"));
  if (!usableConfig(text)) throw new Error("configuration missing");
  const started = await invoke<PluginReply | null>("plugin:vpn|startVpn", {
    ...(node ? { nodeName: node.name } : {}),
    configContent: text,
  });
  if (started?.success === false) throw new Error(started.message || "startVpn failed");
  await wait(1500);
  const status = await invoke<{ running?: boolean; status?: string } | null>("plugin:vpn|getVpnStatus");
  if (!(status?.running === true || status?.status === "connecting")) throw new Error("VPN did not start");
}

/** Selects the node once the tunnel's core answers. Never throws. */
export async function selectOnceVpnIsUp(node?: NodeRecord): Promise<void> {
  try {
    await wait(500);
    await invoke("wait_api_ready", { timeoutMs: 5000 });
    await selectNodeForConnect({ nodeName: node?.name });
  } catch {
    // The tunnel runs with the core's own choice.
  }
}

/** Starts the core when it is not running, selects the node and turns the system proxy on. */
export async function startCoreWithSystemProxy(node?: NodeRecord): Promise<void> {
  const status = await invoke<{ running?: boolean } | null>("get_core_status");
  if (!status?.running) {
    await invoke("start_core");
    await wait(500);
    await invoke("reload_config");
  }
  if (node) await selectNodeForConnect({ nodeName: node.name }).catch(() => undefined);
  await invoke("enable_system_proxy");
}

export async function stopConnection(): Promise<void> {
  if (await isAndroid()) await invoke("plugin:vpn|stopVpn");
  else await invoke("disable_system_proxy");
}

/** The target the proxy address reports, or null when it reports none or the one already shown. */
export function locationFromProxyIp(record: IpRecord | null, current: LocationRecord | null): LocationRecord | null {
  const code = record?.countryCode ? String(record.countryCode).toUpperCase() : "";
  if (!record || !code) return null;
  if (current && String(current.id).toUpperCase() === code) return null;
  return { id: code, country: record.country || code, flagCode: code };
}
