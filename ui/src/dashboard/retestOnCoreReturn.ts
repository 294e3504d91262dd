// A delay test that failed (its core restarted or stopped meanwhile) is run again once the core is back: a report of
// a running core, or the end of a TUN switch (which restarts the core and reports only its own event). The previous
// delays stay shown until then. Shared by the desktop dashboard and the mobile layout's delay store.
import { listen, type UnlistenFn } from "../bridge";
import { readCommandFailure } from "../session/failures";

// The back end's answer to a test that a core stop or restart cut short: no measurement, not every node failed.
const CUT_SHORT = "Delay test cut short";

export function isCutShort(failure: unknown): boolean {
  return readCommandFailure(failure).message.startsWith(CUT_SHORT);
}

export interface RetestOnCoreReturn {
  /** The test just run failed: the next report of a running core calls the listener's `retest`. */
  cut(): void;
  /** Calls `retest` at the first report of a running core (or of a finished TUN switch) after a cut, until the
   * returned function is called. */
  listen(retest: () => void): UnlistenFn;
}

export function retestOnCoreReturn(): RetestOnCoreReturn {
  let again = false;
  return {
    cut: () => {
      again = true;
    },
    listen: (retest) => {
      const back = () => {
        if (!again) return;
        again = false;
        retest();
      };
      const offStatus = listen<{ coreRunning?: boolean }>("core-status-change", (e) => {
        if (e.payload?.coreRunning === true) back();
      });
      const offTun = listen("tun-status-changed", back);
      return () => {
        offStatus();
        offTun();
      };
    },
  };
}
