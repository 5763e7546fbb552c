// "state" payloads held while the panel is hidden: the page given only the
// ones the native side keeps ends with the same document as a page given
// every one, rows, their buttons and their order included.
import assert from "node:assert/strict";
import { test } from "node:test";
import { openPanel, useBrowser, stream, snapshotOf } from "./support/page.mjs";

useBrowser();

const starting = { daemon: { state: "Starting" } };
const failed = { daemon: { state: "Failed", message: "gone" } };

// shown: payloads while the panel shows; then Stop is clicked on the rows of
// `stop`; hidden: payloads while it does not; held: the indices of `hidden`
// that are kept for it (payloads that list the same streams as the next one
// are merged into it; everything before an empty list goes).
const CASES = [
  {
    name: "rates, phases, the notice and the engine's state change; the streams stay",
    shown: [snapshotOf([stream("a"), stream("b")])],
    stop: ["a"],
    hidden: [
      snapshotOf([stream("a", { phase: "Joining" }), stream("b", { upload_bps: 1000 })]),
      snapshotOf([stream("a", { upload_bps: 2000 }), stream("b", { phase: "Offline" })], { notice: "n" }),
      snapshotOf([stream("a"), stream("b")], failed),
      snapshotOf([stream("a", { upload_bps: 3000 }), stream("b", { phase: "Queued", queue_position: 1 })]),
    ],
    held: [3],
  },
  {
    name: "the engine is lost and the next one lists the same stream",
    shown: [snapshotOf([stream("a")])],
    stop: ["a"],
    hidden: [
      snapshotOf([], starting),
      snapshotOf([], failed),
      snapshotOf([], starting),
      snapshotOf([]),
      snapshotOf([stream("a", { phase: "Joining" })]),
      snapshotOf([stream("a", { upload_bps: 5000 })]),
    ],
    held: [3, 5],
  },
  {
    name: "a stream goes and comes back while another stays",
    shown: [snapshotOf([stream("a"), stream("b")])],
    stop: ["a"],
    hidden: [
      snapshotOf([stream("b")], { notice: "Stream stopped because no player was using it." }),
      snapshotOf([stream("a", { phase: "Joining" }), stream("b")]),
      snapshotOf([stream("a"), stream("b")]),
    ],
    held: [0, 2],
  },
  {
    name: "streams are added one after the other",
    shown: [snapshotOf([])],
    stop: [],
    hidden: [
      snapshotOf([stream("b")]),
      snapshotOf([stream("a", { phase: "Joining" }), stream("b")]),
      snapshotOf([stream("a"), stream("b", { upload_bps: 1000 })]),
    ],
    held: [0, 2],
  },
];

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
    const held = await documentAfter(c, c.held.map((i) => c.hidden[i]));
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
