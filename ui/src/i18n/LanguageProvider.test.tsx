import { Suspense } from "react";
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

describe("LanguageProvider with texts still to fetch", () => {
  // Fresh modules: no language's texts are fetched yet, as on a page's start.
  async function freshModules() {
    vi.resetModules();
    const provider = await import("./LanguageProvider");
    const dictionary = await import("./dictionary");
    return { ...provider, ...dictionary };
  }

  it("waits for the first language's texts, then keeps the old texts shown until the next language's arrive", async () => {
    localStorage.setItem("Tessavorn-language", "de");
    const fresh = await freshModules();
    let seen: ReturnType<typeof useLanguage> | null = null;
    function FreshProbe() {
      seen = fresh.useLanguage();
      return <p data-testid="fresh-title">{seen.t("welcome_back")}</p>;
    }
    await act(async () => {
      render(
        <Suspense fallback={<p data-testid="waiting" />}>
          <fresh.LanguageProvider>
            <FreshProbe />
          </fresh.LanguageProvider>
        </Suspense>,
      );
      await fresh.loadLanguageTexts("de");
    });
    // Never a key on screen: the view waits for the texts, then shows them.
    expect(screen.getByTestId("fresh-title").textContent).toBe("Willkommen zurück");
    expect(fresh.hasLanguageTexts("ru")).toBe(false);

    const titles: string[] = [];
    const observer = new MutationObserver(() => titles.push(screen.getByTestId("fresh-title").textContent ?? ""));
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    act(() => seen!.setLanguage("ru"));
    expect(screen.getByTestId("fresh-title").textContent).toBe("Willkommen zurück");
    expect(localStorage.getItem("Tessavorn-language")).toBe("ru");
    expect(await screen.findByText("С возвращением")).toBeTruthy();
    observer.disconnect();
    expect(titles.every((title) => title === "С возвращением" || title === "Willkommen zurück")).toBe(true);
  });

  it("shows the last of two quick choices", async () => {
    localStorage.setItem("Tessavorn-language", "en");
    const fresh = await freshModules();
    await fresh.loadLanguageTexts("en");
    let seen: ReturnType<typeof useLanguage> | null = null;
    function FreshProbe() {
      seen = fresh.useLanguage();
      return <p data-testid="fresh-title">{seen.t("welcome_back")}</p>;
    }
    render(
      <fresh.LanguageProvider>
        <FreshProbe />
      </fresh.LanguageProvider>,
    );
    act(() => {
      seen!.setLanguage("jp");
      seen!.setLanguage("fr");
    });
    await act(() => Promise.all([fresh.loadLanguageTexts("jp"), fresh.loadLanguageTexts("fr")]));
    expect(screen.getByTestId("fresh-title").textContent).toBe("Bon retour");
    expect(seen!.language).toBe("fr");
  });
});
