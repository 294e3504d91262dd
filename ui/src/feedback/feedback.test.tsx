import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { backendText, errorMapper, failureMessage } from "./errorMapper";
import { ToastProvider, useToast, type ToastContextValue } from "./Toast";
import { computeAlerts } from "./userAlerts";
import { textsFor } from "../i18n/language";

const zh = textsFor("zh-CN");
const en = textsFor("en");
const de = textsFor("de");
const fr = textsFor("fr");
const ja = textsFor("jp");
import { useUserAlerts } from "./useUserAlerts";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const record = (code: string, category = "network", message = "boom") =>
  JSON.stringify({ code, category, message, details: null, timestamp: 1 });

describe("errorMapper", () => {
  it.each([
    [record("E4001"), "认证失败", "邮箱或密码错误"],
    [record("E4002"), "邮箱已存在", "该邮箱已被注册"],
    [record("E4003"), "服务器错误", "服务暂时不可用，请稍后重试"],
    [record("E4004"), "认证失败", "请重新登录"],
    [record("E4005"), "登录已过期", "请重新登录"],
    [record("E4006"), "请求超时", "网络连接缓慢，请稍后重试"],
    [record("E5001"), "网络错误", "无法连接到服务器"],
    [record("E5002"), "服务器错误", "服务暂时不可用，请稍后重试"],
    [record("E6001"), "参数错误", "请求参数无效"],
    [record("E6002"), "余额不足", undefined],
    [record("E6003"), "套餐已过期", undefined],
    [record("E6004"), "创建订单失败", undefined],
    [record("E6005"), "获取支付方式失败", undefined],
    [record("E6006"), "结算失败", undefined],
    [record("E9999", "network", "lost"), "网络错误", "lost"],
    [record("E9999", "auth", "who"), "认证错误", "who"],
    [record("E9999", "business", "no"), "业务错误", "no"],
    [record("E9999", "config", "bad"), "操作失败", "bad"],
    [{ code: "E4005" }, "登录已过期", "请重新登录"],
    ["订阅链接不可用", "操作失败", "订阅链接不可用"],
    ["42", "操作失败", "42"],
    ["[1]", "操作失败", "[1]"],
    [new Error("x"), "操作失败", "Error: x"],
    [null, "操作失败", "null"],
  ])("maps %j", (failure, title, description) => {
    const mapped = errorMapper(failure, zh.t);
    expect(mapped.title).toBe(title);
    expect(mapped.description).toBe(description);
  });
});

describe("the panel's messages", () => {
  // The panel writes Chinese, or English when asked; the page says what it knows of them in its own language.
  it.each([
    ["邮箱或密码错误", en, "Wrong e-mail or password"],
    ["Incorrect email or password", de, "E-Mail oder Passwort falsch"],
    ["Incorrect email or password.", en, "Wrong e-mail or password"],
    ["优惠券无效", en, "This coupon is not valid"],
    ["Invalid coupon", zh, "优惠券无效"],
    ["礼品卡无效", en, "This gift card is not valid"],
    ["您有未付款或开通中的订单，请稍后再试或将其取消", en, "You have an order awaiting payment or being opened; please try again later or cancel it"],
    ["您有未付款或开通中的订单,请稍后再试或将其取消", en, "You have an order awaiting payment or being opened; please try again later or cancel it"],
    ["服务暂时不可用，请稍后重试", en, "The service is unavailable for now, please try again later"],
    ["邮箱已在系统中存在", en, "This e-mail address is already registered"],
    ["Email already exists", fr, "Cette adresse e-mail est déjà enregistrée"],
    ["订单不存在或已支付", en, "The order does not exist or has been paid"],
    ["订单不存在或已支付。", ja, "注文が存在しないか、支払い済みです"],
    ["订单不存在", en, "The order does not exist"],
    ["Internal Server Error", zh, "服务暂时不可用，请稍后重试"],
    ["Server Error", en, "The service is unavailable for now, please try again later"],
    ["Bad Gateway", de, "Der Dienst ist vorübergehend nicht verfügbar, bitte später erneut versuchen"],
    ["某个未知的面板消息", en, "某个未知的面板消息"],
    ["constructor", en, "constructor"],
  ])("%s in %#", (text, texts, shown) => {
    expect(errorMapper(text, texts.t).description).toBe(shown);
    expect(errorMapper(record("E9999", "business", text), texts.t).description).toBe(shown);
  });
});

