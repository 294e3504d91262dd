// Runs before every test file.
import { configure } from "@testing-library/react";
import { loadLanguageTexts } from "./i18n/dictionary";
import { LANGUAGES } from "./i18n/languages";

// A busy machine renders whole screens slowly, so the wait for one is five seconds.
configure({ asyncUtilTimeout: 5000 });

// The page fetches a language's texts before it shows; tests read any language at any time.
await Promise.all(LANGUAGES.map(loadLanguageTexts));
