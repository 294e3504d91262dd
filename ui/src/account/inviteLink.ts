// Invitation links. The page is served from the shell's own scheme, which nobody else can open, so a link
// built on it would be useless to the invited friend: then the panel's web origin stands in for it.

function webOrigin(address: string | null | undefined): string | null {
  if (!address) return null;
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:" ? url.origin : null;
  } catch {
    return null;
  }
}

/** The link of an invite code; the code alone when no web origin is known. */
export function inviteLink(code: string, pageOrigin: string, panelBase?: string | null): string {
  const origin = webOrigin(pageOrigin) ?? webOrigin(panelBase);
  return origin ? `${origin}/#/register?code=${code}` : code;
}
