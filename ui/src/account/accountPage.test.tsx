import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(async () => null), platform: () => "linux", listen: vi.fn(() => () => {}) }));

import { LanguageProvider, useLanguage } from "../i18n/LanguageProvider";
import { AccountPage } from "./AccountPage";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function SetLanguage({ code }: { code: string }) {
  const { setLanguage } = useLanguage();
  const done = useRef(false);
  if (!done.current) {
    done.current = true;
    setLanguage(code);
  }
  return null;
}

function mount(user: Parameters<typeof AccountPage>[0]["user"], language = "en") {
  const onNavigate = vi.fn();
  const onLogout = vi.fn();
  render(
    <LanguageProvider>
      <SetLanguage code={language} />
      <AccountPage user={user} onLogout={onLogout} onNavigate={onNavigate} />
    </LanguageProvider>,
  );
  return { onNavigate, onLogout };
}

describe("AccountPage", () => {
  it("shows a guest card without a user", () => {
    mount(null);
    expect(screen.getByTestId("account-email").textContent).toBe("Guest");
    expect(screen.getByText("Free Plan")).toBeTruthy();
    expect(screen.getByTestId("account-traffic").textContent).toBe("0 B / 0 B");
    expect(screen.getByTestId("account-usage-bar").dataset.tone).toBe("normal");
    expect(screen.getByTestId("account-expiry").textContent).toContain("Never expires");
    expect(screen.getByText(/: -$/)).toBeTruthy();
  });

  it("navigates from the menu and signs out", () => {
    const { onNavigate, onLogout } = mount({ email: "a@b.c", plan_name: "Pro", upload_traffic: 95, download_traffic: null, transfer_enable: 100, reset_day: 15 });
    expect(screen.getByTestId("account-usage-bar").dataset.tone).toBe("danger");
    for (const [id, view] of [
      ["account-orders", "orders"],
      ["account-invite", "invite"],
      ["account-notices", "notices"],
      ["account-traffic-log", "traffic-log"],
      ["account-support", "support"],
      ["account-advanced", "advanced-settings"],
    ]) {
      fireEvent.click(screen.getByTestId(id));
      expect(onNavigate).toHaveBeenLastCalledWith(view);
    }
    fireEvent.click(screen.getByTestId("account-sign-out"));
    expect(onLogout).toHaveBeenCalledOnce();
  });

  it("shows English for a language it does not offer, with no check mark, and switches language from the sheet", async () => {
    mount(null, "nl");
    expect(screen.getByTestId("account-language").textContent).toContain("English");
    fireEvent.click(screen.getByTestId("account-language"));
    const options = await screen.findAllByTestId("language-option");
    expect(options).toHaveLength(8);
    expect(options.some((o) => o.querySelector("svg.lucide-check"))).toBe(false);
    await act(async () => fireEvent.click(options.find((o) => o.dataset.code === "de")!));
    expect(screen.getByTestId("account-language").textContent).toContain("Deutsch");
  });
});
