import { describe, expect, it } from "vitest";
import {
  CLOSED_LIMIT,
  applyPoll,
  connectionTitle,
  emptyPollState,
  formatRate,
  formatSize,
  shownConnections,
  showsRate,
  type ConnectionRecord,
} from "./connectionRates";

const conn = (id: string, upload: number, download: number, extra: Partial<ConnectionRecord> = {}): ConnectionRecord => ({
  id,
  host: `${id}.example`,
  destinationIp: "127.0.0.1",
  network: "tcp",
  connType: "HTTP",
  chains: ["Node"],
  upload,
  download,
  ...extra,
});

describe("formatSize and formatRate", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.00 GB"],
    [5 * 1073741824, "5.00 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
    expect(formatRate(bytes)).toBe(`${text}/s`);
  });
});

describe("applyPoll", () => {
  // A steady connection polled twice has the same rates both times: from the third poll on, its row stays.
  const steady = () => {
    let state = emptyPollState();
    for (let i = 0; i < 3; i++) state = applyPoll(state, { connections: [conn("a", 10, 20), conn("b", 10 + i * 400, 20)] });
    return state;
  };

  it.each<[string, Partial<ConnectionRecord>, boolean]>([
    ["nothing changed", {}, true],
    ["its download grew", { download: 21 }, false],
    ["its chain changed", { chains: ["Other"] }, false],
    ["its chain grew", { chains: ["Node", "Proxy"] }, false],
    ["its host changed", { host: "elsewhere.example" }, false],
    ["it gained a field", { rule: "MATCH" }, false],
  ])("keeps the row of a connection when %s: %s", (_, change, kept) => {
    const before = steady();
    const after = applyPoll(before, { connections: [conn("a", 10, 20, change), conn("b", 1210, 20)] });
    expect(after.active[0] === before.active[0]).toBe(kept);
    // A connection whose bytes grow by the same amount has the same rate but new totals: a new row.
    expect(after.active[1]).not.toBe(before.active[1]);
    expect(after.active[1].curUpload).toBe(200);
  });

  it("keeps the whole list when no connection changed, and gives no rates to a poll that was not timed", () => {
    let state = emptyPollState();
    for (let i = 0; i < 3; i++) state = applyPoll(state, { connections: [conn("a", 10, 20)] });
    expect(applyPoll(state, { connections: [conn("a", 10, 20)] }).active).toBe(state.active);
    const late = applyPoll(state, { connections: [conn("a", 9000, 20)] }, false);
    expect(late.active.map((r) => [r.curUpload, r.curDownload])).toEqual([[0, 0]]);
    expect(applyPoll(late, { connections: [conn("a", 9400, 20)] }).active[0].curUpload).toBe(200);
  });

  it("gives no rate on the first poll and half the growth per poll after it", () => {
    const first = applyPoll(emptyPollState(), { connections: [conn("a", 1000, 5000)], uploadTotal: 7, downloadTotal: 9 });
    expect(first.active.map((r) => [r.curUpload, r.curDownload])).toEqual([[0, 0]]);
    expect([first.uploadTotal, first.downloadTotal]).toEqual([7, 9]);
    const second = applyPoll(first, { connections: [conn("a", 3000, 5200), conn("b", 10, 10)] });
    expect(second.active.map((r) => [r.id, r.curUpload, r.curDownload])).toEqual([
      ["a", 1000, 100],
      ["b", 0, 0],
    ]);
    expect(showsRate(second.active[0])).toBe(true);
    // 200 bytes in an interval is 100 B/s: no badge.
    const slow = applyPoll(second, { connections: [conn("a", 3200, 5400)] });
    expect(showsRate(slow.active[0])).toBe(false);
  });

  it("never gives a negative rate for a shrinking counter", () => {
    const first = applyPoll(emptyPollState(), { connections: [conn("a", 5000, 5000)] });
    const second = applyPoll(first, { connections: [conn("a", 100, 9000)] });
    expect(second.active[0].curUpload).toBe(0);
    expect(second.active[0].curDownload).toBe(2000);
  });

  it("moves vanished connections to the closed list with zero rates, keeping the last fifty", () => {
    let state = emptyPollState();
    const many = Array.from({ length: CLOSED_LIMIT }, (_, i) => conn(`c${i}`, i, i));
    state = applyPoll(state, { connections: [...many, conn("last", 1, 1)] });
    state = applyPoll(state, { connections: [conn("last", 500, 900)] });
    expect(state.closed).toHaveLength(CLOSED_LIMIT);
    expect(state.closed[0].id).toBe("c0");
    state = applyPoll(state, { connections: null });
    expect(state.closed).toHaveLength(CLOSED_LIMIT);
    expect(state.closed[0].id).toBe("c1");
    expect(state.closed.at(-1)).toMatchObject({ id: "last", upload: 500, curUpload: 0, curDownload: 0 });
    expect(state.active).toEqual([]);
  });

  it("keeps the closed list itself when nothing vanished", () => {
    const first = applyPoll(emptyPollState(), { connections: [conn("a", 1, 1)] });
    const second = applyPoll(first, { connections: [conn("a", 2, 2)] });
    expect(second.closed).toBe(first.closed);
  });
});

describe("shownConnections", () => {
  const rows = applyPoll(emptyPollState(), {
    connections: [
      conn("small", 1, 1, { host: "small.test" }),
      conn("big", 900, 900, { host: "", destinationIp: "10.0.0.7", chains: ["HK 01", "Auto", "Proxy"] }),
      conn("mid", 50, 50, { host: "Video.Example.org" }),
    ],
  }).active;

  it.each([
    ["", ["big", "mid", "small"]],
    ["video", ["mid"]],
    ["10.0.0", ["big"]],
    ["hk 01", ["big"]],
    ["AUTO", ["big"]],
    ["nothing", []],
  ])("search %j lists %j", (search, ids) => {
    expect(shownConnections(rows, search).map((r) => r.id)).toEqual(ids);
  });

  it.each([
    [{ host: "h", destinationIp: "1.2.3.4" }, "h"],
    [{ host: "", destinationIp: "1.2.3.4" }, "1.2.3.4"],
    [{ host: "", destinationIp: "" }, "Unknown"],
  ])("titles %j as %s", (record, title) => {
    expect(connectionTitle(record)).toBe(title);
  });
});
