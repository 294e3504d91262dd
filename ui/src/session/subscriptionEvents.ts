// The page's publish/subscribe object: tells every node list to reload its subscription.
type Listener = () => void;

const listeners = new Set<Listener>();

export const subscriptionEvents = {
  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  emit(): void {
    for (const listener of [...listeners]) listener();
  },
};
