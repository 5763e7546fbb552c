// The document's structure, the style's rules that carry behaviour, and
// screenshots of the three views in both colour schemes (ui/tests/artifacts/).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { panelTest, useBrowser, stream, snapshotOf, servedRequests } from "./support/page.mjs";
import { uiDir } from "./support/server.mjs";

useBrowser();

const ARTIFACTS = path.join(uiDir, "tests", "artifacts");
mkdirSync(ARTIFACTS, { recursive: true });

const LONG_NAME = "Averyveryverylongchannelnamewithoutanyspacesthatmustwrapinsidethepanel0123456789";
const THREE_ROWS = snapshotOf([
  stream("1a2b3c4d5e6f", { name: LONG_NAME, phase: "Live", upload_bps: 2350000 }),
  stream("2b3c4d5e6f7a", { name: "Evening news", phase: "Queued", queue_position: 3, queue_len: 12 }),
  stream("3c4d5e6f7a8b", { phase: "Offline" }),
]);

const VIEWS = [
  { name: "disclosure", answers: { disclosure_seen: { value: false } } },
  { name: "watch-empty", answers: {} },
  { name: "watch-rows", answers: { snapshot: { value: THREE_ROWS }, update_available: { value: "0.2.0" } } },
];

for (const colorScheme of ["light", "dark"]) {
  for (const view of VIEWS) {
    panelTest(`${view.name} in the ${colorScheme} scheme fits 320 px`, { colorScheme, answers: view.answers }, async (p) => {
      assert.equal(LONG_NAME.length, 80);
      await p.started();
      await p.settled();
      // Size the viewport the way the native side sizes the window.
      const [width, height] = await p.fake(() => window.__fake.sizes.at(-1));
      assert.equal(width, 320);
      await p.page.setViewportSize({ width, height });
      const overflowing = await p.page.evaluate(() =>
        [...document.querySelectorAll("body *")]
          .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > 320.5)
          .map((e) => e.id || e.className || e.tagName),
      );
      assert.deepEqual(overflowing, []);
      assert.ok((await p.page.evaluate(() => document.documentElement.scrollWidth)) <= 320);
      assert.ok((await p.page.evaluate(() => document.documentElement.scrollHeight)) <= height, "nothing below the window");
      await p.page.screenshot({ path: path.join(ARTIFACTS, `${colorScheme}-${view.name}.png`) });
    });
  }
}

panelTest("the document: head order, the template outside the panel, no policy element", async (p) => {
  const head = await p.page.$$eval("head > *", (els) =>
    els.map((e) => [e.tagName, e.getAttribute("charset") || e.getAttribute("name") || e.getAttribute("href") || e.getAttribute("src") || e.textContent]),
  );
  assert.deepEqual(head, [
    ["META", "utf-8"],
    ["META", "color-scheme"],
    ["TITLE", "Zarn"],
    ["LINK", "style.css"],
    ["SCRIPT", "app.js"],
  ]);
  assert.equal(await p.page.$eval("script", (s) => s.defer), true);
  assert.equal(await p.page.$eval("html", (h) => h.lang), "en");
  assert.equal(await p.page.$eval("#stream-row", (t) => t.closest("#panel") === null && t.tagName === "TEMPLATE"), true);
  assert.equal(await p.page.$eval("#streams", (l) => l.childNodes.length), 0);
  assert.equal(await p.page.$$eval("meta[http-equiv], [style], script:not([src])", (found) => found.length), 0);
  await p.started();
  assert.deepEqual(
    servedRequests().filter((r) => r !== "/favicon.ico").slice(-3).sort(),
    ["/app.js", "/index.html", "/style.css"],
  );
});

panelTest("style rules the behaviour relies on", { answers: { snapshot: { value: THREE_ROWS } } }, async (p) => {
  await p.started();
  const css = (selector, property, pseudo = null) =>
    p.page.$eval(selector, (e, [prop, ps]) => getComputedStyle(e, ps).getPropertyValue(prop), [property, pseudo]);

  // Hidden flex containers take no room; neither does the empty list.
  assert.equal(await p.hidden("#update"), true);
  assert.equal(await css("#update", "display"), "none");
  await p.emit("state", snapshotOf([]));
  assert.equal(await css("#streams", "display"), "none");
  await p.emit("state", THREE_ROWS);

  // Only a live row has a green dot.
  const dots = await p.page.$$eval("#streams > li", (rows) =>
    rows.map((r) => getComputedStyle(r.querySelector(".stream-status"), "::before").backgroundColor),
  );
  for (const phase of ["Joining", "Reconnecting"]) {
    await p.emit("state", snapshotOf([...THREE_ROWS.streams, stream("zz", { phase })]));
    const dot = await p.page.$eval('li[data-stream="zz"] .stream-status', (s) => getComputedStyle(s, "::before").backgroundColor);
    assert.equal(dot, dots[1], phase);
  }
  assert.equal(dots[0], "oklch(0.62 0.17 150)");
  assert.deepEqual(dots.slice(1), ["oklch(0.72 0.16 75)", "oklch(0.72 0.16 75)"]);

  // Copy link → Copied moves nothing.
  const box = (selector) => p.page.$eval(selector, (e) => JSON.stringify(e.getBoundingClientRect()));
  const row = 'li[data-stream="1a2b3c4d5e6f"]';
  const before = [await box(`${row} .stop`), await box(row)];
  await p.page.click(`${row} .copy`);
  await p.settled();
  assert.equal(await p.text(`${row} .copy`), "Copied");
  assert.deepEqual([await box(`${row} .stop`), await box(row)], before);

  // Transitions run unless reduced motion is asked for.
  assert.equal(await css(".copy", "transition-duration"), "0.15s");
  await p.page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal(await css(".copy", "transition-duration"), "0s");
  assert.equal(await css(".stream-status", "transition-duration", "::before"), "0s");

  // The script sets no inline style.
  assert.equal(await p.page.$$eval("[style]", (found) => found.length), 0);
});

for (const [colorScheme, danger] of [["light", "oklch(0.55 0.2 27)"], ["dark", "oklch(0.75 0.15 27)"]]) {
  panelTest(`an error in the ${colorScheme} scheme is drawn in ${danger}`, {
    colorScheme,
    answers: { open_diagnostics: { error: "Couldn't open the folder: busy" } },
  }, async (p) => {
    await p.started();
    await p.page.click("#diagnostics");
    await p.settled();
    assert.equal(await p.page.$eval("#message", (m) => getComputedStyle(m).color), danger);
    await p.page.setViewportSize({ width: 320, height: (await p.fake(() => window.__fake.sizes.at(-1)))[1] });
    await p.page.screenshot({ path: path.join(ARTIFACTS, `${colorScheme}-error.png`) });
  });
}
