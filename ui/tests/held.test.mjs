// "state" payloads held while the panel is hidden: the page given only the
// ones the native side keeps ends with the same document as a page given
// every one, rows, their buttons and their order included.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { openPanel, useBrowser, stream, snapshotOf } from "./support/page.mjs";

useBrowser();

// Shared with the native side's test, which checks that these are what it
// holds. Each run: shown, payloads while the panel shows; then Stop is
// clicked on the rows of `stop`; hidden, payloads while it does not; held,
// what the native side keeps of them: the payload `of`, with its streams
// listed as `streams` when given. Payloads are short: each stream's fields
// and the snapshot's fields other than the defaults.
const RUNS = JSON.parse(readFileSync(new URL("./held-runs.json", import.meta.url), "utf8"));

function expand({ streams, ...fields }) {
  return snapshotOf(
    streams.map((s) => stream(s.stream, s)),
    fields,
  );
}

function heldOf(run) {
  return run.held.map(({ of, streams }) => {
    const whole = expand(run.hidden[of]);
    if (!streams) return whole;
    return { ...whole, streams: streams.map((id) => whole.streams.find((s) => s.stream === id)) };
  });
}

const CASES = RUNS.map((run) => ({
  name: run.name,
  shown: run.shown.map(expand),
  stop: run.stop,
  hidden: run.hidden.map(expand),
  held: heldOf(run),
}));

// The panel's document, with the buttons' states and its last window size.
async function documentAfter(c, hidden) {
  const p = await openPanel();
  await p.started();
  for (const payload of c.shown) await p.emit("state", payload);
  for (const id of c.stop) await p.page.click(`li[data-stream="${id}"] .stop`);
  await p.settled();
  for (const payload of hidden) await p.emit("state", payload);
  await p.settled();
  // A class list emptied again leaves class="", which shows as no class at all.
  const panel = (await p.page.$eval("#panel", (el) => el.outerHTML)).replaceAll(' class=""', "");
  const size = await p.fake(() => window.__fake.sizes.at(-1));
  return { panel, size, rows: await p.rows() };
}

for (const c of CASES) {
  test(`held state: ${c.name}`, async () => {
    const whole = await documentAfter(c, c.hidden);
    const held = await documentAfter(c, c.held);
    assert.deepEqual(held.rows, whole.rows);
    assert.equal(held.panel, whole.panel);
    assert.deepEqual(held.size, whole.size);
    if (c.held.length > 1) {
      // What the kept payloads are for: the last alone ends elsewhere.
      const last = await documentAfter(c, c.hidden.slice(-1));
      assert.notEqual(last.panel, whole.panel);
    }
  });
}
