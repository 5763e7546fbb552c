// The upload limit box: how its text is read, shown, saved and reverted.
import assert from "node:assert/strict";
import { panelTest, useBrowser } from "./support/page.mjs";

useBrowser();

const LIMIT_TEXT = "Enter a limit from 0.5 to 1000 Mbit/s.";
const MALFORMED = Symbol("malformed");

// Box text → the "limit" sent, or MALFORMED (no call, the limit text shown).
const SPEEDS = [
  ["", null],
  ["   ", null],
  [" 2.5\t", 2500000],
  ["0,5", 500000],
  ["2,5", 2500000],
  ["1,000", 1000000],
  ["1,000,000", MALFORMED],
  [".5", 500000],
  ["5.", 5000000],
  ["1000", 1000000000],
  ["1000.0", 1000000000],
  ["1000.1", 1000100000],
  ["0", 0],
  ["0.0000025", 3],
  // Past 64 bits, and past 1e21, which JSON writes with an exponent: still a
  // number, for the command's range check.
  ["100000000000000", 1e20],
  ["1000000000000000", 1e21],
  ["1e3", MALFORMED],
  ["-1", MALFORMED],
  ["+1", MALFORMED],
  ["1 000", MALFORMED],
  [".", MALFORMED],
  ["1..2", MALFORMED],
  ["٣", MALFORMED],
  ["9".repeat(400), MALFORMED],
];

panelTest("the limit box's text, saved with Enter", async (p) => {
  await p.started();
  // One round trip for the whole table: set the text as typing does, then Enter.
  const outcomes = await p.page.evaluate(async (texts) => {
    const box = document.getElementById("limit");
    const results = [];
    for (const text of texts) {
      const before = window.__fake.callsOf("set_sharing_limit").length;
      box.value = text;
      box.dispatchEvent(new InputEvent("input", { bubbles: true }));
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      await new Promise((r) => queueMicrotask(r));
      await new Promise((r) => queueMicrotask(r));
      const message = document.getElementById("message");
      results.push({
        calls: window.__fake.callsOf("set_sharing_limit").slice(before),
        message: message.hidden ? null : { text: message.textContent, error: message.classList.contains("error") },
      });
    }
    return results;
  }, SPEEDS.map(([text]) => text));
  SPEEDS.forEach(([text, expected], i) => {
    const label = JSON.stringify(text);
    if (expected === MALFORMED) {
      assert.deepEqual(outcomes[i], { calls: [], message: { text: LIMIT_TEXT, error: true } }, label);
    } else {
      assert.deepEqual(outcomes[i], { calls: [{ limit: expected }], message: null }, label);
    }
  });
});

const LOADED = [
  [null, ""],
  [2500000, "2.5"],
  [1000000000, "1000"],
  [500000, "0.5"],
];
for (const [limit, shown] of LOADED) {
  panelTest(`a saved limit of ${limit} shows as "${shown}"`, { answers: { sharing_limit: { value: limit } } }, async (p) => {
    await p.started();
    assert.equal(await p.page.inputValue("#limit"), shown);
    assert.equal(await p.page.getAttribute("#limit", "placeholder"), "Automatic");
    // Enter on the loaded text saves the same value back.
    await p.page.press("#limit", "Enter");
    await p.settled();
    assert.deepEqual(await p.callsOf("set_sharing_limit"), [{ limit }]);
  });
}

panelTest("typing saves 600 ms after the last input; Enter saves at once, also unchanged text", async (p) => {
  await p.started();
  await p.page.type("#limit", "3");
  await p.page.clock.runFor(400);
  await p.page.type("#limit", "0");
  await p.page.clock.runFor(599);
  assert.deepEqual(await p.callsOf("set_sharing_limit"), [], "the second input restarted the wait");
  await p.page.clock.runFor(1);
  await p.settled();
  assert.deepEqual(await p.callsOf("set_sharing_limit"), [{ limit: 30000000 }]);

  await p.page.type("#limit", "0");
  await p.page.press("#limit", "Enter");
  await p.page.press("#limit", "Enter");
  await p.page.clock.runFor(1000);
  await p.settled();
  assert.deepEqual((await p.callsOf("set_sharing_limit")).slice(1), [{ limit: 300000000 }, { limit: 300000000 }]);
});

panelTest("blur with an error and unsaved text restores the last saved text", {
  answers: { sharing_limit: { value: 2500000 }, set_sharing_limit: [{ value: null }, { error: "Couldn't save the limit: disk full" }] },
}, async (p) => {
  await p.started();
  // A successful save, typed with a comma, becomes the text to return to.
  await p.page.fill("#limit", "3,5");
  await p.page.press("#limit", "Enter");
  await p.settled();

  await p.page.fill("#limit", "abc");
  await p.page.press("#limit", "Enter");
  assert.deepEqual(await p.message(), { text: LIMIT_TEXT, error: true });
  await p.page.type("#limit", "d");
  await p.page.focus("#ticket");
  assert.equal(await p.page.inputValue("#limit"), "3,5");
  assert.equal(await p.message(), null);
  await p.page.clock.runFor(1000);
  await p.settled();
  assert.equal((await p.callsOf("set_sharing_limit")).length, 1, "the pending save was cancelled");

  // A save the command refused leaves the saved text as it was.
  await p.page.fill("#limit", "7");
  await p.page.press("#limit", "Enter");
  await p.settled();
  assert.deepEqual(await p.message(), { text: "Couldn't save the limit: disk full", error: true });
  await p.page.focus("#ticket");
  assert.equal(await p.page.inputValue("#limit"), "3,5");
});

panelTest("blur without an error, or with the saved text, changes nothing and a pending save still runs", {
  answers: { open_diagnostics: { error: "Couldn't open the folder: busy" } },
}, async (p) => {
  await p.started();
  await p.page.fill("#limit", "4");
  await p.page.focus("#ticket");
  await p.page.clock.runFor(600);
  await p.settled();
  assert.deepEqual(await p.callsOf("set_sharing_limit"), [{ limit: 4000000 }]);

  // Any error counts, but only unsaved text is reverted.
  await p.page.click("#diagnostics");
  await p.settled();
  await p.page.focus("#limit");
  await p.page.focus("#ticket");
  assert.equal(await p.page.inputValue("#limit"), "4");
  assert.deepEqual(await p.message(), { text: "Couldn't open the folder: busy", error: true });
});
