// Fixed texts of the page's peers: the back end's messages (Chinese, and English on the core's road) and the
// panel's marks, which the page recognises by their wording (their own logs and peers rely on them, so they never
// change), and the texts the page itself writes to the log. None is shown as it is; what the user reads comes from the dictionary.

// The back end's fixed texts (its logs and peers keep them as they are), whole or as the head of a text whose
// tail is a detail.
export const BACKEND_TEXTS: Record<string, string> = {
  未登录: "be_not_signed_in",
  未登录或登陆已过期: "be_not_signed_in_or_expired",
  "请求超时，请检查网络连接": "be_timeout_check_network",
  "登录已过期，请重新登录": "be_login_expired",
  "服务器错误，请稍后重试": "be_server_retry",
  程序尚未初始化完成: "be_not_ready",
  用户取消了权限提升请求: "be_elevation_cancelled",
  获取管理员权限失败: "be_elevation_failed",
  "无法获取真实 IP": "be_no_real_ip",
  "无法获取代理 IP": "be_no_proxy_ip",
  "请确保 VPN 已连接": "be_vpn_not_connected",
  订阅中没有节点: "be_no_nodes",
  获取用户信息失败: "be_user_info_failed",
  未找到代理核心程序: "be_core_missing",
  代理核心接口不可用: "be_core_api_unavailable",
  超时: "delay_timeout",
  没有可用的代理组: "be_no_proxy_groups",
  组内没有可用节点: "be_group_empty",
  // The TUN switch's declined elevation prompt, as the permission error shows it.
  "Permission denied: E2001: Permission denied": "be_elevation_declined",
  "Mihomo core is not running": "be_core_not_running",
  "Core executable not found": "be_core_missing",
  "Core API is not available": "be_core_api_unavailable",
  "Delay test cut short: the core was stopped or restarted during the test": "be_delay_test_cut",
  "no desktop proxy settings found (GNOME gsettings, KDE kwriteconfig or a proxy store)": "be_no_desktop_proxy",
};
export const BACKEND_HEADS: readonly (readonly [string, string])[] = [
  ["服务器错误: ", "be_server_error_detail"],
  ["下载订阅失败: ", "be_download_sub_failed"],
  ["通过服务启动核心失败: ", "be_start_core_failed"],
  ["生成运行时配置失败: ", "be_runtime_failed"],
  ["Failed to start core: ", "be_core_start_failed"],
  ["Permission denied: ", "be_permission_denied"],
  ["Failed to set system proxy: ", "be_set_proxy_failed"],
  ["Failed to clear system proxy: ", "be_clear_proxy_failed"],
  ["Configuration file not found: ", "be_config_missing"],
  ["Failed to reload config: ", "be_reload_failed"],
  ["Failed to create config directory: ", "be_config_dir_failed"],
  ["Mihomo binary not found: ", "be_core_binary_missing"],
  ["Failed to stop core via service: ", "be_stop_core_service_failed"],
  ["安装服务失败: ", "be_install_service_failed"],
  ["启动服务失败: ", "be_start_service_failed"],
  ["重装服务失败: ", "be_reinstall_service_failed"],
  ["服务启动超时: ", "be_service_timeout"],
  ["停止服务模式失败: ", "be_stop_service_failed"],
  ["重启核心失败: ", "be_restart_core_failed"],
  ["选择代理失败: ", "be_select_failed"],
  ["未找到可选择的代理组。可用: ", "be_no_selector_group"],
];

// The back end's texts that carry figures of their own (a port, the key that gives it): each pattern's groups fill
// the row's places of the same names, in order.
export const BACKEND_PATTERNS: readonly (readonly [RegExp, string, readonly string[]])[] = [
  [/^Port (\d+) \((.+)\) is already in use by another program$/, "be_port_taken", ["port", "key"]],
  [/^Port (\d+) is not the Mihomo core's listener$/, "be_port_not_core", ["port"]],
];

// The panel's messages the page knows, in the panel's two languages (Chinese, and English when asked): the panel
// has no other, so the page says them in its own.
export const PANEL_TEXTS: Record<string, string> = {
  邮箱或密码错误: "err_wrong_credentials",
  "Incorrect email or password": "err_wrong_credentials",
  优惠券无效: "panel_coupon_invalid",
  "Invalid coupon": "panel_coupon_invalid",
  礼品卡无效: "panel_gift_card_invalid",
  "Invalid gift card": "panel_gift_card_invalid",
  您有未付款或开通中的订单请稍后再试或将其取消: "panel_order_pending",
  "You have an unpaid or pending order, please try again later or cancel it": "panel_order_pending",
  邮箱验证码有误: "panel_email_code_wrong",
  "Incorrect email verification code": "panel_email_code_wrong",
  邮箱已在系统中存在: "err_email_registered",
  "Email already exists": "err_email_registered",
  该邮箱不存在系统中: "panel_email_unknown",
  "This email is not registered in the system": "panel_email_unknown",
  订单不存在: "panel_order_missing",
  "Order does not exist": "panel_order_missing",
  订单不存在或已支付: "panel_order_missing_or_paid",
  只可以取消待支付订单: "panel_cancel_pending_only",
  "You can only cancel pending orders": "panel_cancel_pending_only",
  邮箱格式不正确: "invalid_email_address",
  "The email must be a valid email address": "invalid_email_address",
  "密码必须大于 8 个字符": "panel_password_short",
  "The password must be at least 8 characters": "panel_password_short",
  "服务暂时不可用，请稍后重试": "err_service_unavailable",
  // A panel whose server fails answers with its web framework's stock phrase rather than a message of its own.
  "Server Error": "err_service_unavailable",
  "Internal Server Error": "err_service_unavailable",
  "Bad Gateway": "err_service_unavailable",
  "Service Unavailable": "err_service_unavailable",
  "Gateway Timeout": "err_service_unavailable",
};

/** Failure texts of the back end that mean the session is over. */
export const SESSION_OVER_TEXTS: readonly string[] = ["未登录", "过期"];

/** The back end's failure when no subscription has been stored yet. */
export const NO_SUBSCRIPTION_TEXT = "订阅文件不存在";

/** The panel's mark of an important notice, in the notice's title. */
export const IMPORTANT_MARK = "【重要】";

/** The log's texts of a failed node choice or IP lookup. */
export const CONNECT_LOG_TEXTS = {
  noGroups: "没有可用的代理组",
  noSelectableGroup: "未找到可选择的代理组。可用: ",
  emptyGroup: "组内没有可用节点",
  ipLookup: "IP 检测失败: ",
  proxyIpLookup: "代理 IP 检测失败: ",
} as const;
