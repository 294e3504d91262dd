// A delay test that failed (its core restarted or stopped meanwhile) is run again once the core is back; the
// previous delays stay shown until then. Shared by the desktop dashboard and the mobile layout's delay store.
import { listen, type UnlistenFn } from "../bridge";

export interface RetestOnCoreReturn {
  /** The test just run failed: the next report of a running core calls the listener's `retest`. */
  cut(): void;
  /** Calls `retest` at the first report of a running core after a cut, until the returned function is called. */
  listen(retest: () => void): UnlistenFn;
}

export function retestOnCoreReturn(): RetestOnCoreReturn {
  let again = false;
  return {
    cut: () => {
      again = true;
    },
    listen: (retest) =>
      listen<{ coreRunning?: boolean }>("core-status-change", (e) => {
        if (e.payload?.coreRunning !== true || !again) return;
        again = false;
        retest();
      }),
  };
}
