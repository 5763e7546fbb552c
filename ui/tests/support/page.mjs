// A headless Chromium per test file, a fresh context per test, and a fake
// bridge that the page finds in place of the native side.
import { before, after, test } from "node:test";
import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { startServer } from "./server.mjs";
import { CHROMIUM, ARGS } from "./chromium.mjs";

export const READY = { daemon: { state: "Ready" }, streams: [], notice: null };

// Answers the page gets unless a test says otherwise: an accepted disclosure,
// an automatic limit, no update, an engine that is ready, no waiting ticket.
const DEFAULT_ANSWERS = {
  disclosure_seen: { value: true },
  sharing_limit: { value: null },
  update_available: { value: null },
  snapshot: { value: READY },
  take_ticket: { value: null },
};

export function stream(id, fields = {}) {
  return {
    stream: id,
    url: `http://127.0.0.1:9000/${id}`,
    name: null,
    phase: "Live",
    queue_position: null,
    queue_len: null,
    upload_bps: 0,
    ...fields,
  };
}

export function snapshotOf(streams, fields = {}) {
  return { daemon: { state: "Ready" }, streams, notice: null, ...fields };
}

// Runs in the page before its own script, with the test's configuration taken
// from the query string. Answers are keyed by command name, or
// "listen <event>" for subscriptions; each is { value }, { error } or
// { hold: true }, or an array of those used one per call (the last repeats).
function installFakeBridge() {
  const config = JSON.parse(new URLSearchParams(location.search).get("fake") || "{}");
  const answers = { ...config.answers };
  const fake = {
    log: [],
    calls: [],
    sizes: [],
    handlers: {},
    held: [],
    violations: [],
    set(key, spec) {
      answers[key] = spec;
    },
    emit(event, payload) {
      for (const handler of fake.handlers[event] || []) handler({ event, payload });
    },
    settle(key, outcome) {
      const index = fake.held.findIndex((h) => h.key === key);
      if (index < 0) throw new Error(`nothing held for ${key}`);
      const [held] = fake.held.splice(index, 1);
      if ("error" in outcome) held.reject(outcome.error);
      else held.resolve(outcome.value);
    },
    callsOf(command) {
      return fake.calls.filter((c) => c.command === command).map((c) => c.args);
    },
  };
  function next(key) {
    let spec = answers[key];
    if (Array.isArray(spec)) spec = spec.length > 1 ? spec.shift() : spec[0];
    return spec === undefined ? { value: null } : spec;
  }
  function answer(key, onSuccess) {
    const spec = next(key);
    return new Promise((resolve, reject) => {
      if ("error" in spec) reject(spec.error);
      else if (spec.hold) fake.held.push({ key, resolve: (v) => resolve(onSuccess(v)), reject });
      else resolve(onSuccess(spec.value));
    });
  }
  document.addEventListener("securitypolicyviolation", (e) => {
    fake.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  if (config.platform !== undefined) {
    Object.defineProperty(Navigator.prototype, "platform", { get: () => config.platform });
  }
  window.__fake = fake;
  if (config.noBridge) return;
  window.bridge = {
    invoke(command, args) {
      fake.log.push(command);
      fake.calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      return answer(command, (v) => v);
    },
    listen(event, handler) {
      fake.log.push(`listen ${event}`);
      return answer(`listen ${event}`, () => {
        (fake.handlers[event] ||= []).push(handler);
        return () => {};
      });
    },
    window: {
      setSize(width, height) {
        fake.sizes.push([width, height]);
        return Promise.resolve();
      },
    },
    clipboard: {},
    autostart: {},
    deepLink: {},
    updater: {},
  };
}

let browser;
let server;
let page;
let problems = [];

// One page per test file, loaded afresh for each test: a new document is a new
// script realm, and a new page would cost a renderer start every time. The
// page's clock is fake and paused: timers run only when a test advances it.
export function useBrowser() {
  before(async () => {
    server = await startServer();
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true });
    const context = await browser.newContext({ viewport: { width: 320, height: 600 } });
    // Set on the context before any page exists: each page load then starts
    // from these two steps as recorded, however long passed between them.
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(1000);
    page = await context.newPage();
    page.on("console", (m) => {
      if (m.type() === "error") problems.push(`console: ${m.text()}`);
    });
    page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
    await page.addInitScript(installFakeBridge);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}
// Polls from the test side, so it works whether or not the page's clock is fake.
export async function until(page, predicate, arg, what = "condition") {
  const deadline = Date.now() + 20000;
  for (;;) {
    const value = await page.evaluate(predicate, arg);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

class PanelPage {
  constructor(page) {
    this.page = page;
  }
  fake(fn, arg) {
    return this.page.evaluate(fn, arg);
  }
  log() {
    return this.fake(() => window.__fake.log);
  }
  callsOf(command) {
    return this.fake((c) => window.__fake.callsOf(c), command);
  }
  emit(event, payload) {
    return this.fake(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }
  set(key, spec) {
    return this.fake(([k, s]) => window.__fake.set(k, s), [key, spec]);
  }
  settle(key, outcome) {
    return this.fake(([k, o]) => window.__fake.settle(k, o), [key, outcome]);
  }
  waitHeld(key) {
    return until(this.page, (k) => window.__fake.held.some((h) => h.key === k), key, `${key} to be asked`);
  }
  waitCalls(command, count = 1) {
    return until(this.page, ([c, n]) => window.__fake.callsOf(c).length >= n, [command, count], `${command} x${count}`);
  }
  // start ends with take_ticket; its answer is the last thing start waits for.
  started() {
    return this.waitCalls("take_ticket");
  }
  // Lets every pending promise continuation run.
  async settled() {
    await this.page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    await this.page.evaluate(() => 0);
  }
  text(selector) {
    return this.page.locator(selector).first().textContent();
  }
  hidden(selector) {
    return this.page.$eval(selector, (e) => e.hidden);
  }
  disabled(selector) {
    return this.page.$eval(selector, (e) => e.disabled);
  }
  rows() {
    return this.page.$$eval("#streams > li", (rows) =>
      rows.map((r) => ({
        id: r.dataset.stream,
        phase: r.dataset.phase,
        name: r.querySelector(".stream-name").textContent,
        status: r.querySelector(".stream-status").textContent,
        open: !r.querySelector(".open").disabled,
        copy: r.querySelector(".copy").textContent,
        stop: !r.querySelector(".stop").disabled,
      })),
    );
  }
  // Shows what the message line shows: null when hidden.
  message() {
    return this.page.$eval("#message", (m) =>
      m.hidden ? null : { text: m.textContent, error: m.classList.contains("error") },
    );
  }
}

// Loads the page with the fake bridge. Options: answers, platform, noBridge,
// colorScheme, reducedMotion.
export async function openPanel(options = {}) {
  problems = [];
  await page.setViewportSize({ width: 320, height: 600 });
  await page.emulateMedia({
    colorScheme: options.colorScheme || "light",
    reducedMotion: options.reducedMotion || "no-preference",
  });
  const config = {
    answers: { ...DEFAULT_ANSWERS, ...options.answers },
    platform: options.platform,
    noBridge: options.noBridge,
  };
  const query = new URLSearchParams({ fake: JSON.stringify(config) });
  const response = await page.goto(`${server.url}/index.html?${query}`);
  assert.equal(response.status(), 200);
  return new PanelPage(page);
}

// A test with a freshly loaded page; it fails on any policy violation or script error.
export function panelTest(name, options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  test(name, async () => {
    const panel = await openPanel(options);
    await fn(panel);
    const violations = await panel.fake(() => window.__fake.violations);
    assert.deepEqual(violations, [], "content security policy violations");
    assert.deepEqual(problems, [], "console errors or page errors");
  });
}

export function servedRequests() {
  return server.requests;
}
