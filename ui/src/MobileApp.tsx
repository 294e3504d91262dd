// The mobile layout's root (Android and iOS).
import { PlainRoot } from "./PlainRoot";

export default function MobileApp() {
  return <PlainRoot layout="mobile" />;
}
