import { forwardRef, type InputHTMLAttributes, type ReactNode } from "react";
import { cn } from "./cn";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  startIcon?: ReactNode;
  endIcon?: ReactNode;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { type, startIcon, endIcon, className, ...rest },
  ref,
) {
  return (
    <div className="relative w-full">
      {startIcon && (
        <div className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-muted-foreground">
          {startIcon}
        </div>
      )}
      <input
        ref={ref}
        type={type}
        className={cn(
          "flex h-10 w-full rounded-md border border-white/5 bg-secondary/50 px-3 py-2 text-sm text-foreground",
          "placeholder:text-muted-foreground/60 transition-all",
          "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-primary focus-visible:border-primary",
          "disabled:cursor-not-allowed disabled:opacity-50",
          startIcon ? "pl-9" : undefined,
          endIcon ? "pr-9" : undefined,
          className,
        )}
        {...rest}
      />
      {endIcon && (
        <div className="pointer-events-none absolute right-3 top-1/2 -translate-y-1/2 text-muted-foreground">
          {endIcon}
        </div>
      )}
    </div>
  );
});
