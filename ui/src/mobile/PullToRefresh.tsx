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
  return (
    <div className={cn("flex h-full flex-col overflow-hidden", props.className)}>
      <div className="custom-scrollbar flex-1 overflow-y-auto">{props.children}</div>
    </div>
  );
}
