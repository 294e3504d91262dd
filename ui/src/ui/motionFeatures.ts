// The animation library's features that the light `m` components of the first screens animate with.
export { domMax as default } from "motion/react";
