// Cold start to the sign-in view painted, next to a bare WebKitGTK window loading one static page, both
// started by WebKitWebDriver in the same run with a fresh HOME. Records the figures; asserts no speed.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { buildProgram, makeHome, withClient } from "./harness.mjs";
import { startPanel } from "./standins.mjs";

const ROUNDS = Number(process.env.TESSAVORN_STARTUP_ROUNDS ?? 3);
const MARK = `const m = performance.getEntriesByName("sign-in-painted")[0];
  return m ? [performance.timeOrigin + m.startTime, m.startTime] : null;`;

async function timeToPaint(binary, link) {
  const home = makeHome();
  try {
    return await withClient(
      async (driver, { startedAt }) => {
        let painted = null;
        await driver.wait(async () => (painted = await driver.executeScript(MARK)) !== null, 20000);
        // Whole start, and the part spent inside the page since its navigation began.
        return [Math.round(painted[0] - startedAt), Math.round(painted[1])];
      },
      { home, binary, env: { LANG: "en_US.UTF-8", TESSAVORN_TEST_OSS_LINK: link } },
    );
  } finally {
    home.remove();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test("cold start to the sign-in view painted, next to a bare web view", { timeout: 300000 }, async (t) => {
  let bare;
  try {
    bare = buildProgram("bare-webview");
  } catch {
    t.skip("bare-webview is not built");
    return;
  }
  const client = [];
  const floor = [];
  const clientPage = [];
  const floorPage = [];
  const panel = await startPanel();
  try {
    for (let round = 0; round < ROUNDS; round++) {
      // Alternated, so that neither side always runs just after the other.
      const bareFirst = round % 2 === 0;
      const first = await timeToPaint(bareFirst ? bare : undefined, panel.link);
      const second = await timeToPaint(bareFirst ? undefined : bare, panel.link);
      const [[bareTotal, barePage], [clientTotal, page]] = bareFirst ? [first, second] : [second, first];
      floor.push(bareTotal);
      floorPage.push(barePage);
      client.push(clientTotal);
      clientPage.push(page);
    }
  } finally {
    await panel.stop();
  }
  const result = {
    rounds: ROUNDS,
    clientMs: client,
    bareMs: floor,
    clientInPageMs: clientPage,
    bareInPageMs: floorPage,
    clientMinMs: Math.min(...client),
    bareMinMs: Math.min(...floor),
    clientMedianMs: median(client),
    bareMedianMs: median(floor),
    loadAverage: (await import("node:os")).loadavg()[0],
  };
  result.ratio = Math.round((result.clientMedianMs / result.bareMedianMs) * 100) / 100;
  result.ratioMin = Math.round((result.clientMinMs / result.bareMinMs) * 100) / 100;
  const artifacts = process.env.TESSAVORN_E2E_ARTIFACTS ?? ".";
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, "startup.json"), JSON.stringify(result, null, 2));
  t.diagnostic(JSON.stringify(result));
  assert.ok(result.clientMedianMs > 0 && result.bareMedianMs > 0);
});
