// The page's bundle by chunk and by npm package: what each chunk weighs as built and gzipped, and how many of its
// bytes each package (or the page's own code) makes up.
//
//     node bench/bundle_sizes.mjs [UI_DIR]
//
// Runs by hand, never in the test run. Builds the page as `npm run build` does, into a temporary folder (ui/dist
// is left alone), and reads each module's rendered length from the bundler.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { createRequire } from "node:module";

const ui = resolve(process.argv[2] ?? join(import.meta.dirname, "..", "ui"));
const require = createRequire(join(ui, "package.json"));
const { build } = await import(require.resolve("vite"));

function packageOf(id) {
  const at = id.lastIndexOf("/node_modules/");
  if (at < 0) return id.includes("/ui/src/") ? "(page)" : "(other)";
  const rest = id.slice(at + "/node_modules/".length).split("/");
  return rest[0].startsWith("@") ? `${rest[0]}/${rest[1]}` : rest[0];
}

const chunks = [];
const out = mkdtempSync(join(tmpdir(), "tv-bundle-"));
try {
  await build({
    root: ui,
    logLevel: "error",
    build: { outDir: out, emptyOutDir: true },
    plugins: [
      {
        name: "bundle-sizes",
        generateBundle(_, bundle) {
          for (const chunk of Object.values(bundle)) {
            if (chunk.type !== "chunk") continue;
            const packages = {};
            for (const [id, info] of Object.entries(chunk.modules)) {
              const name = packageOf(id);
              packages[name] = (packages[name] ?? 0) + info.renderedLength;
            }
            chunks.push({ file: chunk.fileName, packages });
          }
        },
      },
    ],
  });
  const kib = (n) => (n / 1024).toFixed(1).padStart(7);
  const totals = {};
  let all = 0;
  let allGzip = 0;
  chunks.sort((a, b) => a.file.localeCompare(b.file));
  console.log("chunk                                   KiB   gzip KiB  packages (rendered KiB)");
  for (const chunk of chunks) {
    const bytes = readFileSync(join(out, chunk.file));
    const gzip = gzipSync(bytes, { level: 9 }).length;
    all += bytes.length;
    allGzip += gzip;
    const parts = Object.entries(chunk.packages)
      .sort((a, b) => b[1] - a[1])
      .filter(([, n]) => n >= 512)
      .map(([name, n]) => `${name} ${(n / 1024).toFixed(1)}`);
    for (const [name, n] of Object.entries(chunk.packages)) totals[name] = (totals[name] ?? 0) + n;
    console.log(`${chunk.file.replace(/^assets\//, "").padEnd(36)} ${kib(bytes.length)} ${kib(gzip)}   ${parts.join(", ")}`);
  }
  console.log(`${"all scripts".padEnd(36)} ${kib(all)} ${kib(allGzip)}`);
  console.log("\nby package (rendered KiB, before minifying whitespace away):");
  for (const [name, n] of Object.entries(totals).sort((a, b) => b[1] - a[1])) if (n >= 512) console.log(`  ${name.padEnd(28)} ${kib(n)}`);
} finally {
  rmSync(out, { recursive: true, force: true });
}
