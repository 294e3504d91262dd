// The mobile layout's root (Android and iOS): the desktop views inside the same providers until the mobile
// shell has its own.
import App from "./desktop/App";

export default function MobileApp() {
  return <App />;
}
