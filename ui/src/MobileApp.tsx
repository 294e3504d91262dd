// The mobile layout's root (Android and iOS), loaded lazily by the boot.
import { OssConfigProvider } from "./session/OssConfigProvider";
import { MobileShell } from "./mobile/MobileShell";
import { MotionFeatures } from "./ui/MotionFeatures";

export default function MobileApp() {
  return (
    <MotionFeatures>
      <OssConfigProvider>
        <MobileShell />
      </OssConfigProvider>
    </MotionFeatures>
  );
}
