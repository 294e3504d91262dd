// Runs before every test file.
import { configure } from "@testing-library/react";

// A busy machine renders whole screens slowly, so the wait for one is five seconds.
configure({ asyncUtilTimeout: 5000 });

// The animation features load on their own after the first paint; loaded here, that import is answered from the
// module cache, never left in flight when a test file ends.
await import("./ui/motionFeatures");