describe("the back end's texts on the connect road", () => {
  const ru = textsFor("ru");
  // Known texts in the page's language, a port or a detail kept as it came; a head's detail read the same way.
  it.each([
    ["Mihomo core is not running", en, "The Mihomo core is not running"],
    ["Mihomo core is not running", ru, "Ядро Mihomo не запущено"],
    ["Port 7890 is not the Mihomo core's listener", de, "Port 7890 gehört nicht zum Mihomo-Kern"],
    ["Port 47822 (external-controller) is already in use by another program", zh, "端口 47822（external-controller）已被其他程序占用"],
    [
      "Failed to start core: Port 9090 (external-controller) is already in use by another program",
      en,
      "Starting the core failed: Port 9090 (external-controller) is already in use by another program",
    ],
    ["Failed to set system proxy: gsettings exited with 1", zh, "设置系统代理失败: gsettings exited with 1"],
    [
      "Failed to set system proxy: no desktop proxy settings found (GNOME gsettings, KDE kwriteconfig or a proxy store)",
      en,
      "Setting the system proxy failed: No desktop proxy settings were found (GNOME gsettings, KDE kwriteconfig or a proxy store)",
    ],
    ["Failed to reload config: Core API is not available", de, "Neuladen der Kernkonfiguration fehlgeschlagen: Die Schnittstelle des Proxy-Kerns ist nicht verfügbar"],
    ["Failed to clear system proxy: no desktop settings found", ru, "Не удалось отключить системный прокси: no desktop settings found"],
    ["Core executable not found", de, "Das Proxy-Kernprogramm wurde nicht gefunden"],
    ["用户取消了权限提升请求", en, "The request for administrator rights was cancelled"],
    ["Permission denied: E2001: Permission denied", en, "Administrator rights were not granted"],
    ["Permission denied: E2001: Permission denied", zh, "未获得管理员权限"],
    ["Permission denied: Failed to request elevation: No such file or directory", de, "Zugriff verweigert: Failed to request elevation: No such file or directory"],
    ["启动服务失败: unit Tessavorn_service failed", en, "Starting the helper service failed: unit Tessavorn_service failed"],
    ["服务启动超时: no answer on the socket", de, "Der Hilfsdienst hat nicht rechtzeitig geantwortet: no answer on the socket"],
    [
      "通过服务启动核心失败: Failed to start core: Port 7890 (mixed-port) is already in use by another program",
      en,
      "Starting the core through the service failed: Starting the core failed: Port 7890 (mixed-port) is already in use by another program",
    ],
    ["选择代理失败: 404 Not Found", en, "Selecting the server failed: 404 Not Found"],
    ["没有可用的代理组", en, "The core has no proxy groups"],
    ["Delay test cut short: the core was stopped or restarted during the test", zh, "延迟测试被中断：测试期间核心已停止或重启"],
    ["Port 7890 is taken by someone", en, "Port 7890 is taken by someone"],
    ["Failed to start core", en, "Failed to start core"],
  ])("%s in %#", (text, texts, shown) => {
    expect(backendText(text, texts.t)).toBe(shown);
  });

  it("gives a failure's one line: an Error's message, a record's message, a plain text", () => {
    expect(failureMessage(new Error("Mihomo core is not running"), en.t)).toBe("The Mihomo core is not running");
    expect(failureMessage(record("E9999", "core", "Core executable not found"), en.t)).toBe("The proxy core program was not found");
    expect(failureMessage(record("E6002"), en.t)).toBe("Insufficient balance");
    expect(failureMessage("something else", en.t)).toBe("something else");
  });
});

