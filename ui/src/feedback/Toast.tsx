// Short messages stacked at the top right of the window.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import { AlertCircle, CheckCircle2, Info, X, XCircle } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";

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

const looks: Record<ToastType, { icon: typeof Info; tone: string }> = {
  success: { icon: CheckCircle2, tone: "border-green-500/30 bg-green-500/10 text-green-400" },
  error: { icon: XCircle, tone: "border-red-500/30 bg-red-500/10 text-red-400" },
  warning: { icon: AlertCircle, tone: "border-yellow-500/30 bg-yellow-500/10 text-yellow-400" },
  info: { icon: Info, tone: "border-blue-500/30 bg-blue-500/10 text-blue-400" },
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
  const { icon: Icon, tone } = looks[toast.type];
  return (
    <div
      role="status"
      data-testid="toast"
      className={`pointer-events-auto flex w-full max-w-sm items-start gap-3 rounded-lg border p-4 shadow-lg backdrop-blur-xl ${tone}`}
    >
      <Icon className="mt-0.5 h-5 w-5 shrink-0" />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium text-foreground">{toast.title}</p>
        {toast.description && <p className="mt-1 break-words text-xs text-muted-foreground">{toast.description}</p>}
      </div>
      <button
        type="button"
        aria-label={t("close")}
        onClick={() => onRemove(toast.id)}
        className="rounded p-0.5 text-muted-foreground hover:text-foreground"
      >
        <X className="h-4 w-4" />
      </button>
    </div>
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

  return (
    <ToastContext.Provider value={value}>
      {children}
      {/* Below the panels' header bars (title strip 37 px + header 64 px), whose buttons stay reachable. */}
      <div className="pointer-events-none fixed right-4 top-[108px] z-[100] flex max-h-[calc(100vh-108px)] w-full max-w-sm flex-col gap-2 overflow-hidden">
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
