import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider, useLanguage } from "./LanguageProvider";

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.restoreAllMocks();
});

let api: ReturnType<typeof useLanguage>;
function Probe() {
  api = useLanguage();
  return <p data-testid="title">{api.t("welcome_back")}</p>;
}

function mount() {
  render(
    <LanguageProvider>
      <Probe />
    </LanguageProvider>,
  );
}

describe("LanguageProvider", () => {
  it("repaints in the chosen language and stores it", () => {
    localStorage.setItem("Tessavorn-language", "en");
    mount();
    expect(screen.getByTestId("title").textContent).toBe("Welcome Back");
    act(() => api.setLanguage("jp"));
    expect(screen.getByTestId("title").textContent).toBe("おかえりなさい");
    expect(localStorage.getItem("Tessavorn-language")).toBe("jp");
  });

  it("follows the system language only while nothing is stored", () => {
    const language = vi.spyOn(navigator, "language", "get").mockReturnValue("de-DE");
    mount();
    expect(api.language).toBe("de");
    language.mockReturnValue("ru-RU");
    act(() => {
      window.dispatchEvent(new Event("languagechange"));
    });
    expect(api.language).toBe("ru");
    act(() => api.setLanguage("fr"));
    language.mockReturnValue("es-ES");
    act(() => {
      window.dispatchEvent(new Event("languagechange"));
    });
    expect(api.language).toBe("fr");
  });

  it("outside its provider gives English, a no-op setter and the English texts", () => {
    render(<Probe />);
    expect(api.language).toBe("en");
    expect(screen.getByTestId("title").textContent).toBe("Welcome Back");
  });
});
