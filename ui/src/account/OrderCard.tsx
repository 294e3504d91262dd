// One order of the orders panel: plan, status and amount, opening to its details, with pay and cancel while it
// is pending.
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import type { MouseEvent, ReactNode } from "react";
import { AlertCircle, CheckCircle2, ChevronDown, Clock, Copy, Trash2, XCircle, Zap, type LucideIcon } from "lucide-react";
import { commands } from "../bridge/commands";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { formatDateTime, formatGigabytes, formatMoney } from "./format";
import { OrderStatus, centsOf, paidByBalance, payLabel, periodLabel, settledAmount, statusStyle, type StatusIcon } from "./orderStatus";
import type { OrderDetail } from "./types";
import { useLanguage } from "../i18n/LanguageProvider";

const statusIcons: Record<StatusIcon, LucideIcon> = { clock: Clock, check: CheckCircle2, cross: XCircle, alert: AlertCircle };

function StatusBadge({ status }: { status: unknown }) {
  const { t } = useLanguage();
  const style = statusStyle(status);
  const Icon = statusIcons[style.icon];
  return (
    <span data-testid="order-status" className={cn("inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium", style.className)}>
      <Icon className="h-3 w-3" />
      {t(style.label)}
    </span>
  );
}

export function DetailLine({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 text-sm">
      <span className="text-muted-foreground">{label}</span>
      <span className="flex min-w-0 items-center gap-2 text-right">{children}</span>
    </div>
  );
}

export interface OrderCardProps {
  order: OrderDetail;
  open: boolean;
  onToggle: () => void;
  onPay: () => void;
  onCancel: () => void;
}

export function OrderCard({ order, open, onToggle, onPay, onCancel }: OrderCardProps) {
  const { t } = useLanguage();
  const pending = order.status === OrderStatus.Pending;
  const discount = centsOf(order.discount_amount);
  const balance = centsOf(order.balance_amount);
  const stop = (e: MouseEvent, action: () => void) => {
    e.stopPropagation();
    action();
  };
  return (
    <div data-testid="order-card" data-trade-no={order.trade_no} className="overflow-hidden rounded-xl border border-white/5 bg-muted/30">
      <div
        role="button"
        tabIndex={0}
        data-testid="order-row"
        onClick={onToggle}
        className="cursor-pointer p-4 transition-colors hover:bg-muted/40"
      >
        <div className="flex items-center justify-between gap-3">
          <div className="flex min-w-0 items-center gap-2">
            <span className="truncate font-medium">{order.plan?.name ?? t("unknown_plan")}</span>
            <StatusBadge status={order.status} />
          </div>
          <div className="flex shrink-0 items-center gap-2">
            {pending ? (
              <>
                <Button size="sm" data-testid="order-pay" onClick={(e) => stop(e, onPay)}>
                  {payLabel("pay", order, t)}
                </Button>
                <button
                  type="button"
                  title={t("cancel_order")}
                  data-testid="order-cancel"
                  onClick={(e) => stop(e, onCancel)}
                  className="flex h-8 w-8 items-center justify-center rounded-md text-red-500 hover:bg-red-500/10"
                >
                  <Trash2 className="h-4 w-4" />
                </button>
              </>
            ) : (
              <span data-testid="order-amount" className="text-lg font-bold text-primary">
                {formatMoney(settledAmount(order))}
              </span>
            )}
            <ChevronDown className={cn("h-4 w-4 text-muted-foreground transition-transform", open && "rotate-180")} />
          </div>
        </div>
        <div className="mt-2 flex items-center justify-between text-xs text-muted-foreground">
          <span>{order.created_at ? formatDateTime(order.created_at) : ""}</span>
          <span className="flex items-center gap-2">
            <span>{periodLabel(order.period, t)}</span>
            {paidByBalance(order) && <span className="text-blue-500">{t("paid_by_balance")}</span>}
          </span>
        </div>
      </div>
      <Presence initial={false}>
        {open && (
          <Animated
            key="details"
            data-testid="order-details"
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: 0.2 }}
            className="overflow-hidden"
          >
            <div className="space-y-2 border-t border-white/5 px-4 py-3">
              <DetailLine label={t("order_no")}>
                <span className="truncate font-mono text-xs">{order.trade_no}</span>
                <button
                  type="button"
                  title={t("copy")}
                  data-testid="order-copy"
                  onClick={() => void commands.copyText(order.trade_no).catch(() => {})}
                  className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
                >
                  <Copy className="h-3.5 w-3.5" />
                </button>
              </DetailLine>
              {order.plan && (
                <DetailLine label={t("plan_traffic")}>
                  <Zap className="h-3.5 w-3.5 text-accent" />
                  {formatGigabytes(centsOf(order.plan.transfer_enable))}
                </DetailLine>
              )}
              {discount > 0 && (
                <DetailLine label={t("discount_amount")}>
                  <span className="text-green-500">-{formatMoney(discount)}</span>
                </DetailLine>
              )}
              {balance > 0 && (
                <DetailLine label={t("balance_deduction")}>
                  <span className="text-blue-500">-{formatMoney(balance)}</span>
                </DetailLine>
              )}
              {order.paid_at ? <DetailLine label={t("paid_at")}>{formatDateTime(order.paid_at)}</DetailLine> : null}
              {pending && (
                <div className="flex gap-2 border-t border-white/5 pt-3">
                  <Button className="flex-1" onClick={onPay}>
                    {payLabel("go_pay", order, t)}
                  </Button>
                  <Button variant="outline" className="border-red-500/40 text-red-500 hover:bg-red-500/10" onClick={onCancel}>
                    <Trash2 className="mr-1 h-4 w-4" />
                    {t("cancel")}
                  </Button>
                </div>
              )}
            </div>
          </Animated>
        )}
      </Presence>
    </div>
  );
}
