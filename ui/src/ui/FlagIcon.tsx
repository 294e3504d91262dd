import { memo } from "react";
import { Globe } from "lucide-react";
import { cn } from "./cn";

export const FLAG_CODES: ReadonlySet<string> = new Set(
  ("cn hk tw jp kr sg my th vn id ph in bd pk lk mm kh la mn np kz uz gb de fr nl ru it es ch se no dk fi pl be " +
    "at ie pt cz gr ua hu ro tr us ca mx pa cr pr br ar cl co pe ve ec uy ae il sa ir au nz za eg ng ke ma").split(" "),
);

export interface FlagIconProps {
  code?: string | null;
  size?: number;
  className?: string;
}

export const FlagIcon = memo(function FlagIcon({ code, size = 20, className = "" }: FlagIconProps) {
  const lower = (code ?? "").toLowerCase();
  const box = { width: size, height: size, minWidth: size, minHeight: size };
  if (code && FLAG_CODES.has(lower)) {
    return (
      <img
        src={`/flags/${lower}.svg`}
        alt={code}
        width={size}
        height={size}
        loading="lazy"
        style={box}
        className={cn("inline-block rounded-full", className)}
        onError={(e) => {
          e.currentTarget.style.display = "none";
        }}
      />
    );
  }
  return (
    <span
      style={box}
      className={cn("inline-flex items-center justify-center rounded-full bg-white/10", className)}
    >
      <Globe width={size * 0.6} height={size * 0.6} className="text-muted-foreground" />
    </span>
  );
});