describe("computeAlerts", () => {
  const now = Date.UTC(2026, 0, 10, 12, 0, 0);
  const sec = now / 1000;
  const traffic = (percent: number) => ({ transfer_enable: 1000, upload_traffic: 0, download_traffic: percent * 10 });

  it.each([
    [{ transfer_enable: 0, upload_traffic: 10 ** 12 }, []],
    [traffic(89.9), []],
    [traffic(90.4), [["traffic_90", "流量已使用 90%，即将用尽"]]],
    [traffic(99.6), [["traffic_90", "流量已使用 100%，即将用尽"]]],
    [traffic(100), [["traffic_exhausted", "流量已用尽，请充值或购买套餐"]]],
    [traffic(150), [["traffic_exhausted", "流量已用尽，请充值或购买套餐"]]],
    [{ expired_at: sec + 3 * 86400 + 5 * 3600 }, [["expiring_soon", "订阅将在 3 天后到期"]]],
    [{ expired_at: sec + 4 * 86400 }, []],
    [{ expired_at: sec + 3600 }, [["expiring_soon", "订阅将在 0 天后到期"]]],
    [{ expired_at: sec - 3600 }, [["expired", "订阅已到期，请续费"]]],
    [{ expired_at: null }, []],
    [{ expired_at: 0 }, []],
    [{ ...traffic(95), expired_at: sec - 10 }, [["traffic_90", "流量已使用 95%，即将用尽"], ["expired", "订阅已到期，请续费"]]],
  ])("%j gives %j", (user, expected) => {
    expect(computeAlerts(user, now, zh).map((a) => [a.type, a.message])).toEqual(expected);
  });

  it("gives nothing without a user", () => {
    expect(computeAlerts(null, now, zh)).toEqual([]);
  });
});

describe("useUserAlerts", () => {
  it("keeps a dismissed kind hidden as its numbers change and shows a new kind", () => {
    const { result, rerender } = renderHook(({ user }) => useUserAlerts(user), {
      initialProps: { user: { transfer_enable: 100, download_traffic: 91 } as Record<string, unknown> },
    });
    expect(result.current.alerts[0]).toMatchObject({ type: "traffic_90", dismissed: false });
    act(() => result.current.dismissAlert("traffic_90"));
    expect(result.current.alerts[0].dismissed).toBe(true);
    rerender({ user: { transfer_enable: 100, download_traffic: 95 } });
    expect(result.current.alerts[0]).toMatchObject({ type: "traffic_90", dismissed: true });
    rerender({ user: { transfer_enable: 100, download_traffic: 100 } });
    expect(result.current.alerts[0]).toMatchObject({ type: "traffic_exhausted", dismissed: false });
    act(() => result.current.dismissAlert("traffic_exhausted"));
    expect(result.current.alerts[0].dismissed).toBe(true);
  });
});

