// Compiles the front end's TypeScript with the pinned compiler and gathers the page's files into
// one folder, which the embed step then turns into the program's table. Run by the build:
//   node scripts/build-frontend.mjs FRONTEND_DIR OUTPUT_DIR
// OUTPUT_DIR is made afresh: the front end's files other than its TypeScript and tsconfig, and the
// JavaScript compiled from it (strict; any error fails the build and leaves nothing behind).
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const [root, output] = process.argv.slice(2);
if (!root || !output) {
  console.error("usage: build-frontend.mjs FRONTEND_DIR OUTPUT_DIR");
  process.exit(2);
}

// The compiler is the project's own devDependency, installed by scripts/setup (npm ci).
const here = dirname(fileURLToPath(import.meta.url));
let tsc;
try {
  tsc = createRequire(join(here, "..", "package.json")).resolve("typescript/bin/tsc");
} catch {
  console.error("build-frontend: TypeScript is not installed; run scripts/setup (npm ci)");
  process.exit(1);
}

const isSource = (name) => name.endsWith(".ts") || name.startsWith("tsconfig");

function walk(dir) {
  return readdirSync(dir).sort().flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return walk(path);
    return isSource(name) ? [] : [path];
  });
}

rmSync(output, { recursive: true, force: true });
mkdirSync(output, { recursive: true });
const compiled = spawnSync(
  process.execPath,
  [tsc, "--project", join(root, "tsconfig.json"), "--outDir", output, "--pretty", "false"],
  { stdio: "inherit" },
);
if (compiled.status !== 0) {
  rmSync(output, { recursive: true, force: true });
  console.error("build-frontend: the front end's TypeScript does not compile");
  process.exit(1);
}
for (const file of walk(root)) {
  const target = join(output, relative(root, file));
  mkdirSync(dirname(target), { recursive: true });
  copyFileSync(file, target);
}
