// The desktop layout's root.
import { PlainRoot } from "./PlainRoot";

export default function App() {
  return <PlainRoot layout="desktop" />;
}
