// The class lists the sign-in view passes through cn() as it first shows, none of which has two utilities of one
// property: they need no merging (firstScreenClasses.test.tsx holds both to it). A list missing here is merged.
export const FIRST_SCREEN_CLASS_LISTS: ReadonlySet<string> = new Set([
  // WindowTitleBar
  "pointer-events-none absolute inset-x-0 top-0 z-50 flex h-8 items-center",
  // The e-mail field (Input with its icon)
  "flex h-10 w-full rounded-md border border-white/5 bg-secondary/50 px-3 py-2 text-sm text-foreground " +
    "placeholder:text-muted-foreground/60 transition-all focus-visible:outline-none focus-visible:ring-1 " +
    "focus-visible:ring-primary focus-visible:border-primary disabled:cursor-not-allowed disabled:opacity-50 pl-9",
  // The continue button (Button, primary, full width)
  "inline-flex items-center justify-center whitespace-nowrap rounded-md font-medium transition-all " +
    "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring disabled:pointer-events-none " +
    "disabled:opacity-50 bg-primary/80 text-on-primary-soft shadow-sm hover:bg-primary/70 hover:shadow-md " +
    "h-10 px-4 py-2 text-sm w-full",
  // The art pane's glows and its icon card
  "ambient-glow ambient-glow-animated",
  "ambient-glow ambient-glow-breathe",
  "relative overflow-hidden glass-card-enhanced glow-border glow-border-gradient glow-border-animated mb-6 flex " +
    "h-20 w-20 items-center justify-center rounded-2xl",
]);
