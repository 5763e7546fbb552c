// Stream rows: their texts, their buttons, and that they are kept, not rebuilt.
import assert from "node:assert/strict";
import { panelTest, useBrowser, stream, snapshotOf } from "./support/page.mjs";

useBrowser();

const live = (bps) => stream(`live${bps}`, { name: `r${bps}`, upload_bps: bps });

// Rates go through formatRate on a live row.
const RATES = [
  [999499, "Live, uploading 999 kbit/s"],
  [999500, "Live, uploading 1000 kbit/s"],
  [999999, "Live, uploading 1000 kbit/s"],
  [1000000, "Live, uploading 1.0 Mbit/s"],
  [1250000, "Live, uploading 1.3 Mbit/s"],
  [1150000, "Live, uploading 1.1 Mbit/s"],
  [2500, "Live, uploading 3 kbit/s"],
  [1000000000, "Live, uploading 1000.0 Mbit/s"],
  [1, "Live, uploading 0 kbit/s"],
  [499, "Live, uploading 0 kbit/s"],
  [0, "Live"],
];

const PHASES = [
  [stream("q1", { phase: "Queued", queue_position: 3, queue_len: 12 }), "Network full, number 3 of 12 in line"],
  [stream("q2", { phase: "Queued", queue_position: 4, queue_len: null }), "Network full, number 4 in line"],
  [stream("q3", { phase: "Queued", queue_position: null, queue_len: 9 }), "Network full, waiting in line"],
  [stream("q4", { phase: "Queued" }), "Network full, waiting in line"],
  [stream("rc", { phase: "Reconnecting" }), "Channel reconnecting"],
  [stream("of", { phase: "Offline" }), "Channel offline"],
  [stream("jn", { phase: "Joining" }), "Connecting to other viewers"],
  [stream("nw", { phase: "SomethingNew", upload_bps: 2000000 }), "Live, uploading 2.0 Mbit/s"],
];

panelTest("row status lines: rates and phases", async (p) => {
  await p.started();
  const streams = [...RATES.map(([bps]) => live(bps)), ...PHASES.map(([s]) => s)];
  await p.emit("state", snapshotOf(streams));
  const rows = await p.rows();
  const expected = [...RATES.map(([, text]) => text), ...PHASES.map(([, text]) => text)];
  assert.deepEqual(
    rows.map((r) => r.status),
    expected,
  );
  assert.deepEqual(
    rows.map((r) => r.phase),
    streams.map((s) => s.phase),
  );
});

panelTest("row names: given, missing, empty, and markup shown as text", async (p) => {
  await p.started();
  await p.emit(
    "state",
    snapshotOf([
      stream("0123456789abcdef", { name: "Channel One" }),
      stream("fedcba9876543210"),
      stream("aa55", { name: "" }),
      stream("html", { name: "<img src=x><b>bold</b>" }),
    ]),
  );
  assert.deepEqual(
    (await p.rows()).map((r) => r.name),
    ["Channel One", "Stream fedcba", "", "<img src=x><b>bold</b>"],
  );
  assert.equal(await p.page.$$eval("#streams img, #streams b", (found) => found.length), 0);
  assert.equal(await p.hidden("#hint"), true);
});

