// Pure rules of the registration form: the address sent and the user-name field.

export function registrationAddress(suffixes: readonly string[], userName: string, suffix: string, email: string): string {
  if (suffixes.length === 0) return email;
  if (!userName) return "";
  return suffix.startsWith("@") ? `${userName}${suffix}` : `${userName}@${suffix}`;
}

export function stripAt(text: string): string {
  return text.replaceAll("@", "");
}

export const CODE_COUNTDOWN_S = 60;
