// The dashboard's side panels of the account views, each drawn in the account panel frame.
import type { ReactNode } from "react";
import type { User } from "../bridge/commands";
import { InvitePanel } from "./InvitePanel";
import { NoticesPanel } from "./NoticesPanel";
import { OrdersPanel } from "./OrdersPanel";
import { SupportPanel } from "./SupportPanel";
import { TrafficLogPanel } from "./TrafficLogPanel";

export const ACCOUNT_VIEWS = ["orders", "invite", "notices", "traffic-log", "support"] as const;

export function accountPanelFor(view: string, user: User | null, onClose: () => void): ReactNode {
  switch (view) {
    case "orders":
      return <OrdersPanel key="orders" onClose={onClose} />;
    case "invite":
      return <InvitePanel key="invite" onClose={onClose} />;
    case "notices":
      return <NoticesPanel key="notices" onClose={onClose} />;
    case "traffic-log":
      return <TrafficLogPanel key="traffic-log" onClose={onClose} />;
    case "support":
      return <SupportPanel key="support" visible userEmail={user?.email} userUuid={user?.uuid} onClose={onClose} />;
    default:
      return null;
  }
}
