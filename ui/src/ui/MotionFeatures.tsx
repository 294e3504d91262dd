// Gives the light `m` components of the first screens their animation features once the first view is painted:
// the first view then loads and renders without the animation library's bulk, and animates from then on.
import type { ReactNode } from "react";
import { LazyMotion } from "motion/react";
import { afterNextPaint } from "./frames";

const loadFeatures = () =>
  afterNextPaint()
    .then(() => import("./motionFeatures"))
    .then((module) => module.default);

export function MotionFeatures({ children }: { children: ReactNode }) {
  return <LazyMotion features={loadFeatures}>{children}</LazyMotion>;
}
