import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

// Each render of a row names its title once: the count of those calls is the count of renders.
vi.mock("./connectionRates", async (importOriginal) => {
  const real = await importOriginal<typeof import("./connectionRates")>();
  return { ...real, connectionTitle: vi.fn(real.connectionTitle) };
});

import { LanguageProvider } from "../i18n/LanguageProvider";
import { ConnectionItem } from "./ConnectionItem";
import { connectionTitle, type ConnectionRow } from "./connectionRates";

const row: ConnectionRow = {
  id: "a",
  host: "a.example",
  destinationIp: "127.0.0.1",
  network: "tcp",
  connType: "HTTP",
  chains: ["HK 01", "Proxy"],
  upload: 100,
  download: 200,
  curUpload: 0,
  curDownload: 0,
};
const onClose = () => {};
const item = (connection: ConnectionRow, isClosed = false) => (
  <LanguageProvider>
    <ConnectionItem connection={connection} onClose={onClose} isClosed={isClosed} />
  </LanguageProvider>
);

afterEach(cleanup);

it.each<[string, Partial<ConnectionRow>, boolean]>([
  ["its byte counts grew", { upload: 104, download: 9000 }, false],
  ["a rate under the badge's least changed", { curUpload: 50, curDownload: 90 }, false],
  ["a rate above it came", { curDownload: 4096 }, true],
  ["its chain changed", { chains: ["HK 02", "Proxy"] }, true],
  ["its chain grew", { chains: ["HK 01", "Auto", "Proxy"] }, true],
  ["its host changed", { host: "b.example" }, true],
  ["its network changed", { network: "udp" }, true],
])("a row draws again only when what it shows changed: %s", (_, change, drawn) => {
  const view = render(item(row));
  vi.mocked(connectionTitle).mockClear();
  view.rerender(item({ ...row, ...change }));
  expect(vi.mocked(connectionTitle).mock.calls.length > 0).toBe(drawn);
});

it("draws a new rate and a row that closed", () => {
  const busy = { ...row, curDownload: 4096, curUpload: 2048 };
  const view = render(item(busy));
  view.rerender(item({ ...busy, curDownload: 8192 }));
  expect(screen.getByTestId("connection-rate").textContent).toContain("8.0 KB/s");
  view.rerender(item({ ...busy, curDownload: 8192 }, true));
  expect(screen.queryByTestId("connection-close")).toBeNull();
  expect(screen.getByTestId("connection-chain").textContent).toBe("Proxy → HK 01");
});
