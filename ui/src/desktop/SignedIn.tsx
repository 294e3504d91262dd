// The signed-in layout: fetched only once a session exists, so the sign-in view's bundle stays small.
import type { User } from "../bridge/commands";
import { SubscriptionProvider } from "../dashboard/SubscriptionProvider";
import { Dashboard } from "./Dashboard";

export default function SignedIn({ user, onLogout }: { user: User | null; onLogout: () => void }) {
  return (
    <SubscriptionProvider user={user}>
      <Dashboard user={user} onLogout={onLogout} />
    </SubscriptionProvider>
  );
}