panelTest("rows keep their place and buttons across snapshots; a new stream goes last", { answers: { stop: { hold: true } } }, async (p) => {
  await p.started();
  assert.equal(await p.hidden("#hint"), false);
  await p.emit("state", snapshotOf([stream("a"), stream("b")]));
  await p.page.$$eval("#streams > li", (rows) => rows.forEach((r, i) => (r.marker = `made ${i}`)));
  await p.page.click('li[data-stream="a"] .stop');
  assert.deepEqual(await p.callsOf("stop"), [{ stream: "a" }]);

  // The engine lists streams in its own order; rows stay where they are.
  await p.emit("state", snapshotOf([stream("c"), stream("b"), stream("a", { phase: "Offline" })]));
  let rows = await p.rows();
  assert.deepEqual(rows.map((r) => r.id), ["a", "b", "c"]);
  assert.deepEqual(
    await p.page.$$eval("#streams > li", (els) => els.map((r) => r.marker)),
    ["made 0", "made 1", undefined],
  );
  assert.equal(rows[0].stop, false, "a clicked Stop stays disabled");
  assert.equal(rows[0].status, "Channel offline");

  // Rows that arrive together are added in snapshot order.
  await p.emit("state", snapshotOf([stream("b"), stream("e"), stream("d")]));
  assert.deepEqual((await p.rows()).map((r) => r.id), ["b", "e", "d"]);

  // A stream that leaves and comes back gets a fresh row at the end.
  await p.emit("state", snapshotOf([stream("a"), stream("b"), stream("d"), stream("e")]));
  rows = await p.rows();
  assert.deepEqual(rows.map((r) => r.id), ["b", "e", "d", "a"]);
  assert.equal(rows[3].stop, true);

  await p.emit("state", snapshotOf([]));
  assert.deepEqual(await p.rows(), []);
  assert.equal(await p.hidden("#hint"), false);
});

panelTest("a failed stop shows its error and leaves Stop disabled on the remaining row", {
  answers: { stop: { error: "no such stream" } },
}, async (p) => {
  await p.started();
  await p.emit("state", snapshotOf([stream("a")]));
  await p.page.click('li[data-stream="a"] .stop');
  await p.settled();
  assert.deepEqual(await p.message(), { text: "no such stream", error: true });
  await p.emit("state", snapshotOf([stream("a", { upload_bps: 5000 })]));
  const [row] = await p.rows();
  assert.equal(row.stop, false);
  assert.equal(row.status, "Live, uploading 5 kbit/s");
});

panelTest("Open in VLC waits for the stream to join; Copy link never does; both read the current URL", async (p) => {
  await p.started();
  const phases = [
    ["Joining", false],
    ["Queued", false],
    ["Live", true],
    ["Queued", false],
    ["Reconnecting", true],
    ["Offline", true],
  ];
  for (const [phase, open] of phases) {
    await p.emit("state", snapshotOf([stream("a", { phase, url: `http://127.0.0.1:9000/${phase}` })]));
    const [row] = await p.rows();
    assert.equal(row.open, open, phase);
    assert.equal(await p.disabled('li[data-stream="a"] .copy'), false, phase);
  }
  await p.page.click('li[data-stream="a"] .open');
  await p.page.click('li[data-stream="a"] .copy');
  await p.settled();
  assert.deepEqual(await p.callsOf("open_player"), [{ url: "http://127.0.0.1:9000/Offline" }]);
  assert.deepEqual(await p.callsOf("copy_link"), [{ url: "http://127.0.0.1:9000/Offline" }]);

  // Without a URL the buttons do nothing.
  await p.emit("state", snapshotOf([stream("a", { url: "" })]));
  await p.page.click('li[data-stream="a"] .open');
  await p.page.click('li[data-stream="a"] .copy');
  await p.settled();
  assert.equal((await p.callsOf("open_player")).length, 1);
  assert.equal((await p.callsOf("copy_link")).length, 1);
});

panelTest("Copy link reads Copied for 1500 ms after the last successful copy", async (p) => {
  await p.started();
  await p.emit("state", snapshotOf([stream("a"), stream("b")]));
  const label = async (id) => (await p.rows()).find((r) => r.id === id).copy;
  await p.page.click('li[data-stream="a"] .copy');
  await p.settled();
  assert.equal(await label("a"), "Copied");
  assert.equal(await label("b"), "Copy link");
  await p.page.clock.runFor(1000);
  await p.page.click('li[data-stream="a"] .copy');
  await p.settled();
  await p.page.clock.runFor(1499);
  assert.equal(await label("a"), "Copied", "the second copy restarted the 1500 ms");
  await p.page.clock.runFor(1);
  assert.equal(await label("a"), "Copy link");

  await p.set("copy_link", { error: "clipboard unavailable" });
  await p.page.click('li[data-stream="b"] .copy');
  await p.settled();
  assert.equal(await label("b"), "Copy link");
  assert.deepEqual(await p.message(), { text: "clipboard unavailable", error: true });
});
