// The page-wide copy of the remote configuration and the support-chat address built from it.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import type { OssConfig } from "../bridge/commands";
import { settledStartupAnswers } from "./startupQuestions";

// The support-chat service's embed host is a deployment setting.
export const CHAT_EMBED_HOST: string = import.meta.env.VITE_SUPPORT_CHAT_HOST ?? "chat.lumeth.com";

export function buildChatUrlFor(crispId: string | null | undefined, email?: string, uuid?: string): string | null {
  if (!crispId) return null;
  let own: URL | null = null;
  try {
    own = new URL(crispId);
  } catch {
    own = null;
  }
  if (own && (own.protocol === "http:" || own.protocol === "https:")) {
    const query = new URLSearchParams();
    if (email) query.append("email", email);
    if (uuid) query.append("uuid", uuid);
    const text = query.toString();
    return text ? `${crispId}?${text}` : crispId;
  }
  const query = new URLSearchParams({ website_id: crispId });
  if (email) query.append("user_email", email);
  if (uuid) query.append("user_nickname", uuid);
  return `https://${CHAT_EMBED_HOST}/chat/embed/?${query.toString()}`;
}

export interface OssConfigContextValue {
  config: OssConfig | null;
  setConfig: (config: OssConfig | null) => void;
  buildChatUrl: (email?: string, uuid?: string) => string | null;
}

const OssConfigContext = createContext<OssConfigContextValue | null>(null);

export function OssConfigProvider({ children }: { children: ReactNode }) {
  const [config, setConfig] = useState<OssConfig | null>(() => settledStartupAnswers()?.config ?? null);
  const buildChatUrl = useCallback(
    (email?: string, uuid?: string) => buildChatUrlFor(config?.crispId, email, uuid),
    [config],
  );
  const value = useMemo(() => ({ config, setConfig, buildChatUrl }), [config, buildChatUrl]);
  return <OssConfigContext.Provider value={value}>{children}</OssConfigContext.Provider>;
}

export function useOssConfig(): OssConfigContextValue {
  const value = useContext(OssConfigContext);
  if (!value) throw new Error("useOssConfig must be used within an OssConfigProvider");
  return value;
}
