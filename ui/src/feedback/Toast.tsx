// Short messages stacked towards the top right of the window, where they cover no control and as few texts as the
// page allows (see toastPlacement and useStackPlan); where it leaves no room, fewer at a time or in a compact form.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AlertCircle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { CloseButton } from "./CloseButton";
import { Animated, Presence } from "../ui/Presence";
import { TOAST_GAP, TOAST_MARGIN, type ToastForm } from "./toastPlacement";
import { useStackPlan } from "./useStackPlan";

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

// A toast's card in one of its forms. Without `onRemove` it only stands in for the toast, to be measured.
function ToastCard({ toast, form, onRemove }: { toast: Toast; form: ToastForm; onRemove?: (id: string) => void }) {
  const { icon: Icon, tone, tint } = looks[toast.type];
  const close = onRemove ? (
    <CloseButton onClick={() => onRemove(toast.id)} className="relative rounded p-0.5 text-muted-foreground hover:text-foreground" />
  ) : (
    <span aria-hidden className="relative p-0.5">
      <X className="h-4 w-4" />
    </span>
  );
  const role = onRemove ? { role: "status", "data-testid": "toast", "data-toast-id": toast.id } : {};
  // A stand-in draws its texts from an attribute, so that the page holds each toast's words only once.
  const words = (text: string) => (onRemove ? text : <span data-stand-in={text} />);
  if (form === "full") {
    return (
      <div
        {...role}
        className={`toast-surface pointer-events-auto relative flex w-full max-w-sm items-start gap-3 overflow-hidden rounded-lg border p-4 shadow-lg backdrop-blur-xl ${tone}`}
      >
        <span aria-hidden className={`pointer-events-none absolute inset-0 ${tint}`} />
        <Icon className="relative mt-0.5 h-5 w-5 shrink-0" />
        <div className="relative min-w-0 flex-1">
          <p className="text-sm font-medium text-foreground">{words(toast.title)}</p>
          {toast.description && <p className="mt-1 break-words text-xs text-muted-foreground">{words(toast.description)}</p>}
        </div>
        {close}
      </div>
    );
  }
  // Compact, for a narrow free strip: title and description run on in one text, with less padding and no shadow.
  return (
    <div
      {...role}
      data-form={form}
      className={`toast-surface pointer-events-auto relative flex items-start gap-2 overflow-hidden rounded-md border px-3 py-1 backdrop-blur-xl ${tone} ${form === "line" ? "w-max whitespace-nowrap" : "w-full"}`}
    >
      <span aria-hidden className={`pointer-events-none absolute inset-0 ${tint}`} />
      <Icon className="relative mt-0.5 h-4 w-4 shrink-0" />
      <p data-toast-text className="relative min-w-0 flex-1 break-words text-sm">
        <span className="font-medium text-foreground">{words(toast.title)}</span>
        {toast.description && <span className="text-xs text-muted-foreground"> {words(toast.description)}</span>}
      </p>
      {close}
    </div>
  );
}

export function ToastItem({ toast, onRemove, form = "full" }: { toast: Toast; onRemove: (id: string) => void; form?: ToastForm }) {
  const remove = useRef(onRemove);
  remove.current = onRemove;
  // Runs from when the toast is first shown; a change of form keeps it running.
  useEffect(() => {
    const duration = toast.duration ?? DEFAULT_TOAST_MS;
    if (duration === 0) return;
    const timer = setTimeout(() => remove.current(toast.id), duration);
    return () => clearTimeout(timer);
  }, [toast.id, toast.duration]);
  return <ToastCard toast={toast} form={form} onRemove={onRemove} />;
}

const ENTER = { opacity: 0, y: -20, scale: 0.95 };
const SHOWN = { opacity: 1, y: 0, scale: 1 };
const SPRING = { type: "spring", damping: 25, stiffness: 300 } as const;

// A toast in the stack. One the stack takes back for a while (the window became too small to hold it clear) is
// only hidden: it is never seen fading out and then in again, and it shows again as it was.
function StackedToast({ toast, form, glide, hidden, onRemove }: { toast: Toast; form: ToastForm; glide: boolean; hidden: boolean; onRemove: (id: string) => void }) {
  // A hidden toast has no box to glide from.
  const wasHidden = useRef(hidden);
  const from = wasHidden.current;
  useLayoutEffect(() => {
    wasHidden.current = hidden;
  });
  return (
    <Animated
      layout={glide && !hidden && !from}
      initial={ENTER}
      animate={SHOWN}
      exit={ENTER}
      transition={SPRING}
      style={hidden ? { display: "none" } : form === "lines" ? { width: "100%" } : undefined}
    >
      <ToastItem toast={toast} onRemove={onRemove} form={form} />
    </Animated>
  );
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
  const measures = useRef<HTMLDivElement>(null);
  const planned = useStackPlan(stack, measures, toasts);
  const plan = planned?.plan ?? null;
  // Where they could not be measured, as where there is room: all of them, full, at the top right corner.
  const form = plan?.form ?? "full";
  const planIds = planned?.ids ?? [];
  const shown = toasts.filter((t) => planIds.includes(t.id) || planned?.hidden.includes(t.id));
  const top = plan?.spot.top ?? TOAST_MARGIN;
  // A stack that changes its place or its form is drawn there at once: a toast gliding over the page would pass
  // over the controls the place keeps clear of.
  const place = `${form} ${top} ${plan?.spot.left}`;
  const lastPlace = useRef(place);
  const moved = lastPlace.current !== place;
  useLayoutEffect(() => {
    lastPlace.current = place;
  });

  return (
    <ToastContext.Provider value={value}>
      {children}
      <div
        ref={stack}
        data-testid="toast-stack"
        data-form={form}
        style={{
          top,
          left: plan?.spot.left,
          right: plan ? undefined : TOAST_MARGIN,
          width: form === "full" ? undefined : plan?.width,
          gap: TOAST_GAP,
          maxHeight: `calc(100vh - ${top + TOAST_MARGIN}px)`,
        }}
        className={`pointer-events-none fixed z-[100] flex flex-col overflow-hidden ${form === "full" ? "w-[calc(100vw-32px)] max-w-sm" : "items-end"}`}
      >
        <Presence mode="popLayout">
          {shown.map((toast) => (
            <StackedToast key={toast.id} toast={toast} form={form} glide={!moved} hidden={!planIds.includes(toast.id)} onRemove={removeToast} />
          ))}
        </Presence>
      </div>
      {toasts.length > 0 && (
        <div ref={measures} aria-hidden className="pointer-events-none invisible fixed left-0 top-0 -z-10">
          {toasts.map((toast) => (
            <div key={toast.id} data-measures={toast.id}>
              <div className="w-[calc(100vw-32px)] max-w-sm">
                <ToastCard toast={toast} form="full" />
              </div>
              <div className="w-max">
                <ToastCard toast={toast} form="line" />
              </div>
              <div>
                <ToastCard toast={toast} form="lines" />
              </div>
            </div>
          ))}
        </div>
      )}
    </ToastContext.Provider>
  );
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) throw new Error("useToast must be used within a ToastProvider");
  return value;
}
