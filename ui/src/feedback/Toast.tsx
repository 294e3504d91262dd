// Short messages stacked towards the top right of the window, where they cover no control (see toastPlacement).
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import { AlertCircle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";
import { clearSpot, reachableControls, TOAST_MARGIN, type Spot } from "./toastPlacement";

export type ToastType = "success" | "error" | "warning" | "info";

export interface Toast {
  id: string;
  type: ToastType;
  title: string;
  description?: string;
  duration?: number;
}

export const DEFAULT_TOAST_MS = 4000;

export interface ToastContextValue {
  toasts: Toast[];
  addToast: (toast: Omit<Toast, "id">) => string;
  removeToast: (id: string) => void;
  success: (title: string, description?: string) => void;
  error: (title: string, description?: string) => void;
  warning: (title: string, description?: string) => void;
  info: (title: string, description?: string) => void;
}

const ToastContext = createContext<ToastContextValue | null>(null);

// Ids are never reused while the page lives.
let toastCounter = 0;

// The type's border and icon colour, and its tint, laid over the toast's own nearly opaque card.
const looks: Record<ToastType, { icon: typeof Info; tone: string; tint: string }> = {
  success: { icon: CheckCircle2, tone: "border-green-500/30 text-green-400", tint: "bg-green-500/10" },
  error: { icon: XCircle, tone: "border-red-500/30 text-red-400", tint: "bg-red-500/10" },
  warning: { icon: AlertCircle, tone: "border-yellow-500/30 text-yellow-400", tint: "bg-yellow-500/10" },
  info: { icon: Info, tone: "border-blue-500/30 text-blue-400", tint: "bg-blue-500/10" },
};

export function ToastItem({ toast, onRemove }: { toast: Toast; onRemove: (id: string) => void }) {
  const { t } = useLanguage();
  const remove = useRef(onRemove);
  remove.current = onRemove;
  useEffect(() => {
    const duration = toast.duration ?? DEFAULT_TOAST_MS;
    if (duration === 0) return;
    const timer = setTimeout(() => remove.current(toast.id), duration);
    return () => clearTimeout(timer);
  }, [toast.id, toast.duration]);
  const { icon: Icon, tone, tint } = looks[toast.type];
  return (
    <div
      role="status"
      data-testid="toast"
      className={`toast-surface pointer-events-auto relative flex w-full max-w-sm items-start gap-3 overflow-hidden rounded-lg border p-4 shadow-lg backdrop-blur-xl ${tone}`}
    >
      <span aria-hidden className={`pointer-events-none absolute inset-0 ${tint}`} />
      <Icon className="relative mt-0.5 h-5 w-5 shrink-0" />
      <div className="relative min-w-0 flex-1">
        <p className="text-sm font-medium text-foreground">{toast.title}</p>
        {toast.description && <p className="mt-1 break-words text-xs text-muted-foreground">{toast.description}</p>}
      </div>
      <button
        type="button"
        aria-label={t("close")}
        onClick={() => onRemove(toast.id)}
        className="relative rounded p-0.5 text-muted-foreground hover:text-foreground"
      >
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

const PLACE_AGAIN_MS = 500;

// Places the stack while it shows toasts: at once when they change, then again as the page under it changes
// (a panel opens, the window is resized).
function useToastSpot(stack: React.RefObject<HTMLDivElement | null>, toasts: readonly Toast[]): Spot | null {
  const showing = toasts.length > 0;
  const [spot, setSpot] = useState<Spot | null>(null);
  const place = useCallback(() => {
    const el = stack.current;
    if (!el) return;
    const size = { width: el.offsetWidth, height: el.scrollHeight };
    if (size.width === 0 || size.height === 0) return;
    const next = clearSpot(size, { width: innerWidth, height: innerHeight }, reachableControls(el));
    setSpot((old) => (old && old.top === next.top && old.left === next.left ? old : next));
  }, [stack]);
  // Once per change of the toasts, not per render: moving the stack re-renders, and a page where two places
  // each look better from the other must not make the stack hop between them without end.
  useLayoutEffect(() => {
    if (toasts.length > 0) place();
  }, [toasts, place]);
  useEffect(() => {
    if (!showing) return;
    const timer = setInterval(place, PLACE_AGAIN_MS);
    addEventListener("resize", place);
    return () => {
      clearInterval(timer);
      removeEventListener("resize", place);
    };
  }, [showing, place]);
  return spot;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);

  const removeToast = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const addToast = useCallback((toast: Omit<Toast, "id">) => {
    toastCounter += 1;
    const id = `toast-${toastCounter}`;
    setToasts((list) => [...list, { ...toast, id }]);
    return id;
  }, []);
  const of = useCallback(
    (type: ToastType) => (title: string, description?: string) => {
      addToast(description ? { type, title, description } : { type, title });
    },
    [addToast],
  );
  const value = useMemo(
    () => ({ toasts, addToast, removeToast, success: of("success"), error: of("error"), warning: of("warning"), info: of("info") }),
    [toasts, addToast, removeToast, of],
  );

  const stack = useRef<HTMLDivElement>(null);
  const spot = useToastSpot(stack, toasts);

  return (
    <ToastContext.Provider value={value}>
      {children}
      <div
        ref={stack}
        data-testid="toast-stack"
        style={{ top: spot?.top ?? TOAST_MARGIN, left: spot?.left, right: spot ? undefined : TOAST_MARGIN, maxHeight: `calc(100vh - ${(spot?.top ?? TOAST_MARGIN) + TOAST_MARGIN}px)` }}
        className="pointer-events-none fixed z-[100] flex w-[calc(100vw-32px)] max-w-sm flex-col gap-2 overflow-hidden"
      >
        <AnimatePresence mode="popLayout">
          {toasts.map((toast) => (
            <m.div
              key={toast.id}
              layout
              initial={{ opacity: 0, y: -20, scale: 0.95 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: -20, scale: 0.95 }}
              transition={{ type: "spring", damping: 25, stiffness: 300 }}
            >
              <ToastItem toast={toast} onRemove={removeToast} />
            </m.div>
          ))}
        </AnimatePresence>
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) throw new Error("useToast must be used within a ToastProvider");
  return value;
}
