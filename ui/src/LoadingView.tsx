// Shown while a layout's code loads: the application icon, pulsing, on the page background.
import { appConfig, appIconPath, appIconSizes } from "./config";

export function LoadingView() {
  return (
    <div className="flex h-screen w-screen items-center justify-center bg-background" role="status">
      <img
        src={appIconPath}
        alt="Loading"
        width={appIconSizes.loading.width}
        height={appIconSizes.loading.height}
        className="animate-pulse"
        title={appConfig.displayName}
      />
    </div>
  );
}
