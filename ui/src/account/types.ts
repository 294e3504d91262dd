// Records of the account commands as the page reads them (snake_case, as the panel sends them).

export interface OrderPlan {
  id?: number;
  name?: string | null;
  transfer_enable?: number | null;
  [price: string]: unknown;
}

export interface OrderDetail {
  trade_no: string;
  status: number;
  period?: string | null;
  plan?: OrderPlan | null;
  total_amount?: number | null;
  balance_amount?: number | null;
  discount_amount?: number | null;
  created_at?: number | null;
  paid_at?: number | null;
  [key: string]: unknown;
}

export interface PaymentMethod {
  id: number;
  name: string;
  handling_fee_percent?: number | string | null;
  [key: string]: unknown;
}

export interface CheckoutReply {
  payment_type?: string | null;
  data?: string | null;
}

export interface InviteStat {
  commission_rate?: number | null;
  registered_users?: number | null;
  valid_commission?: number | null;
  available_commission?: number | null;
  pending_commission?: number | null;
}

export interface InviteCode {
  code: string;
  status?: number | null;
  pv?: number | null;
  [key: string]: unknown;
}

export interface InviteData {
  stat?: InviteStat | null;
  codes?: InviteCode[] | null;
}

export interface AccountNotice {
  id: number;
  title: string;
  content: string;
  tags?: string[] | null;
  show?: boolean | number | null;
  created_at?: number | null;
  [key: string]: unknown;
}

export interface TrafficRecord {
  record_at: number;
  u: number;
  d: number;
  [key: string]: unknown;
}

export interface CacheUpdate {
  key?: string;
  data?: unknown;
}

export const CACHE_UPDATED = "cache_updated";
