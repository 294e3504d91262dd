import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), listen: vi.fn(() => () => {}) }));

import { invoke } from "../bridge";
import type { OssConfig } from "../bridge/commands";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { OssConfigProvider, useOssConfig } from "../session/OssConfigProvider";
import { LoginView } from "./LoginView";
import { RegisterView } from "./RegisterView";
import { registrationAddress, stripAt } from "./registerForm";

const invokeMock = vi.mocked(invoke);

function WithConfig({ config, children }: { config: OssConfig | null; children: React.ReactNode }) {
  const { setConfig } = useOssConfig();
  useEffect(() => {
    if (config) setConfig(config);
  }, [config, setConfig]);
  return <>{children}</>;
}

async function mount(ui: React.ReactNode, config: OssConfig | null = { bestApi: "http://x" }) {
  await act(async () => {
    render(
      <LanguageProvider>
        <OssConfigProvider>
          <WithConfig config={config}>{ui}</WithConfig>
        </OssConfigProvider>
      </LanguageProvider>,
    );
  });
}

beforeEach(() => {
  invokeMock.mockReset();
  localStorage.setItem("Tessavorn-language", "en");
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});

describe("registrationAddress", () => {
  it.each([
    [[], "", "", "Mixed@Case.com ", "Mixed@Case.com "],
    [["qq.com"], "bob", "qq.com", "", "bob@qq.com"],
    [["@qq.com"], "bob", "@qq.com", "", "bob@qq.com"],
    [["qq.com"], "", "qq.com", "", ""],
  ])("%j %j %j %j gives %j", (suffixes, name, suffix, email, address) => {
    expect(registrationAddress(suffixes, name, suffix, email)).toBe(address);
  });

  it("drops every @ from the user name", () => {
    expect(stripAt("a@b@c")).toBe("abc");
  });
});

describe("LoginView", () => {
  it("waits for the configuration: every button disabled and nothing sent", async () => {
    await mount(<LoginView onSuccess={() => {}} onRegisterClick={() => {}} />, null);
    expect(screen.getByTestId("auth-waiting").textContent).toBe("Preparing the configuration, please wait...");
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    const next = screen.getByRole("button", { name: /Next/ }) as HTMLButtonElement;
    expect(next.disabled).toBe(true);
    fireEvent.submit(next.closest("form")!);
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it("shows the panel's message of a failed sign-in in the page's language and keeps the fields", async () => {
    invokeMock.mockRejectedValue('{"code":"E4004","message":"邮箱或密码错误"}');
    const onSuccess = vi.fn();
    await mount(<LoginView onSuccess={onSuccess} onRegisterClick={() => {}} />);
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    fireEvent.submit(screen.getByRole("button", { name: /Next/ }).closest("form")!);
    await act(async () => {});
    fireEvent.change(await screen.findByLabelText("Password", {}, { timeout: 5000 }), { target: { value: "pw" } });
    await act(async () => {
      fireEvent.submit(screen.getByRole("button", { name: "Sign In" }).closest("form")!);
    });
    expect(invokeMock).toHaveBeenCalledWith("login", { email: "a@b.c", password: "pw" });
    expect(screen.getByTestId("auth-error").textContent).toBe("Wrong e-mail or password");
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("pw");
    expect(onSuccess).not.toHaveBeenCalled();
  });
});

describe("RegisterView", () => {
  it("says a typed text is no e-mail address, and stays on the step", async () => {
    await mount(<RegisterView onSuccess={() => {}} onLoginClick={() => {}} />);
    const field = screen.getByLabelText("Email") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "not-an-address" } });
    let valid = true;
    act(() => {
      valid = field.checkValidity();  // fires "invalid", as the web view does on submit
    });
    expect(valid).toBe(false);
    expect(screen.getByTestId("auth-error").textContent).toBe("This is not a valid e-mail address");
    expect(screen.queryByTestId("send-code")).toBeNull();
  });

  it("shows the field's own validation text for other refusals", async () => {
    await mount(<RegisterView onSuccess={() => {}} onLoginClick={() => {}} />);
    const field = screen.getByLabelText("Email") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "" } });
    act(() => {
      field.checkValidity();
    });
    expect(field.validationMessage).not.toBe("");
    expect(screen.getByTestId("auth-error").textContent).toBe(field.validationMessage);
  });

  // Runs before the fake-clock test: the animation library keeps the clock it first saw.
  it("starts no countdown when sending fails and shows the failure", async () => {
    invokeMock.mockRejectedValue(JSON.stringify({ code: "E4004", message: "发送太频繁" }));
    await mount(<RegisterView onSuccess={() => {}} onLoginClick={() => {}} />);
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    fireEvent.submit(screen.getByRole("button", { name: /Next/ }).closest("form")!);
    const send = (await screen.findByTestId("send-code", {}, { timeout: 5000 })) as HTMLButtonElement;
    await act(async () => {
      fireEvent.click(send);
    });
    expect(screen.getByTestId("auth-error").textContent).toBe("发送太频繁");
    expect(send.textContent).toBe("Send Code");
  });
  it("counts the send-code button down from 60 after a sent code, and registers with a null invite", async () => {
    vi.useFakeTimers();
    const user = { email: "a@b.c" };
    invokeMock.mockImplementation((cmd: string) => Promise.resolve(cmd === "register" ? user : true));
    const onSuccess = vi.fn();
    await mount(<RegisterView onSuccess={onSuccess} onLoginClick={() => {}} />);
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.c" } });
    await act(async () => {
      fireEvent.submit(screen.getByRole("button", { name: /Next/ }).closest("form")!);
      await vi.advanceTimersByTimeAsync(400);
    });
    const send = screen.getByTestId("send-code") as HTMLButtonElement;
    await act(async () => {
      fireEvent.click(send);
    });
    expect(invokeMock).toHaveBeenCalledWith("send_email_verify", { email: "a@b.c" });
    expect(send.textContent).toBe("60s");
    expect(send.disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(send.textContent).toBe("59s");
    for (let i = 0; i < 59; i++) await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(send.textContent).toBe("Send Code");
    expect(send.disabled).toBe(false);

    const code = screen.getByLabelText("Verification Code") as HTMLInputElement;
    expect(code.maxLength).toBe(6);
    fireEvent.change(code, { target: { value: "123456" } });
    await act(async () => {
      fireEvent.submit(code.closest("form")!);
      await vi.advanceTimersByTimeAsync(400);
    });
    fireEvent.change(screen.getByLabelText("Choose Password"), { target: { value: "secret123" } });
    await act(async () => {
      fireEvent.submit(screen.getByLabelText("Choose Password").closest("form")!);
    });
    expect(invokeMock).toHaveBeenCalledWith("register", {
      email: "a@b.c",
      password: "secret123",
      emailCode: "123456",
      inviteCode: null,
    });
    expect(onSuccess).toHaveBeenCalledWith(user);
  });

});
