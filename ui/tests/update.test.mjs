// The update strip, Update and restart, and the window following the panel's height.
import assert from "node:assert/strict";
import { panelTest, useBrowser, stream, snapshotOf } from "./support/page.mjs";

useBrowser();

const strip = (p) =>
  p.page.$eval("#update", (u) =>
    u.hidden ? null : { text: u.querySelector("#update-text").textContent, button: !u.querySelector("#update-button").hidden },
  );

panelTest("a found update stays on show; later statuses are ignored and later updates rewrite it", {
  answers: { update_available: { value: "0.2.0" } },
}, async (p) => {
  await p.started();
  assert.deepEqual(await strip(p), { text: "Zarn 0.2.0 is available", button: true });
  for (const status of ["checking", "current", "failed"]) await p.emit("update-status", status);
  await p.page.clock.runFor(6000);
  assert.deepEqual(await strip(p), { text: "Zarn 0.2.0 is available", button: true });
  await p.emit("update", "0.2.1");
  assert.deepEqual(await strip(p), { text: "Zarn 0.2.1 is available", button: true });
});

panelTest("check statuses show without the button, and all but checking hide after 5000 ms", async (p) => {
  await p.started();
  assert.equal(await strip(p), null);
  await p.emit("update", null);
  await p.emit("update", "");
  assert.equal(await strip(p), null, "an empty version is no update");

  for (const [status, text] of [["current", "Zarn is up to date"], ["failed", "Couldn't check for updates"]]) {
    await p.emit("update-status", status);
    assert.deepEqual(await strip(p), { text, button: false });
    await p.page.clock.runFor(4999);
    assert.deepEqual(await strip(p), { text, button: false });
    await p.page.clock.runFor(1);
    assert.equal(await strip(p), null, status);
  }

  // "checking" within the 5000 ms cancels the hide and stays until the next status.
  await p.emit("update-status", "current");
  await p.page.clock.runFor(3000);
  await p.emit("update-status", "checking");
  await p.page.clock.runFor(60000);
  assert.deepEqual(await strip(p), { text: "Checking for updates…", button: false });

  // A found update cancels a pending hide and keeps the strip.
  await p.emit("update-status", "failed");
  await p.emit("update", "0.3.0");
  await p.page.clock.runFor(6000);
  assert.deepEqual(await strip(p), { text: "Zarn 0.3.0 is available", button: true });
});

for (const disclosure of [false, true]) {
  panelTest(`Update and restart is disabled while installing and restored after a failure${disclosure ? ", under the disclosure" : ""}`, {
    answers: { update_available: { value: "0.2.0" }, install_update: { hold: true }, disclosure_seen: { value: !disclosure } },
  }, async (p) => {
    await p.started();
    await p.page.click("#update-button");
    await p.waitHeld("install_update");
    assert.equal(await p.disabled("#update-button"), true);
    assert.equal(await p.text("#update-button"), "Updating…");
    await p.settle("install_update", { error: "Couldn't install the update: signature mismatch" });
    await p.settled();
    assert.equal(await p.disabled("#update-button"), false);
    assert.equal(await p.text("#update-button"), "Update and restart");
    const visible = await p.page.isVisible("#message");
    assert.equal(visible, !disclosure, "the error shows only in the watch view");
    if (!disclosure) {
      assert.deepEqual(await p.message(), { text: "Couldn't install the update: signature mismatch", error: true });
    }
  });
}

panelTest("every render asks for a 320 px window as tall as the panel", async (p) => {
  await p.started();
  const lastSize = () => p.fake(() => window.__fake.sizes.at(-1));
  const panelHeight = () => p.page.$eval("#panel", (e) => Math.ceil(e.getBoundingClientRect().height));
  const empty = await lastSize();
  assert.deepEqual(empty, [320, await panelHeight()]);

  await p.emit("state", snapshotOf([stream("a"), stream("b", { name: "x".repeat(80) })]));
  const withRows = await lastSize();
  assert.deepEqual(withRows, [320, await panelHeight()]);
  assert.ok(withRows[1] > empty[1] + 100, `${withRows[1]} > ${empty[1]} + 100`);

  await p.emit("update-status", "checking");
  assert.deepEqual(await lastSize(), [320, await panelHeight()]);
  assert.ok((await lastSize())[1] > withRows[1]);

  // A fractional height is rounded up to the next whole pixel (set through the
  // CSSOM, which the policy allows).
  const height = await p.page.evaluate(() => {
    document.getElementById("footer").style.paddingBottom = "10.3px";
    return document.getElementById("panel").getBoundingClientRect().height;
  });
  assert.notEqual(height % 1, 0);
  await p.emit("update-status", "checking");
  assert.deepEqual(await lastSize(), [320, Math.ceil(height)]);
});
