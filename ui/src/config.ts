// The page's constant identity record and the application icon, read by every screen.

// The support chat's site identifier is a deployment setting; a build may set VITE_SUPPORT_SITE_ID.
const supportSiteId: string =
  import.meta.env.VITE_SUPPORT_SITE_ID ?? "5b0e3f4c-2d7a-4c1e-9f86-3a1d7e52c9b4";

export const appConfig = Object.freeze({
  appId: "Tessavorn",
  displayName: "Tessavorn",
  version: "1.0.0",
  supportUrl: supportSiteId,
  crispId: null as string | null,
  useCrisp: false,
  themeIndex: 6,
});

export const appIconPath = "/app-icon.png";

export const appIconSizes = Object.freeze({
  loading: { width: 48, height: 48 },
  sidebarLogo: { width: 24, height: 24 },
});
