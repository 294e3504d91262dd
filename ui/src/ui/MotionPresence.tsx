// Lets the animation library's elements inside a `Presence` child (the signed-in layout) take part in its entrance
// and exit as they would under the library's own presence: no entrance under `initial={false}`, and the child stays
// until their exits have played.
import { useId, useMemo, useRef, type ReactNode } from "react";
import { PresenceContext } from "motion/react";
import { usePresenceState, type PresenceMember } from "./Presence";

export function MotionPresence({ children }: { children: ReactNode }) {
  const presence = usePresenceState();
  const id = useId();
  const members = useRef(new Map<string | number, PresenceMember>());
  const present = presence?.present ?? true;
  const register = presence?.register;
  const initial: false | undefined = presence && !presence.entrance ? false : undefined;
  const value = useMemo(
    () =>
      register
        ? {
            id,
            initial,
            isPresent: present,
            custom: undefined,
            onExitComplete: (childId: string | number) => members.current.get(childId)?.done(),
            register: (childId: string | number) => {
              const member = register(`${id}-${childId}`);
              members.current.set(childId, member);
              if (!present) member.pending();
              return () => {
                members.current.delete(childId);
                member.leave();
              };
            },
          }
        : null,
    [id, initial, present, register],
  );
  if (!value) return <>{children}</>;
  return <PresenceContext.Provider value={value}>{children}</PresenceContext.Provider>;
}
