import { describe, expect, it } from "vitest";
import { installKeyGuards, isBlockedKey } from "./keys";

const plain = { ctrlKey: false, metaKey: false, shiftKey: false };

describe("isBlockedKey", () => {
  it.each([
    ["F5", { ...plain, key: "F5" }, true],
    ["F12", { ...plain, key: "F12" }, true],
    ["Ctrl+R", { ...plain, key: "r", ctrlKey: true }, true],
    ["Meta+R", { ...plain, key: "r", metaKey: true }, true],
    ["Ctrl+Shift+I", { ...plain, key: "I", ctrlKey: true, shiftKey: true }, true],
    ["Ctrl+Shift+I with Caps Lock", { ...plain, key: "i", ctrlKey: true, shiftKey: true }, true],
    ["Meta+Shift+I", { ...plain, key: "I", metaKey: true, shiftKey: true }, true],
    ["r alone", { ...plain, key: "r" }, false],
    ["Ctrl+I without Shift", { ...plain, key: "i", ctrlKey: true }, false],
    ["Shift+I without Ctrl", { ...plain, key: "I", shiftKey: true }, false],
    ["Ctrl+C", { ...plain, key: "c", ctrlKey: true }, false],
    ["Enter", { ...plain, key: "Enter" }, false],
  ])("%s blocked: %s", (_, event, blocked) => {
    expect(isBlockedKey(event)).toBe(blocked);
  });
});

describe("installKeyGuards", () => {
  it("prevents the context menu everywhere and blocked keys only", () => {
    const doc = document.implementation.createHTMLDocument("t");
    doc.body.innerHTML = "<input id='field'>";
    installKeyGuards(doc);
    const field = doc.getElementById("field")!;

    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    field.dispatchEvent(menu);
    const reload = new KeyboardEvent("keydown", { key: "F5", bubbles: true, cancelable: true });
    field.dispatchEvent(reload);
    const typing = new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true });
    field.dispatchEvent(typing);

    expect(menu.defaultPrevented).toBe(true);
    expect(reload.defaultPrevented).toBe(true);
    expect(typing.defaultPrevented).toBe(false);
  });
});
