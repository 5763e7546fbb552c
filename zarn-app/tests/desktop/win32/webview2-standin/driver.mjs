// The Linux side of the stand-in WebView2 runtime: runs each view's page in
// Chromium through Playwright, for the WebView2Loader.dll stand-in that the
// program under Wine loads. One loopback TCP connection per environment,
// JSON lines both ways (see runtime.cpp for the other end).
//
// The test steers it with JSON lines on standard input (faults, input to the
// page, screenshots) and reads what happened from its log, one event a line.
//
// Usage: node driver.mjs <port file> <log file>
import net from "node:net";
import fs from "node:fs";
import readline from "node:readline";

const { chromium } = await import(new URL("../../../../../ui/tests/node_modules/playwright-core/index.mjs", import.meta.url));

const [portFile, logFile] = process.argv.slice(2);
const logStream = fs.createWriteStream(logFile, { flags: "a" });
const log = (kind, detail = "") =>
  logStream.write(`${kind}${detail === "" ? "" : " " + (typeof detail === "string" ? detail : JSON.stringify(detail))}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// WebView2's resource contexts by Playwright's resource types.
const CONTEXTS = { document: 1, stylesheet: 2, image: 3, media: 4, font: 5, script: 6, xhr: 7, fetch: 8, texttrack: 9,
  eventsource: 10, websocket: 11, manifest: 12, ping: 14, cspreport: 15 };
const FAILED = { browser: 0, renderer: 1, unresponsive: 2 };
const OPERATION_CANCELED = 14;
const CONNECTION_ABORTED = 9;

// Faults the test asks for: a delay in ms for each kind of answer, or -1
// for never.
const faults = { environment: 0, controller: 0, script: 0 };

let browser = null;
async function theBrowser() {
  if (!browser) {
    browser = chromium.launch({
      executablePath: process.env.ZARN_CHROMIUM || "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--no-first-run", "--disable-quic"],
    });
  }
  return browser;
}

const environments = new Set();
let latest = null;  // the view the test's commands go to: the last one made

// Runs in every document before anything else: WebView2's page side.
function pageSide() {
  const post = window.__standinPost;
  const report = window.__standinReport;
  const listeners = new Set();
  Object.defineProperty(window, "chrome", { value: window.chrome || {}, configurable: true });
  window.chrome.webview = Object.freeze({
    postMessage(value) { post(JSON.stringify(value)); },
    addEventListener(type, fn) { if (type === "message") listeners.add(fn); },
    removeEventListener(type, fn) { if (type === "message") listeners.delete(fn); },
  });
  document.addEventListener("securitypolicyviolation", (e) =>
    report("CSP", { directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample }));
}

class Environment {
  constructor(socket) {
    this.socket = socket;
    this.views = new Map();
    this.waiting = new Map();  // answers the DLL owes, by "type id"
    this.gone = false;
    environments.add(this);
    const lines = readline.createInterface({ input: socket });
    lines.on("line", (line) => this.receive(JSON.parse(line)));
    socket.on("close", () => this.end());
    socket.on("error", () => {});
  }
  send(message) {
    if (!this.gone) this.socket.write(JSON.stringify(message) + "\n");
  }
  ask(message, answerType, id) {
    return new Promise((resolve) => {
      this.waiting.set(`${answerType} ${id}`, resolve);
      this.send(message);
    });
  }
  end() {
    if (this.gone) return;
    this.gone = true;
    environments.delete(this);
    for (const resolve of this.waiting.values()) resolve(null);
    for (const view of this.views.values()) view.close();
  }
  async receive(m) {
    const key = `${m.t} ${m.req ?? m.nav ?? m.id}`;
    if (this.waiting.has(key)) {
      const resolve = this.waiting.get(key);
      this.waiting.delete(key);
      return resolve(m);
    }
    switch (m.t) {
      case "hello":
        log("ENVIRONMENT requested", { pid: m.pid });
        await answerLate("environment");
        await theBrowser();
        log("ENVIRONMENT created");
        return this.send({ t: "environment" });
      case "controller": {
        log("CONTROLLER requested", { view: m.view });
        const view = new View(this, m.view);
        this.views.set(m.view, view);
        await Promise.all([answerLate("controller"), view.open()]);
        latest = view;
        log("CONTROLLER created", { view: m.view });
        return this.send({ t: "controller", view: m.view });
      }
      case "violation":
        return log("VIOLATION", m.text);
      default: {
        const view = this.views.get(m.view);
        if (view) view.receive(m);
      }
    }
  }
}

async function answerLate(kind) {
  const delay = faults[kind];
  if (delay < 0) {
    log("WITHHELD", kind);
    await new Promise(() => {});
  }
  if (delay > 0) await sleep(delay);
}

class View {
  constructor(env, id) {
    this.env = env;
    this.id = id;
    this.closed = false;
    this.nextNav = 1;
    this.nextRequest = 1;
    this.nav = null;
    this.url = "about:blank";
    this.bounds = null;
    this.settings = { AreBrowserAcceleratorKeysEnabled: true };
    this.documentQueue = Promise.resolve();  // navigations, scripts, ExecuteScript: in order
    this.hung = false;
  }
  async open() {
    const b = await theBrowser();
    this.context = await b.newContext({ viewport: null });
    await this.context.exposeBinding("__standinPost", ({ frame }, json) => this.message(frame, json));
    await this.context.exposeBinding("__standinReport", (_, kind, detail) => log(kind, detail));
    await this.context.addInitScript(pageSide);
    await this.context.route("**/*", (route) => this.route(route));
    await this.attach(await this.ownPage());
  }
  async ownPage() {
    return this.context.newPage();
  }
  // A page of this view: the first, or the one a new renderer starts with.
  async attach(page) {
    this.page = page;
    this.cdp = await this.context.newCDPSession(page);
    page.on("console", (msg) => log("CONSOLE", msg.text()));
    page.on("pageerror", (error) => log("PAGEERROR", String(error)));
    page.on("load", () => {
      if (page !== this.page || !this.nav) return;
      this.url = page.url();
      log("LOADED", this.url);
      this.env.send({ t: "navCompleted", view: this.id, nav: this.nav, ok: true, uri: this.url });
    });
    // What waits on a renderer that crashed would wait for good.
    this.gone = new Promise((resolve) => page.on("crash", resolve));
    page.on("crash", () => this.crashed(page));
    if (this.bounds) await this.applyBounds();
  }
  async crashed(page) {
    if (page !== this.page || this.closed) return;
    log("CRASHED");
    // The new renderer's work starts afresh, not behind the dead one's.
    this.documentQueue = Promise.resolve();
    // WebView2 starts a new renderer with an error page; Reload brings the
    // page back.
    await this.attach(await this.ownPage());
    this.env.send({ t: "failed", view: this.id, kind: FAILED.renderer });
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    log("CLOSED", { view: this.id });
    if (latest === this) latest = null;
    this.context?.close().catch(() => {});
  }
  inOrder(fn) {
    this.documentQueue = this.documentQueue.then(fn).catch((e) => log("DRIVER-ERROR", String(e)));
    return this.documentQueue;
  }
  async applyBounds() {
    const { width, height, scale } = this.bounds;
    if (width < 1 || height < 1) return;
    await this.cdp.send("Emulation.setDeviceMetricsOverride", {
      width: Math.round(width / scale), height: Math.round(height / scale), deviceScaleFactor: scale, mobile: false,
    }).catch(() => {});
  }
  receive(m) {
    if (this.closed) return;
    switch (m.t) {
      case "script": {
        log("SCRIPT added", { id: m.id });
        const ack = () => this.env.send({ t: "script", view: this.id, id: m.id });
        if (faults.script < 0) return log("WITHHELD", "script");
        if (faults.script > 0) return void setTimeout(ack, faults.script);
        return ack();
      }
      case "activate":
        return this.inOrder(async () => {
          await this.context.addInitScript({ content: m.script });
          log("SCRIPT effective", { id: m.id });
        });
      case "navigate":
        log("NAVIGATE", m.uri);
        return this.inOrder(() => this.page.goto(m.uri, { waitUntil: "commit", timeout: 120000 }).catch(() => {}));
      case "reload":
        log("RELOAD", { hung: this.hung });
        return this.inOrder(() => {
          if (this.url === "about:blank") return;
          return this.page.goto(this.url, { waitUntil: "commit", timeout: 120000 }).catch(() => {});
        });
      case "exec":
        return this.inOrder(async () => {
          let result = "null";
          try {
            const gone = this.gone.then(() => { throw new Error("the renderer crashed"); });
            const r = await Promise.race([this.cdp.send("Runtime.evaluate", { expression: m.script, returnByValue: true }), gone]);
            if (!r.exceptionDetails && r.result.value !== undefined) result = JSON.stringify(r.result.value);
          } catch {}
          this.env.send({ t: "exec", view: this.id, id: m.id, result });
        });
      case "bounds":
        this.bounds = m;
        log("BOUNDS", { width: m.width, height: m.height, scale: m.scale });
        return void this.applyBounds();
      case "visible":
        return log("VISIBLE", m.on);
      case "focus":
        return log("FOCUS");
      case "background":
        return log("BACKGROUND", m.rgba);
      case "setting":
        this.settings[m.name] = m.value;
        return log("SETTING", { [m.name]: m.value });
      case "close":
        return this.close();
    }
  }
  // Every request of the view: a navigation of its page first asks the
  // program (NavigationStarting), then anything a filter takes is answered by
  // the program (WebResourceRequested); the rest finds no network.
  async route(route) {
    const request = route.request();
    let frame = null;
    try {
      frame = request.frame();
    } catch {}  // a new window's first request, before its frame exists
    if (!frame && request.isNavigationRequest() && !this.closed) return this.newWindow(route, request.url());
    const page = frame?.page();
    if (!page || page !== this.page || this.closed) return route.abort("aborted").catch(() => {});
    const uri = request.url();
    if (request.isNavigationRequest() && frame === page.mainFrame()) {
      const nav = this.nextNav++;
      const decision = await this.env.ask({ t: "navStarting", view: this.id, nav, uri, user: false,
        redirected: request.redirectedFrom() !== null }, "decide", nav);
      if (!decision || decision.cancel) {
        log("NAVIGATION cancelled", uri);
        await route.abort("aborted").catch(() => {});
        this.env.send({ t: "navCompleted", view: this.id, nav, ok: false, status: OPERATION_CANCELED });
        return;
      }
      log("NAVIGATION started", uri);
      this.nav = nav;
    }
    const req = this.nextRequest++;
    const answer = await this.env.ask({ t: "request", view: this.id, req, uri, method: request.method(),
      context: CONTEXTS[request.resourceType()] ?? 16 }, "respond", req);
    if (!answer || answer.status === undefined) {
      log("REQUEST unanswered", uri);
      await route.abort("connectionrefused").catch(() => {});
      if (request.isNavigationRequest() && this.nav)
        this.env.send({ t: "navCompleted", view: this.id, nav: this.nav, ok: false, status: CONNECTION_ABORTED });
      return;
    }
    const headers = {};
    for (const [name, value] of answer.headers) {
      const key = name.toLowerCase();
      headers[key] = key in headers ? `${headers[key]}, ${value}` : value;
    }
    log("SERVED", { uri, status: answer.status, csp: headers["content-security-policy"] ?? null });
    await route.fulfill({ status: answer.status, headers, body: Buffer.from(answer.body, "base64") }).catch(() => {});
  }
  async message(frame, json) {
    if (this.closed || frame.page() !== this.page) return;
    log("MESSAGE", { source: frame.url(), json: json.length > 200 ? json.slice(0, 200) + "…" : json });
    try {
      this.lastMessage = JSON.parse(json);
    } catch {}
    this.env.send({ t: "message", view: this.id, source: frame.url(), json });
  }
  // A window the page opens: the program decides; either way it gets no
  // page here (the test only needs to see the decision).
  async newWindow(route, uri) {
    const id = this.nextRequest++;
    const decision = await this.env.ask({ t: "newWindow", view: this.id, id, uri, user: true }, "newWindowDecided", id);
    log(!decision || decision.handled ? "NEWWINDOW refused" : "NEWWINDOW opened", uri);
    await route.abort("aborted").catch(() => {});
    for (const page of this.context.pages()) if (page !== this.page) await page.close().catch(() => {});
  }
  async hang(seconds) {
    log("HANG", { seconds });
    this.hung = true;
    const page = this.page;
    const busy = this.cdp.send("Runtime.evaluate", {
      expression: `{ const end = Date.now() + ${seconds * 1000}; while (Date.now() < end) {} }`,
    }).catch(() => {});
    // WebView2 raises it again every few seconds while the page stays hung.
    let over = false;
    busy.then(() => { over = true; });
    while (!over && page === this.page && !this.closed) {
      await sleep(1500);
      if (over) break;
      log("UNRESPONSIVE");
      this.env.send({ t: "failed", view: this.id, kind: FAILED.unresponsive });
    }
    this.hung = false;
    log("RESPONSIVE");
  }
}

// The browser process exits: every environment hears of it and ends.
async function exitBrowser() {
  const b = browser;
  browser = null;
  log("BROWSER exiting");
  for (const env of [...environments]) {
    env.send({ t: "failed", kind: FAILED.browser });
    env.end();
    env.socket.end();
  }
  if (b) await (await b).close().catch(() => {});
  log("BROWSER exited");
}

// Browser keys WebView2 handles itself unless they are turned off.
const ACCELERATORS = { F5: "reload", "Control+r": "reload", "Control+p": "print", "Control+f": "find" };

async function control(c) {
  const view = latest;
  const done = (detail = "") => log(`DONE ${c.tag ?? c.do ?? "fault"}`, detail);
  try {
    if (c.fault) {
      faults[c.fault] = c.delay;
      return done({ [c.fault]: c.delay });
    }
    if (c.do === "exitBrowser") return done(await exitBrowser());
    if (!view) return log(`DONE ${c.tag ?? c.do}`, "no view");
    const page = view.page;
    switch (c.do) {
      case "crash":
        view.cdp.send("Page.crash").catch(() => {});
        return done();
      case "hang":
        view.hang(c.seconds);
        return done();
      case "type":
        await page.keyboard.type(c.text, { delay: 10 });
        return done();
      case "press": {
        const action = ACCELERATORS[c.key];
        if (action && view.settings.AreBrowserAcceleratorKeysEnabled) {
          log("ACCELERATOR", { key: c.key, action });
          if (action === "reload") view.receive({ t: "reload" });
          return done();
        }
        await page.keyboard.press(c.key);
        return done();
      }
      case "click":
        await page.click(c.selector, { timeout: 60000 });
        return done();
      case "fill":
        await page.fill(c.selector, c.text, { timeout: 60000 });
        return done();
      case "eval": {
        const r = await view.cdp.send("Runtime.evaluate", { expression: c.expr, returnByValue: true, awaitPromise: true,
          userGesture: true });
        return done(r.exceptionDetails ? { error: r.exceptionDetails.text } : { value: r.result.value ?? null });
      }
      case "message": {
        // A call shaped as the page's last one (whatever else the bridge puts
        // in it), with the command given, sent as if from `source`.
        const value = { ...view.lastMessage, id: 900000 + (view.forged = (view.forged ?? 0) + 1), cmd: c.cmd, args: c.args };
        view.env.send({ t: "message", view: view.id, source: c.source, json: JSON.stringify(value) });
        return done();
      }
      case "screenshot":
        await page.screenshot({ path: c.path });
        return done();
      default:
        return done({ error: "unknown command" });
    }
  } catch (e) {
    return done({ error: String(e).split("\n")[0] });
  }
}

// Ended by the test: Playwright's own exit handler takes Chromium down.
process.on("SIGTERM", () => process.exit(0));

const server = net.createServer((socket) => new Environment(socket));
server.listen(0, "127.0.0.1", () => {
  fs.writeFileSync(portFile, String(server.address().port));
  log("LISTENING", server.address().port);
});
const commands = readline.createInterface({ input: process.stdin });
let chain = Promise.resolve();
commands.on("line", (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  chain = chain.then(() => control(c));
});
commands.on("close", async () => {
  await chain;
  if (browser) await (await browser).close().catch(() => {});
  process.exit(0);
});
