import { forwardRef, type ButtonHTMLAttributes } from "react";
import { Loader2 } from "lucide-react";
import { cn } from "./cn";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "destructive" | "outline";
export type ButtonSize = "md" | "sm" | "lg" | "icon";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  isLoading?: boolean;
}

const variants: Record<string, string> = {
  primary: "bg-primary/80 text-on-primary-soft shadow-sm hover:bg-primary/70 hover:shadow-md",
  secondary: "bg-secondary text-foreground border border-white/10 hover:bg-secondary/80",
  ghost: "bg-transparent text-muted-foreground hover:bg-white/5 hover:text-foreground",
  destructive:
    "bg-secondary text-foreground border border-white/10 hover:bg-destructive/10 hover:text-destructive hover:border-destructive",
  outline: "bg-transparent border border-white/10 text-foreground hover:bg-white/5",
};

const sizes: Record<string, string> = {
  sm: "h-8 px-3 text-xs",
  md: "h-10 px-4 py-2 text-sm",
  lg: "h-12 px-6 text-lg font-bold",
  icon: "h-10 w-10 p-0",
};

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "md", isLoading = false, disabled = false, className, children, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      disabled={disabled || isLoading}
      className={cn(
        "inline-flex items-center justify-center whitespace-nowrap rounded-md font-medium transition-all",
        "focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring",
        "disabled:pointer-events-none disabled:opacity-50",
        variants[variant],
        sizes[size],
        className,
      )}
      {...rest}
    >
      {isLoading && <Loader2 data-testid="button-spinner" className="mr-2 h-4 w-4 animate-spin" />}
      {children}
    </button>
  );
});
