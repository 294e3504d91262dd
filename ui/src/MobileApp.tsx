// The mobile layout's root (Android and iOS), loaded lazily by the boot.
import { OssConfigProvider } from "./session/OssConfigProvider";
import { MobileShell } from "./mobile/MobileShell";

export default function MobileApp() {
  return (
    <OssConfigProvider>
      <MobileShell />
    </OssConfigProvider>
  );
}
