// Typed calls of the account commands used by the account panels.
import { invoke } from "../bridge";
import type { AccountNotice, CheckoutReply, InviteData, OrderDetail, PaymentMethod, TrafficRecord } from "./types";

export const accountApi = {
  fetchOrders: () => invoke<OrderDetail[]>("fetch_orders"),
  getPaymentMethods: () => invoke<PaymentMethod[]>("get_payment_methods"),
  checkoutOrder: (tradeNo: string, method: number) => invoke<CheckoutReply>("checkout_order", { tradeNo, method }),
  cancelOrder: (tradeNo: string) => invoke<null>("cancel_order", { tradeNo }),
  invalidateCache: (key: string) => invoke<null>("invalidate_cache", { key }),
  openBrowser: (url: string) => invoke<null>("open_browser", { url }),
  openExternalUrl: (url: string) => invoke<null>("open_external_url", { url }),
  getInviteInfo: () => invoke<InviteData>("get_invite_info"),
  generateInviteCode: () => invoke<null>("generate_invite_code"),
  getNotices: () => invoke<AccountNotice[]>("get_notices"),
  getTrafficLog: () => invoke<TrafficRecord[]>("get_traffic_log"),
};
