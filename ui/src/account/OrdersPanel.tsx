// The user's orders: status badges, details, paying a pending order again in the panel's own payment view,
// and cancelling it.
import { useState } from "react";
import { FileText } from "lucide-react";
import { OrderCardSkeleton } from "../ui/Skeletons";
import { CancelOrderDialog } from "./CancelOrderDialog";
import { OrderCard } from "./OrderCard";
import { OrderPayment } from "./OrderPayment";
import { PanelFrame } from "./PanelFrame";
import { PanelLoadFailure } from "./PanelLoadFailure";
import { useOrders } from "./useOrders";
import { useLanguage } from "../i18n/LanguageProvider";

export function OrdersPanel({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const panel = useOrders();
  const [expanded, setExpanded] = useState<string | null>(null);

  const cancelDialog = (
    <CancelOrderDialog
      open={panel.cancelOpen}
      tradeNo={panel.cancelTradeNo}
      cancelling={panel.cancelling}
      onKeep={panel.keepOrder}
      onConfirm={() => void panel.confirmCancel()}
    />
  );

  return (
    <PanelFrame
      icon={FileText}
      title={t("my_orders")}
      loading={panel.loading}
      onRefresh={() => void panel.refreshOrders()}
      onClose={onClose}
      testId="orders-panel"
      overlay={
        <>
          {panel.payingTradeNo !== null && <OrderPayment panel={panel} />}
          {cancelDialog}
        </>
      }
    >
      {!panel.loading && panel.failure !== null && <PanelLoadFailure failure={panel.failure} onRetry={() => void panel.refreshOrders()} />}
      {panel.loading ? (
        <div className="space-y-3">
          {[0, 1, 2, 3].map((i) => (
            <OrderCardSkeleton key={i} />
          ))}
        </div>
      ) : panel.orders.length === 0 ? (
        panel.failure === null && <p data-testid="orders-empty" className="py-16 text-center text-sm text-muted-foreground">
          {t("no_orders")}
        </p>
      ) : (
        <div className="space-y-3">
          {panel.orders.map((order) => (
            <OrderCard
              key={order.trade_no}
              order={order}
              open={expanded === order.trade_no}
              onToggle={() => setExpanded(expanded === order.trade_no ? null : order.trade_no)}
              onPay={() => void panel.openPayment(order.trade_no)}
              onCancel={() => panel.askCancel(order.trade_no)}
            />
          ))}
        </div>
      )}
    </PanelFrame>
  );
}
