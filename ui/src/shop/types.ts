// Records of the shop as the back end answers them.
import type { Plan } from "./plans";

export const OrderStatus = { Pending: 0, Paid: 1, Cancelled: 2, Completed: 3, Redeemed: 4 } as const;

export interface OrderDetail {
  trade_no: string;
  total_amount: number;
  balance_amount?: number | null;
  status: number;
  plan?: Plan | null;
  [key: string]: unknown;
}

export interface PaymentMethod {
  id: number;
  name: string;
  handling_fee_percent?: number | string | null;
  [key: string]: unknown;
}

export interface CouponCheckReply {
  valid: boolean;
  name?: string | null;
  type?: number | null;
  value?: number | null;
  error?: string | null;
}

// Checkout answers besides a payment page ("redirect") or a QR code ("qrcode") at `data`; null means that
// nothing is left to pay.
export const PaymentType = { Charged: "charged", Unsupported: "unsupported" } as const;

export interface CheckoutReply {
  payment_type: string | null;
  data: string | null;
}

export interface GiftCardReply {
  success: boolean;
  type?: number | null;
  value?: number | null;
  error?: string | null;
}
