// Placeholder: replaced by the real panel.
import type { ReactNode } from "react";
import { cn } from "../ui/cn";

export function PullToRefresh(props: {
  children: ReactNode;
  onRefresh: () => Promise<void>;
  threshold?: number;
  disabled?: boolean;
  className?: string;
  indicatorColor?: string;
}) {
  return <div className={cn("h-full overflow-y-auto", props.className)}>{props.children}</div>;
}