describe("toasts", () => {
  function mount(page?: ReactNode) {
    const ref = {} as { current: ToastContextValue };
    function Probe() {
      ref.current = useToast();
      return null;
    }
    render(
      <ToastProvider>
        {page}
        <Probe />
      </ToastProvider>,
    );
    return ref;
  }

  it("stacks three errors with growing ids, each gone 4 seconds after it came", async () => {
    vi.useFakeTimers();
    const toast = mount();
    act(() => {
      toast.current.error("a");
      toast.current.error("b", "");
      toast.current.error("c", "why");
    });
    const ids = toast.current.toasts.map((t) => t.id);
    expect(ids).toHaveLength(3);
    const numbers = ids.map((id) => Number(id.replace("toast-", "")));
    expect(numbers[1]).toBe(numbers[0] + 1);
    expect(numbers[2]).toBe(numbers[0] + 2);
    expect(toast.current.toasts[1].description).toBeUndefined();
    expect(toast.current.toasts[2].description).toBe("why");
    await act(async () => vi.advanceTimersByTimeAsync(3999));
    expect(toast.current.toasts).toHaveLength(3);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(toast.current.toasts).toHaveLength(0);
  });

  it("keeps a toast of duration 0 and removes one closed by its cross", async () => {
    vi.useFakeTimers();
    const toast = mount();
    act(() => {
      toast.current.addToast({ type: "info", title: "stay", duration: 0 });
      toast.current.addToast({ type: "success", title: "go" });
    });
    fireEvent.click(screen.getAllByLabelText("Close")[1]);
    expect(toast.current.toasts.map((t) => t.title)).toEqual(["stay"]);
    await act(async () => vi.advanceTimersByTimeAsync(60000));
    expect(toast.current.toasts.map((t) => t.title)).toEqual(["stay"]);
  });

  // A page whose one control fills the window but a strip along the bottom edge, `strip.height` px high (100: room
  // for one compact line, not for a whole toast), and whatever `late` boxes come later. The engine's layout is stood
  // in for by fixed sizes.
  const rect = (width: number, height: number, left = 0, top = 0) =>
    ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
  function crowdedPage(strip = { height: 100 }) {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.dataset.testid === "crowd") return rect(innerWidth, innerHeight - strip.height);
      if (this.dataset.testid === "late") return rect(200, 40, 800, 500);
      if (this.dataset.testid === "toast-stack") return rect(384, 120, parseFloat(this.style.left) || 0, parseFloat(this.style.top) || 0);
      const form = this.parentElement?.hasAttribute("data-measures") ? [...this.parentElement.children].indexOf(this) : -1;
      if (form === 0) return rect(384, 120);
      if (form === 1) return rect(600, 46);
      if (form === 2) return rect(parseFloat(this.style.width) || 600, 80);
      if (this.hasAttribute("data-toast-text")) return rect(500, this.closest("[data-measures] > :nth-child(3)") ? 60 : 30);
      return rect(0, 0);
    });
    // Nothing lies over the control (the toasts are left aside by the rule itself).
    Object.defineProperty(document, "elementFromPoint", { value: () => null, configurable: true });
    onTestFinished(() => {
      delete (document as { elementFromPoint?: unknown }).elementFromPoint;
    });
    return mount(
      <button type="button" data-testid="crowd">
        plans
      </button>,
    );
  }
  const shown = () =>
    screen
      .queryAllByTestId("toast")
      .filter((t) => (t.parentElement as HTMLElement).style.display !== "none")
      .map((t) => [t.dataset.form, t.textContent]);
  const stackStyle = () => {
    const { top, left } = screen.getByTestId("toast-stack").style;
    return { top, left };
  };

  it("where no toast fits whole shows one compact line at a time, each for its whole time from when it shows", async () => {
    vi.useFakeTimers();
    const toast = crowdedPage();
    act(() => {
      toast.current.error("first", "why");
      toast.current.success("second");
      toast.current.info("third");
    });
    expect(toast.current.toasts).toHaveLength(3);
    expect(shown()).toEqual([["line", "first why"]]);
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(shown()).toEqual([["line", "second"]]);
    // A toast raised while others wait takes its turn after them.
    act(() => toast.current.warning("fourth"));
    await act(async () => vi.advanceTimersByTimeAsync(3999));
    expect(shown()).toEqual([["line", "second"]]);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(shown()).toEqual([["line", "third"]]);
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(shown()).toEqual([["line", "fourth"]]);
    await act(async () => vi.advanceTimersByTimeAsync(4000));
    expect(toast.current.toasts).toHaveLength(0);
  });

  it("places the stack when its toasts change or the window is resized, never on a timer while they stand", async () => {
    vi.useFakeTimers();
    const strip = { height: 100 };
    const toast = crowdedPage(strip);
    act(() => {
      toast.current.addToast({ type: "error", title: "first", duration: 0 });
      toast.current.addToast({ type: "info", title: "second", duration: 0 });
    });
    expect(shown()).toEqual([["line", "first"]]);
    const place = stackStyle();
    // The page makes room without telling anyone: the stack stays as it is.
    strip.height = 300;
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(shown()).toEqual([["line", "first"]]);
    expect(stackStyle()).toEqual(place);
    // A resize: planned again, both of them whole.
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(shown()).toEqual([
      [undefined, "first"],
      [undefined, "second"],
    ]);
  });

  it("steps away from a control that comes under the stack, and hides a toast it takes back until there is room", async () => {
    const strip = { height: 300 };
    const toast = crowdedPage(strip);
    act(() => {
      toast.current.addToast({ type: "error", title: "first", duration: 0 });
      toast.current.addToast({ type: "info", title: "second", duration: 0 });
    });
    expect(shown()).toHaveLength(2);
    const before = stackStyle();
    const second = screen.getAllByTestId("toast")[1];
    // A control appears where the stack stands.
    const late = document.createElement("button");
    late.dataset.testid = "late";
    await act(async () => {
      document.body.append(late);
      await Promise.resolve();
    });
    const after = stackStyle();
    expect(after).not.toEqual(before);
    expect(parseFloat(after.left) + 384).toBeLessThanOrEqual(800 - 4);
    // The window made too small for both: the second is hidden, not dropped, and shows again as it was.
    strip.height = 100;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(shown()).toEqual([["line", "first"]]);
    expect(second.isConnected).toBe(true);
    strip.height = 300;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(shown()).toHaveLength(2);
    expect(screen.getAllByTestId("toast")[1]).toBe(second);
    late.remove();
  });

  it("useToast throws outside its provider", () => {
    expect(() => renderHook(() => useToast())).toThrow("useToast must be used within a ToastProvider");
  });
});
