// A command's failure as a toast's title and description, by the page's own table of error codes.

export interface MappedError {
  title: string;
  description?: string;
}

const TABLE: Record<string, MappedError> = {
  E4001: { title: "认证失败", description: "邮箱或密码错误" },
  E4002: { title: "邮箱已存在", description: "该邮箱已被注册" },
  E4003: { title: "服务器错误", description: "服务暂时不可用，请稍后重试" },
  E4004: { title: "认证失败", description: "请重新登录" },
  E4005: { title: "登录已过期", description: "请重新登录" },
  E4006: { title: "请求超时", description: "网络连接缓慢，请稍后重试" },
  E5001: { title: "网络错误", description: "无法连接到服务器" },
  E5002: { title: "服务器错误", description: "服务暂时不可用，请稍后重试" },
  E6001: { title: "参数错误", description: "请求参数无效" },
  E6002: { title: "余额不足" },
  E6003: { title: "套餐已过期" },
  E6004: { title: "创建订单失败" },
  E6005: { title: "获取支付方式失败" },
  E6006: { title: "结算失败" },
};

const CATEGORY_TITLES: Record<string, string> = {
  auth: "认证错误",
  network: "网络错误",
  business: "业务错误",
};

const FALLBACK_TITLE = "操作失败";

function mapRecord(record: Record<string, unknown>): MappedError {
  const row = typeof record.code === "string" ? TABLE[record.code] : undefined;
  if (row) return { ...row };
  const category = typeof record.category === "string" ? record.category : "";
  const title = CATEGORY_TITLES[category] ?? FALLBACK_TITLE;
  const message = record.message;
  return message === undefined || message === null ? { title } : { title, description: String(message) };
}

export function errorMapper(failure: unknown): MappedError {
  if (typeof failure === "string") {
    try {
      const parsed = JSON.parse(failure) as unknown;
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        return mapRecord(parsed as Record<string, unknown>);
      }
    } catch {
      // not JSON
    }
    return { title: FALLBACK_TITLE, description: failure };
  }
  if (failure && typeof failure === "object" && "code" in failure) {
    return mapRecord(failure as Record<string, unknown>);
  }
  return { title: FALLBACK_TITLE, description: String(failure) };
}
