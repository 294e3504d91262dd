// Glass cards, glowing borders, ambient lights and light strips: props turned into the style sheet's classes.
import { forwardRef, type CSSProperties, type HTMLAttributes } from "react";
import { cn } from "./cn";

type DivProps = HTMLAttributes<HTMLDivElement>;

export interface GlassCardProps extends DivProps {
  intensity?: "medium" | "light" | "heavy";
  glow?: "none" | "primary" | "accent" | "gradient";
  glowAnimated?: boolean;
  hoverLift?: boolean;
  lightStripTop?: boolean;
  lightStripBottom?: boolean;
  lightStripAnimated?: boolean;
  lightStripColor?: string;
}

export const GlassCard = forwardRef<HTMLDivElement, GlassCardProps>(function GlassCard(
  {
    intensity = "medium",
    glow = "none",
    glowAnimated = false,
    hoverLift = false,
    lightStripTop = false,
    lightStripBottom = false,
    lightStripAnimated = false,
    lightStripColor,
    className,
    style,
    children,
    ...rest
  },
  ref,
) {
  const glowing = glow !== "none";
  const cardStyle = lightStripColor
    ? ({ ...style, "--light-strip-color": lightStripColor } as CSSProperties)
    : style;
  return (
    <div
      ref={ref}
      style={cardStyle}
      className={cn(
        "relative overflow-hidden",
        intensity === "light" ? "glass-card" : "glass-card-enhanced",
        glowing && "glow-border",
        glowing && `glow-border-${glow}`,
        glowing && glowAnimated && "glow-border-animated",
        hoverLift && "glass-hover-lift",
        className,
      )}
      {...rest}
    >
      {lightStripTop && <div className={cn("light-strip light-strip-top", lightStripAnimated && "light-strip-animated")} />}
      {lightStripBottom && (
        <div className={cn("light-strip light-strip-bottom", lightStripAnimated && "light-strip-animated")} />
      )}
      <div className="relative z-10">{children}</div>
    </div>
  );
});

export interface GlowBorderProps extends DivProps {
  color?: "gradient" | "primary" | "accent";
  animated?: boolean;
  animationType?: "pulse" | "rotate";
  customColor1?: string;
  customColor2?: string;
}

export const GlowBorder = forwardRef<HTMLDivElement, GlowBorderProps>(function GlowBorder(
  { color = "gradient", animated = false, animationType = "pulse", customColor1, customColor2, className, style, ...rest },
  ref,
) {
  const colours: Record<string, string> = {};
  if (customColor1) colours["--glow-color-1"] = customColor1;
  if (customColor2) colours["--glow-color-2"] = customColor2;
  return (
    <div
      ref={ref}
      style={{ ...style, ...colours } as CSSProperties}
      className={cn(
        "glow-border",
        !customColor1 && `glow-border-${color}`,
        animated && (animationType === "rotate" ? "glow-border-rotate" : "glow-border-animated"),
        className,
      )}
      {...rest}
    />
  );
});

export type GlowPosition = "top-left" | "top-right" | "bottom-left" | "bottom-right" | "center" | "custom";

export interface AmbientGlowProps extends DivProps {
  color?: "primary" | "accent";
  customColor?: string;
  animation?: "float" | "breathe" | "none";
  size?: number | string;
  blur?: number;
  opacity?: number;
  position?: GlowPosition;
  customX?: number;
  customY?: number;
}

function placement(position: GlowPosition, x: number, y: number): CSSProperties {
  switch (position) {
    case "top-left":
      return { top: "-10%", left: "-10%" };
    case "top-right":
      return { top: "-10%", right: "-10%" };
    case "bottom-left":
      return { bottom: "-10%", left: "-10%" };
    case "bottom-right":
      return { bottom: "-10%", right: "-10%" };
    case "center":
      return { top: "50%", left: "50%", transform: "translate(-50%, -50%)" };
    default:
      return { top: `${y}%`, left: `${x}%` };
  }
}

// A blurred disc drawn as a radial gradient over the disc grown by the blur radius: the same soft light without a
// blur filter, which is costly to repaint for every frame of the glow's animation.
function glowBackground(colour: string): string {
  const part = (percent: number) => `color-mix(in srgb, ${colour} ${percent}%, transparent)`;
  return `radial-gradient(closest-side, ${part(80)}, ${part(50)} 60%, ${part(15)} 85%, transparent)`;
}

export const AmbientGlow = forwardRef<HTMLDivElement, AmbientGlowProps>(function AmbientGlow(
  {
    color = "primary",
    customColor,
    animation = "float",
    size = 300,
    blur = 80,
    opacity = 0.4,
    position = "top-left",
    customX = 0,
    customY = 0,
    className,
    style,
    ...rest
  },
  ref,
) {
  const length = typeof size === "number" ? `${size}px` : size;
  const grown = `calc(${length} + ${2 * blur}px)`;
  return (
    <div
      ref={ref}
      className={cn(
        "ambient-glow",
        animation === "float" && "ambient-glow-animated",
        animation === "breathe" && "ambient-glow-breathe",
        className,
      )}
      style={{
        width: grown,
        height: grown,
        // A centred glow is centred by its own size; the others keep their anchor where the disc's edge was.
        margin: position === "center" ? undefined : -blur,
        background: glowBackground(customColor ?? `var(--gradient-${color})`),
        opacity,
        ...placement(position, customX, customY),
        ...style,
      }}
      {...rest}
    />
  );
});

export interface LightStripProps extends DivProps {
  direction?: "top" | "bottom" | "left" | "right";
  color?: string;
  animated?: boolean;
  animationType?: "flow" | "scan";
  length?: number;
  thickness?: number;
}

export const LightStrip = forwardRef<HTMLDivElement, LightStripProps>(function LightStrip(
  { direction = "top", color, animated = false, animationType = "flow", length = 80, thickness = 2, className, style, ...rest },
  ref,
) {
  const offset = `${(100 - length) / 2}%`;
  const horizontal = direction === "top" || direction === "bottom";
  const geometry: CSSProperties = horizontal
    ? { left: offset, right: offset, height: thickness }
    : { top: offset, bottom: offset, width: thickness };
  return (
    <div
      ref={ref}
      className={cn(
        "light-strip",
        `light-strip-${direction}`,
        animated && (animationType === "scan" ? "light-strip-scan" : "light-strip-animated"),
        className,
      )}
      style={{ ...style, ...(color ? { "--light-strip-color": color } : {}), ...geometry } as CSSProperties}
      {...rest}
    />
  );
});
