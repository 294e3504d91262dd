// The page's publish/subscribe object: tells every node list to reload its subscription.
import { frontendLogger } from "../logger";

type Listener = () => void;

const listeners: Listener[] = [];

export const subscriptionEvents = {
  subscribe(listener: Listener): () => void {
    listeners.push(listener);
    frontendLogger.info("[subscriptionEvents] Subscribed, total listeners:", listeners.length);
    return () => {
      const index = listeners.indexOf(listener);
      if (index >= 0) listeners.splice(index, 1);
      frontendLogger.info("[subscriptionEvents] Unsubscribed, total listeners:", listeners.length);
    };
  },
  emit(): void {
    frontendLogger.info("[subscriptionEvents] Emitting to", listeners.length, "listeners");
    for (const listener of [...listeners]) listener();
  },
};

type DownloadListener = (running: boolean) => void;

const downloadListeners = new Set<DownloadListener>();
let downloadsRunning = 0;

function announceDownload(): void {
  for (const listener of [...downloadListeners]) listener(downloadsRunning > 0);
}

/** Whether the session's subscription download is under way: until it has answered, a node list without nodes
 * does not know yet whether there will be any. */
export const subscriptionDownload = {
  running(): boolean {
    return downloadsRunning > 0;
  },
  /** Marks a download from now until the returned promise settles. */
  async during<T>(work: () => Promise<T>): Promise<T> {
    downloadsRunning += 1;
    announceDownload();
    try {
      return await work();
    } finally {
      downloadsRunning -= 1;
      announceDownload();
    }
  },
  subscribe(listener: DownloadListener): () => void {
    downloadListeners.add(listener);
    return () => {
      downloadListeners.delete(listener);
    };
  },
};
