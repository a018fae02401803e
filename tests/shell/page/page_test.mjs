// The embedded page in headless Chromium, served by the bridge's host test server.
//
// The browser asks for the program's own origins, http://pelmor.localhost/ and
// http://ipc.localhost/; a route hands each request to the test server on 127.0.0.1 with its
// original URL and fulfils it with the server's answer, so the origins, CORS and the Origin header
// are the browser's own. Everything else the browser asks for is aborted, but for the page of
// another origin the test serves itself.
//
// Environment (set by CTest): PELMOR_BRIDGE_SERVER, PELMOR_MACHINE, PELMOR_CHROMIUM,
// PELMOR_EXPECTED_NAME, PELMOR_EXPECTED_VERSION; PELMOR_LOOPBACK_ONLY=1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
assert.equal(process.env.PELMOR_LOOPBACK_ONLY, "1", "the page test runs on the loopback only");

const WAIT = { timeout: 5000 };
const PAGE = "http://pelmor.localhost/";
const IPC = "http://ipc.localhost";
const EVIL = "http://evil.localhost/";

// The whole run is bounded: a hang fails the test instead of holding CTest to its own limit.
const guard = setTimeout(() => {
  console.error("page test: timed out");
  process.exit(1);
}, 90_000);

function startServer() {
  const server = spawn(env("PELMOR_BRIDGE_SERVER"), ["--machine", env("PELMOR_MACHINE")], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const ready = new Promise((resolve, reject) => {
    server.once("exit", (code) => reject(new Error(`the test server ended with ${code}`)));
    createInterface({ input: server.stdout }).on("line", (line) => {
      const found = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (found) resolve(found[1]);
    });
  });
  return { server, ready };
}

async function control(base, path, init) {
  const response = await fetch(`${base}/control/${path}`, init);
  assert.ok(response.ok, `control ${path}: ${response.status}`);
  return response.status === 204 ? null : response.json();
}

// Polls `probe` until it gives a value that is not undefined.
async function eventually(what, probe, limit = WAIT.timeout) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

const { server, ready } = startServer();
let browser;
try {
  const base = await ready;
  browser = await chromium.launch({
    executablePath: env("PELMOR_CHROMIUM"),
    args: ["--no-sandbox"],
    headless: true,
  });
  const context = await browser.newContext();

  // What the server answered each routed request, with the Origin the browser sent.
  const answered = [];
  const toServer = async (route) => {
    const request = route.request();
    const headers = { ...(await request.allHeaders()), "pelmor-url": request.url() };
    delete headers.host;
    const response = await route.fetch({ url: `${base}/`, headers, maxRedirects: 0 });
    answered.push({ url: request.url(), origin: headers.origin, status: response.status() });
    // Playwright grants the asking origin itself when a fulfilled cross-origin answer names none;
    // an empty value keeps the answer's meaning for the browser: no origin may read it.
    const answerHeaders = response.headers();
    if (!("access-control-allow-origin" in answerHeaders)) {
      answerHeaders["access-control-allow-origin"] = "";
    }
    await route.fulfill({ response, headers: answerHeaders });
  };
  // The first route registered is the last consulted: nothing leaves the machine.
  await context.route("**/*", (route) => route.abort("blockedbyclient"));
  await context.route(`${PAGE}**`, toServer);
  await context.route(`${IPC}/**`, toServer);
  await context.route(`${EVIL}**`, (route) =>
    route.fulfill({ contentType: "text/html", body: "<!doctype html><title>elsewhere</title>" }),
  );

  // The page shows the program's name and the build's version.
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(PAGE, { waitUntil: "load", ...WAIT });
  await page.waitForSelector("body[data-ready=true]", WAIT);
  assert.equal(await page.textContent("#name"), env("PELMOR_EXPECTED_NAME"));
  assert.equal(await page.textContent("#version"), env("PELMOR_EXPECTED_VERSION"));
  assert.equal(await page.textContent("#status"), "");

  // An event the program emits reaches the page's list, as the web view would hand it over.
  await control(base, "emit", {
    method: "POST",
    body: JSON.stringify({
      event: "startup-progress-event",
      payload: { phase: "contextReady", status: "completed", detail: null },
    }),
  });
  const delivered = await eventually("the emitted event", async () => {
    const events = await control(base, "events");
    return events.find((event) => event.event === "startup-progress-event");
  });
  await page.evaluate((data) => globalThis.__pelmorDeliver(data), delivered);
  await page
    .locator("#startup-progress li", { hasText: "contextReady completed" })
    .waitFor({ state: "attached", ...WAIT });

  // The title bar's buttons reach the window's built-ins, as the shell records them.
  const clicks = [
    ["#minimize", "minimize main"],
    ["#maximize", "maximize main"],
    ["#close", "request_close main"],
  ];
  for (const [button, operation] of clicks) {
    await page.click(button, WAIT);
    await eventually(operation, async () =>
      (await control(base, "operations")).includes(operation) ? true : undefined,
    );
  }
  await page.dispatchEvent("#drag-area", "mousedown", { button: 0, detail: 1 });
  await eventually("start_dragging main", async () =>
    (await control(base, "operations")).includes("start_dragging main") ? true : undefined,
  );
  assert.equal(await page.textContent("#status"), "");

  // A page of another origin posts a command with a visible effect: refused, and it did not run.
  const settings = () =>
    page.evaluate(async () => (await import("/pelmor.js")).invoke("get_general_settings"));
  const before = await settings();
  assert.equal(before.animations_enabled, true);
  const changed = { ...before, animations_enabled: false };
  const elsewhere = await context.newPage();
  await elsewhere.goto(EVIL, WAIT);
  await elsewhere.evaluate(async (cfg) => {
    // A simple request: the browser sends it without asking first.
    await fetch("http://ipc.localhost/update_general_settings", {
      method: "POST",
      mode: "no-cors",
      headers: { "Content-Type": "text/plain" },
      body: JSON.stringify({ cfg }),
    });
    // As the shell library posts: the browser asks first, and the page never sees an answer.
    const asked = await fetch("http://ipc.localhost/update_general_settings", {
      method: "POST",
      headers: { "Content-Type": "application/json", "Pelmor-Window": "main" },
      body: JSON.stringify({ cfg }),
    }).then(
      () => "answered",
      () => "blocked",
    );
    if (asked !== "blocked") throw new Error("another origin read the bridge's answer");
  }, changed);
  // Every request of the other origin that reached the server was refused; the first went out
  // without a preflight, so it did reach it.
  const refused = answered.filter((entry) => entry.origin === EVIL.slice(0, -1));
  assert.ok(refused.length >= 1);
  for (const entry of refused) {
    assert.deepEqual([entry.url, entry.status], [`${IPC}/update_general_settings`, 403]);
  }
  assert.deepEqual(await settings(), before);
  // From the page itself the same call runs, so the effect shows when it happens.
  await page.evaluate(
    async (cfg) => (await import("/pelmor.js")).invoke("update_general_settings", { cfg }),
    changed,
  );
  assert.deepEqual(await settings(), changed);

  assert.deepEqual(problems, []);
  console.log("page test: passed");
} finally {
  clearTimeout(guard);
  await browser?.close();
  // The server ends with its standard input; one that does not is stopped.
  const ended = new Promise((resolve) => server.once("exit", resolve));
  server.stdin.end();
  const stop = setTimeout(() => server.kill(), 2000);
  if (server.exitCode === null) await ended;
  clearTimeout(stop);
}
