// The stand-in panel for end-to-end tests: remote configuration, panel API and subscription on loopback.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { buildProgram } from "./harness.mjs";

const READY_MS = 10000;

export async function startPanel(args = []) {
  const child = spawn(buildProgram("panel-standin"), ["--port", "0", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the stand-in panel did not start")), READY_MS);
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const found = /listening on (127\.0\.0\.1:\d+)/.exec(text);
      if (found) {
        clearTimeout(timer);
        resolve(`http://${found[1]}`);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the stand-in panel exited with ${code}`));
    });
  });
  const post = async (path, body) => {
    const res = await fetch(`${base}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${path}: ${res.status}`);
    return res.json().catch(() => null);
  };
  const panel = {
    base,
    link: `${base}/oss/config`,
    script: (routes) => post("/__standin/routes", routes),
    setState: (patch) => post("/__standin/state", patch),
    requests: async (path) => {
      const all = await (await fetch(`${base}/__standin/log`)).json();
      return path ? all.filter((r) => r.path.endsWith(path)) : all;
    },
    /** The client's environment against this panel, with the system proxy written to a file in `home`. */
    clientEnv: (home, extra = {}) => ({
      TESSAVORN_TEST_OSS_LINK: `${base}/oss/config`,
      TESSAVORN_TEST_IP_ECHO: `${base}/ip`,
      TESSAVORN_PROXY_STORE: join(home.path, "proxy-store.txt"),
      TESSAVORN_PROXY_DESKTOPS: "none",
      LANG: "en_US.UTF-8",
      LANGUAGE: "en",
      ...extra,
    }),
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    },
  };
  // The remote configuration names this panel as the only domain.
  await panel.script({ path: "/oss/config", body: { domain: ["{{base}}"] }, body_base64: true, content_type: "text/plain" });
  return panel;
}
