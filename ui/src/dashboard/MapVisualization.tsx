// Canvas world map behind the connect card: countries, offered-country markers, the user, the target and the arc.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { geoMercator, geoPath, type GeoPermissibleObjects } from "d3-geo";
import { feature } from "topojson-client";
import { useThemeContext } from "../theme/ThemeProvider";
import type { ConnectionState, LocationRecord } from "./connect";
import { capitalCoordinates, clampZoom, defaultMapCenter, easeInOut, targetCode } from "./mapCamera";
import { useSubscription } from "./SubscriptionProvider";
import { useWindowVisibility } from "./useWindowVisibility";
import { useLanguage } from "../i18n/LanguageProvider";

type Topology = Parameters<typeof feature>[0];

export interface MapVisualizationProps {
  connectionState?: ConnectionState;
  activeLocation?: LocationRecord | null;
  availableCountries?: string[];
  userCountryCode?: string;
  proxyIpObtained?: boolean;
  proxyCountryCode?: string;
}

const HALO = { width: 120, height: 120, opacity: 0 } as const;

export default function MapVisualization({
  connectionState = "disconnected",
  activeLocation,
  availableCountries = [],
  userCountryCode,
  proxyIpObtained = false,
  proxyCountryCode,
}: MapVisualizationProps) {
  const { groupedNodes } = useSubscription();
  const { t } = useLanguage();
  const youLabel = t("map_you");
  const { theme, isDark } = useThemeContext();
  const { isVisible } = useWindowVisibility();
  const container = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const redHalo = useRef<HTMLDivElement>(null);
  const greenHalo = useRef<HTMLDivElement>(null);
  const features = useRef<GeoPermissibleObjects[] | null>(null);
  const camera = useRef({ zoom: 4, centerX: defaultMapCenter[0], centerY: defaultMapCenter[1] });
  const backing = useRef({ w: 0, h: 0, r: 0 });
  const flight = useRef<{ generation: number; frame: number | null }>({ generation: 0, frame: null });
  const previous = useRef({ state: connectionState, proxyIpObtained });
  const visibleRef = useRef(isVisible);
  visibleRef.current = isVisible;

  const offered = useMemo(() => {
    const codes = groupedNodes?.countries?.length ? groupedNodes.countries.map((c) => c.code) : availableCountries;
    return new Set(codes.map((c) => c.toUpperCase()));
  }, [groupedNodes, availableCountries]);
  // Keyed by its content: the node list's reload each minute brings new arrays of the same countries, which must
  // not draw the whole map anew.
  const markerKey = useMemo(() => Object.keys(capitalCoordinates).filter((code) => offered.has(code)).join(","), [offered]);
  const markers = useMemo(() => (markerKey ? markerKey.split(",") : []), [markerKey]);
  const userLocation = useMemo(
    () => capitalCoordinates[(userCountryCode ?? "").toUpperCase()] ?? defaultMapCenter,
    [userCountryCode],
  );
  const target = targetCode(activeLocation?.id, proxyCountryCode);

  const palette = useMemo(() => {
    const c = theme.colors;
    return {
      accent: `hsl(${c.accent})`,
      destructive: `hsl(${c.destructive})`,
      muted: `hsl(${c.muted})`,
      background: `hsl(${c.background})`,
      fill: isDark ? "rgba(255, 255, 255, 0.03)" : "rgba(0, 0, 0, 0.03)",
      outline: isDark ? "rgba(255, 255, 255, 0.25)" : "rgba(0, 0, 0, 0.15)",
      arc: isDark ? "rgba(16, 185, 129, 0.6)" : "rgba(16, 185, 129, 0.8)",
      label: isDark ? "#fff" : "#1f2937",
      glowA: isDark ? ["rgba(88, 28, 135, 0.35)", "rgba(88, 28, 135, 0.15)"] : ["rgba(139, 92, 246, 0.08)", "rgba(139, 92, 246, 0.03)"],
      glowB: isDark ? ["rgba(13, 148, 136, 0.2)", "rgba(13, 148, 136, 0.08)"] : ["rgba(16, 185, 129, 0.08)", "rgba(16, 185, 129, 0.03)"],
    };
  }, [theme, isDark]);

  const draw = useCallback(() => {
    const box = container.current;
    const el = canvas.current;
    if (!visibleRef.current || !box || !el || !features.current) return;
    const ctx = el.getContext("2d");
    if (!ctx) return;
    const w = box.clientWidth;
    const h = box.clientHeight;
    if (w <= 0 || h <= 0) return;
    const r = window.devicePixelRatio || 1;
    if (el.style.width !== `${w}px`) el.style.width = `${w}px`;
    if (el.style.height !== `${h}px`) el.style.height = `${h}px`;
    if (backing.current.w !== w || backing.current.h !== h || backing.current.r !== r) {
      el.width = Math.max(1, Math.round(w * r));
      el.height = Math.max(1, Math.round(h * r));
      backing.current = { w, h, r };
    }
    ctx.setTransform(r, 0, 0, r, 0, 0);
    const cam = camera.current;
    cam.zoom = clampZoom(cam.zoom);
    const projection = geoMercator()
      .scale(100 * cam.zoom)
      .center([cam.centerX, Math.min(cam.centerY + 5, 85)])
      .translate([w / 2, h / 2]);
    const path = geoPath(projection);
    ctx.clearRect(0, 0, w, h);

    const glow = (x: number, y: number, radius: number, stops: [number, string][]) => {
      const g = ctx.createRadialGradient(x, y, 0, x, y, radius);
      for (const [at, colour] of stops) g.addColorStop(at, colour);
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, w, h);
    };
    glow(0.1 * w, 0.05 * h, 0.95 * w, [[0, palette.glowA[0]], [0.35, palette.glowA[1]], [0.65, "transparent"]]);
    glow(0.9 * w, 0.9 * h, 0.4 * w, [[0, palette.glowB[0]], [0.4, palette.glowB[1]], [0.7, "transparent"]]);

    ctx.fillStyle = palette.fill;
    ctx.strokeStyle = palette.outline;
    ctx.lineWidth = 0.8;
    for (const f of features.current) {
      const p = new Path2D(path(f) ?? "");
      ctx.fill(p);
      ctx.stroke(p);
    }

    const live = connectionState !== "disconnected";
    const targetPoint = target ? capitalCoordinates[target] : undefined;
    const user = projection(userLocation as [number, number]);
    if (live && targetPoint) {
      const to = projection(targetPoint as [number, number]);
      if (user && to) {
        const chord = Math.hypot(to[0] - user[0], to[1] - user[1]);
        ctx.beginPath();
        ctx.moveTo(user[0], user[1]);
        ctx.quadraticCurveTo((user[0] + to[0]) / 2, (user[1] + to[1]) / 2 - Math.min(0.3 * chord, 80), to[0], to[1]);
        ctx.setLineDash([6, 4]);
        ctx.lineWidth = 3;
        ctx.strokeStyle = palette.arc;
        ctx.stroke();
        ctx.setLineDash([]);
      }
    }
    const dot = (x: number, y: number, radius: number, fill: string, outline: boolean) => {
      ctx.beginPath();
      ctx.arc(x, y, radius, 0, Math.PI * 2);
      ctx.fillStyle = fill;
      ctx.fill();
      if (outline) {
        ctx.lineWidth = 2;
        ctx.strokeStyle = palette.background;
        ctx.stroke();
      }
    };
    let userAt: [number, number] | null = null;
    if (user) {
      dot(user[0], user[1], 7, palette.destructive, true);
      ctx.font = "bold 16px system-ui";
      ctx.fillStyle = palette.label;
      ctx.textAlign = "center";
      ctx.fillText(youLabel, user[0], user[1] - 13);
      userAt = [user[0], user[1]];
    }
    let targetAt: [number, number] | null = null;
    for (const code of markers) {
      const at = projection(capitalCoordinates[code] as [number, number]);
      if (!at) continue;
      const active = code === target && live;
      let colour = palette.destructive;
      if (code === target) colour = connectionState === "connecting" ? palette.muted : connectionState === "connected" ? palette.accent : palette.destructive;
      dot(at[0], at[1], active ? 8 : 5, colour, active);
      if (active) targetAt = [at[0], at[1]];
    }
    if (!targetAt && target && live && targetPoint) {
      const at = projection(targetPoint as [number, number]);
      if (at) {
        dot(at[0], at[1], 8, palette.accent, true);
        targetAt = [at[0], at[1]];
      }
    }
    const place = (el: HTMLDivElement | null, at: [number, number] | null, show: boolean) => {
      if (!el) return;
      if (at && show) el.style.transform = `translate3d(${at[0]}px, ${at[1]}px, 0) translate(-50%, -50%)`;
      el.style.opacity = at && show ? "1" : "0";
    };
    place(redHalo.current, userAt, true);
    place(greenHalo.current, targetAt, connectionState === "connected");
    el.dataset.countries = String(features.current.length);
    el.dataset.target = targetAt ? target : "";
  }, [connectionState, target, markers, userLocation, palette, youLabel]);

  const latestDraw = useRef(draw);
  latestDraw.current = draw;

  useEffect(() => {
    let live = true;
    fetch("/geo/countries-110m.json")
      .then((res) => res.json())
      .then((topology: Topology) => {
        if (!live) return;
        const collection = feature(topology, topology.objects.countries) as unknown as { features: GeoPermissibleObjects[] };
        features.current = collection.features;
        latestDraw.current();
      })
      .catch((failure) => console.error("Failed to load map data:", failure));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const redraw = () => latestDraw.current();
    const observer = new ResizeObserver(redraw);
    if (container.current) observer.observe(container.current);
    window.addEventListener("resize", redraw);
    let query: MediaQueryList | null = null;
    const watchRatio = () => {
      query?.removeEventListener("change", onRatio);
      query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
      query.addEventListener("change", onRatio);
    };
    const onRatio = () => {
      watchRatio();
      redraw();
    };
    watchRatio();
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", redraw);
      query?.removeEventListener("change", onRatio);
      if (flight.current.frame !== null) cancelAnimationFrame(flight.current.frame);
    };
  }, []);

  useEffect(() => {
    if (!isVisible) return;
    const frame = requestAnimationFrame(() => latestDraw.current());
    return () => cancelAnimationFrame(frame);
  }, [isVisible]);

  const flyTo = useCallback((zoom: number, center: readonly [number, number]) => {
    if (flight.current.frame !== null) cancelAnimationFrame(flight.current.frame);
    const generation = ++flight.current.generation;
    flight.current.frame = null;
    const cam = camera.current;
    const start = { zoom: clampZoom(cam.zoom), x: cam.centerX, y: cam.centerY };
    if (Math.abs(zoom - start.zoom) <= 0.5 && Math.abs(center[0] - start.x) + Math.abs(center[1] - start.y) <= 1) {
      Object.assign(cam, { zoom, centerX: center[0], centerY: center[1] });
      latestDraw.current();
      return;
    }
    const began = performance.now();
    const step = (now: number) => {
      if (generation !== flight.current.generation) return;
      const t = Math.min(1, (now - began) / 800);
      if (visibleRef.current) {
        const p = easeInOut(t);
        cam.zoom = clampZoom(start.zoom + (zoom - start.zoom) * p);
        cam.centerX = start.x + (center[0] - start.x) * p;
        cam.centerY = start.y + (center[1] - start.y) * p;
        latestDraw.current();
      }
      flight.current.frame = t < 1 ? requestAnimationFrame(step) : null;
    };
    flight.current.frame = requestAnimationFrame(step);
  }, []);

  useEffect(() => {
    const before = previous.current;
    const targetPoint = target ? capitalCoordinates[target] : undefined;
    if (connectionState === "connected" && proxyIpObtained && !before.proxyIpObtained && targetPoint) {
      flyTo(7, targetPoint);
    } else if (connectionState === "disconnected" && before.state !== "disconnected") {
      flyTo(4, userLocation);
    }
    previous.current = { state: connectionState, proxyIpObtained };
  }, [connectionState, proxyIpObtained, target, userLocation, flyTo]);

  useEffect(() => {
    if (connectionState === "disconnected") {
      camera.current.centerX = userLocation[0];
      camera.current.centerY = userLocation[1];
    }
    draw();
  }, [draw, connectionState, userLocation, activeLocation, isDark]);

  return (
    <div ref={container} className="map-container relative h-full w-full overflow-hidden bg-transparent" data-testid="world-map">
      <canvas ref={canvas} className="absolute inset-0" data-testid="world-map-canvas" />
      <div ref={redHalo} className="animate-pulse-ring pulse-red pointer-events-none absolute left-0 top-0" style={HALO} />
      <div ref={greenHalo} className="animate-pulse-ring pulse-green pointer-events-none absolute left-0 top-0" style={HALO} />
      <div
        className="pointer-events-none absolute inset-0"
        style={{ background: `linear-gradient(to bottom, hsl(${theme.colors.background} / 0.2), transparent 30%, transparent 70%, hsl(${theme.colors.background} / 0.2))` }}
      />
    </div>
  );
}
