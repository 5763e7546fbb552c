// Loading the page: the order of start's steps, a failure at any step, the
// platform switches and a page without the native side.
import assert from "node:assert/strict";
import { panelTest, useBrowser, until, READY } from "./support/page.mjs";

useBrowser();

// Each subscription stands before the question that fetches what it missed.
const STEPS = [
  ["listen state", undefined],
  ["listen ticket", undefined],
  ["disclosure_seen", true],
  ["sharing_limit", 2500000],
  ["listen update", undefined],
  ["listen update-status", undefined],
  ["update_available", null],
  ["snapshot", READY],
  ["take_ticket", null],
];
const HOLD_ALL = Object.fromEntries(STEPS.map(([key]) => [key, { hold: true }]));

panelTest("start takes its steps in order, each after the one before has answered", { answers: HOLD_ALL }, async (p) => {
  for (let i = 0; i < STEPS.length; i++) {
    const [key, value] = STEPS[i];
    await p.waitHeld(key);
    assert.deepEqual(await p.log(), STEPS.slice(0, i + 1).map(([k]) => k));
    if (key === "snapshot") {
      // Nothing has rendered yet: both views stay hidden until the snapshot is in.
      assert.equal(await p.hidden("#disclosure"), true);
      assert.equal(await p.hidden("#watch"), true);
    }
    await p.settle(key, { value });
  }
  await p.settled();
  assert.equal(await p.hidden("#watch"), false);
  assert.equal(await p.page.inputValue("#limit"), "2.5");
  // The questions carry no arguments.
  assert.deepEqual(await p.callsOf("disclosure_seen"), [{}]);
});

for (let failing = 0; failing < STEPS.length - 1; failing++) {
  const [key] = STEPS[failing];
  panelTest(`start ends quietly when "${key}" fails`, { answers: { [key]: { error: "bridge refused" } } }, async (p) => {
    await until(p.page, (k) => window.__fake.log.includes(k), key, key);
    await p.settled();
    await p.page.waitForTimeout(50);
    assert.deepEqual(await p.log(), STEPS.slice(0, failing + 1).map(([k]) => k));
    assert.equal(await p.hidden("#disclosure"), true);
    assert.equal(await p.hidden("#watch"), true);
    if (failing > 0) {
      // The "state" subscription stays: the next snapshot shows what was set so far.
      await p.emit("state", READY);
      assert.equal(await p.hidden(failing > 2 ? "#watch" : "#disclosure"), false);
      assert.equal(await p.message(), null);
    }
  });
}

const PLATFORMS = [
  { platform: "Linux x86_64", vibrant: false, quit: true },
  { platform: "Win32", vibrant: false, quit: false },
  { platform: "MacIntel", vibrant: true, quit: false },
];
for (const c of PLATFORMS) {
  panelTest(`platform ${c.platform}: vibrant ${c.vibrant}, Quit shown ${c.quit}`, { platform: c.platform }, async (p) => {
    await p.started();
    assert.equal(await p.page.$eval("html", (e) => e.classList.contains("vibrant")), c.vibrant);
    assert.equal(await p.hidden("#quit"), !c.quit);
    const background = await p.page.$eval("body", (e) => getComputedStyle(e).backgroundColor);
    assert.equal(background === "rgba(0, 0, 0, 0)", c.vibrant, `body background ${background}`);
  });
}

panelTest("without the bridge the page stays as loaded", { noBridge: true, platform: "Linux x86_64" }, async (p) => {
  await p.page.click("#diagnostics");
  await p.page.waitForTimeout(50);
  for (const id of ["#disclosure", "#watch", "#message", "#update", "#quit"]) {
    assert.equal(await p.hidden(id), true, id);
  }
  assert.equal(await p.disabled("#watch-button"), true);
});

panelTest("a ticket that arrives while disclosure_seen is asked plays once the answer says accepted", {
  answers: { disclosure_seen: { hold: true }, take_ticket: [{ value: "zarn1early" }, { value: null }] },
}, async (p) => {
  await p.waitHeld("disclosure_seen");
  await p.emit("ticket", null);
  await p.waitCalls("take_ticket");
  await p.settled();
  assert.deepEqual(await p.callsOf("play"), []);
  await p.settle("disclosure_seen", { value: true });
  await p.waitCalls("play");
  assert.deepEqual(await p.callsOf("play"), [{ ticket: "zarn1early" }]);
});

panelTest("a ticket that arrives while disclosure_seen is asked waits when the disclosure was never accepted", {
  answers: { disclosure_seen: { hold: true }, take_ticket: [{ value: "zarn1early" }, { value: null }] },
}, async (p) => {
  await p.waitHeld("disclosure_seen");
  await p.emit("ticket", null);
  await p.waitCalls("take_ticket");
  await p.settle("disclosure_seen", { value: false });
  await p.started();
  await p.waitCalls("take_ticket", 2);
  await p.settled();
  assert.deepEqual(await p.callsOf("play"), []);
  assert.equal(await p.hidden("#disclosure"), false);
  await p.page.click("#accept");
  await p.waitCalls("play");
  assert.deepEqual(await p.callsOf("play"), [{ ticket: "zarn1early" }]);
});
