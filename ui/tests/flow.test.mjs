// The disclosure, playing tickets (typed and from links), the message line and
// the footer's commands.
import assert from "node:assert/strict";
import { panelTest, useBrowser, READY, snapshotOf } from "./support/page.mjs";

useBrowser();

const STARTING = { daemon: { state: "Starting" }, streams: [], notice: null };
const FAILED_TEXT = "Zarn's background engine couldn't start. Quit Zarn and open it again.";
const focused = (p) => p.page.evaluate(() => document.activeElement?.id);

panelTest("Continue accepts the disclosure and plays the link ticket that waited, the latest one", {
  answers: {
    disclosure_seen: { value: false },
    take_ticket: [{ value: null }, { value: "zarn1first" }, { value: "zarn1second" }],
  },
}, async (p) => {
  await p.started();
  await p.settled();
  assert.equal(await p.hidden("#disclosure"), false);
  assert.equal(await p.hidden("#watch"), true);
  for (const n of [2, 3]) {
    await p.emit("ticket", null);
    await p.waitCalls("take_ticket", n);
  }
  await p.settled();
  assert.deepEqual(await p.callsOf("play"), []);

  await p.page.click("#accept");
  await p.waitCalls("play");
  assert.deepEqual(await p.callsOf("accept_disclosure"), [{}]);
  assert.deepEqual(await p.callsOf("play"), [{ ticket: "zarn1second" }]);
  assert.equal(await p.hidden("#disclosure"), true);
  assert.equal(await p.hidden("#watch"), false);
  assert.equal(await focused(p), "ticket");
});

for (const waiting of [false, true]) {
  panelTest(`a failed accept_disclosure still opens the watch view${waiting ? " and plays the waiting ticket" : ", with its error"}`, {
    answers: {
      disclosure_seen: { value: false },
      accept_disclosure: { error: "Permission denied (os error 13)" },
      take_ticket: [{ value: null }, { value: "zarn1waiting" }],
    },
  }, async (p) => {
    await p.started();
    if (waiting) {
      await p.emit("ticket", null);
      await p.waitCalls("take_ticket", 2);
    }
    await p.page.click("#accept");
    await p.settled();
    assert.equal(await p.hidden("#watch"), false);
    if (waiting) {
      await p.waitCalls("play");
      assert.deepEqual(await p.callsOf("play"), [{ ticket: "zarn1waiting" }]);
    } else {
      assert.deepEqual(await p.message(), { text: "Permission denied (os error 13)", error: true });
    }
  });
}

panelTest("after acceptance a link ticket plays at once, even while the engine starts, and empties the box", {
  answers: { snapshot: { value: STARTING }, take_ticket: [{ value: null }, { value: "zarn1link" }], play: { hold: true } },
}, async (p) => {
  await p.started();
  await p.page.fill("#ticket", "typed but not sent");
  assert.equal(await p.disabled("#watch-button"), true, "Watch waits for a ready engine");
  await p.emit("ticket", null);
  await p.waitHeld("play");
  assert.deepEqual(await p.callsOf("play"), [{ ticket: "zarn1link" }]);
  assert.equal(await p.text("#watch-button"), "Starting…");
  await p.settle("play", { value: null });
  await p.settled();
  assert.equal(await p.page.inputValue("#ticket"), "");
  assert.equal(await p.text("#watch-button"), "Watch");
});

