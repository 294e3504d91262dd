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