panelTest("the Watch button plays the trimmed ticket when the engine is ready and nothing plays", {
  answers: { play: { hold: true } },
}, async (p) => {
  await p.started();
  const watchEnabled = async () => !(await p.disabled("#watch-button"));
  assert.equal(await watchEnabled(), false, "empty box");
  await p.page.fill("#ticket", " \t\u00a0\u2003 ");
  assert.equal(await watchEnabled(), false, "only white space");
  await p.page.fill("#ticket", "  zarn1abc  ");
  assert.equal(await watchEnabled(), true);
  await p.emit("state", STARTING);
  assert.equal(await watchEnabled(), false, "engine starting");
  await p.emit("state", READY);

  await p.page.press("#ticket", "Enter");
  await p.waitHeld("play");
  assert.deepEqual(await p.callsOf("play"), [{ ticket: "zarn1abc" }]);
  assert.equal(await watchEnabled(), false, "a play in flight");
  assert.equal(await p.text("#watch-button"), "Starting…");
  await p.page.press("#ticket", "Enter");
  assert.equal((await p.callsOf("play")).length, 1);

  await p.settle("play", { error: "That doesn't look like a Zarn ticket." });
  await p.settled();
  assert.equal(await p.page.inputValue("#ticket"), "  zarn1abc  ", "a failed play keeps the text");
  assert.deepEqual(await p.message(), { text: "That doesn't look like a Zarn ticket.", error: true });
  assert.equal(await p.text("#watch-button"), "Watch");

  await p.page.type("#ticket", "d");
  assert.equal(await p.message(), null, "typing clears the error");

  await p.page.click("#watch-button");
  await p.waitHeld("play");
  assert.deepEqual((await p.callsOf("play"))[1], { ticket: "zarn1abc  d" });
  await p.settle("play", { value: null });
  await p.settled();
  assert.equal(await p.page.inputValue("#ticket"), "");
  assert.equal(await p.message(), null);
  // The page did not reload on submission.
  assert.equal((await p.callsOf("disclosure_seen")).length, 1);
});

// Each row: the snapshot, whether a command has failed, and what the line shows.
const PRECEDENCE = [
  { daemon: { state: "Ready" }, notice: null, failed: false, shows: null },
  { daemon: { state: "Ready" }, notice: "This channel isn't live right now.", failed: false, shows: ["This channel isn't live right now.", false] },
  { daemon: { state: "Ready" }, notice: "This channel isn't live right now.", failed: true, shows: ["Couldn't open the folder: busy", true] },
  { daemon: { state: "Starting" }, notice: "notice", failed: true, shows: ["Starting…", false] },
  { daemon: { state: "Failed", message: "connecting to the daemon: refused" }, notice: "notice", failed: true, shows: [FAILED_TEXT, true] },
  { daemon: { state: "Failed", message: "x" }, notice: null, failed: false, shows: [FAILED_TEXT, true] },
];

for (const c of PRECEDENCE) {
  const what = `${c.daemon.state}, notice ${c.notice !== null}, error ${c.failed}`;
  panelTest(`message line: ${what}`, {
    answers: { open_diagnostics: { error: "Couldn't open the folder: busy" } },
  }, async (p) => {
    await p.started();
    if (c.failed) {
      await p.page.click("#diagnostics");
      await p.settled();
    }
    await p.emit("state", { daemon: c.daemon, streams: [], notice: c.notice });
    const shown = await p.message();
    assert.deepEqual(shown, c.shows && { text: c.shows[0], error: c.shows[1] });
    if (c.daemon.state === "Failed") {
      assert.equal(await p.disabled("#watch-button"), true);
    }
    if (c.failed) {
      // Kept, not discarded: the error shows again once the engine is ready.
      await p.emit("state", { daemon: { state: "Ready" }, streams: [], notice: c.notice });
      assert.deepEqual(await p.message(), { text: "Couldn't open the folder: busy", error: true });
    }
  });
}

panelTest("a later command clears an earlier failure; the footer's commands go through run", {
  platform: "Linux x86_64",
  answers: { open_diagnostics: [{ error: "Couldn't open the folder: busy" }, { value: null }], quit: { error: "refused" } },
}, async (p) => {
  await p.started();
  await p.emit("state", snapshotOf([], { notice: "Stream stopped because no player was using it." }));
  await p.page.click("#diagnostics");
  await p.settled();
  assert.deepEqual(await p.message(), { text: "Couldn't open the folder: busy", error: true });
  await p.page.click("#diagnostics");
  await p.settled();
  assert.deepEqual(await p.message(), { text: "Stream stopped because no player was using it.", error: false });
  await p.page.click("#quit");
  await p.settled();
  assert.deepEqual(await p.callsOf("quit"), [{}]);
  assert.deepEqual(await p.message(), { text: "refused", error: true });
});

panelTest("the window gaining focus puts the focus in the ticket box once accepted", async (p) => {
  await p.started();
  await p.page.focus("#limit");
  await p.page.evaluate(() => window.dispatchEvent(new FocusEvent("focus")));
  assert.equal(await focused(p), "ticket");
});
