"use strict";
// Drives the bridge from inside a page served like the real one and reports
// each outcome through the application command "report".
(async () => {
  const bridge = window.bridge;
  const report = (name, value) => bridge.invoke("report", { name, value: value === undefined ? null : value });
  const outcome = async (name, promise) => {
    try {
      await report(name, { ok: true, value: await promise });
    } catch (e) {
      await report(name, { ok: false, error: typeof e === "string" ? e : String(e) });
    }
  };

  document.addEventListener("securitypolicyviolation", (e) => {
    report("violation", e.violatedDirective);
  });

  await report("location", location.href);

  // The policy: an inline script, eval, a style attribute and a connection
  // to our own origin are all refused.
  window.inlineRan = false;
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.head.appendChild(inline);
  let evalRan = false;
  try { evalRan = eval("true"); } catch { evalRan = false; }
  const styled = document.createElement("div");
  styled.setAttribute("style", "width: 123px");
  document.body.appendChild(styled);
  let fetched = false;
  try { await fetch("app://localhost/probe.css"); fetched = true; } catch { fetched = false; }
  await report("policy", { inline: window.inlineRan, eval: evalRan, style: styled.offsetWidth === 123, fetch: fetched });

  // Refusals: a facility offered by the bridge object, the same call posted
  // straight to the native side, and a window operation the page lacks.
  await outcome("clipboard", bridge.clipboard.writeText("from the page"));
  await outcome("autostart", bridge.autostart.enable());
  await outcome("direct", window.webkit.messageHandlers.zarn.postMessage({ cmd: "plugin:updater|check", args: {} })
    .then((answer) => (answer.ok ? answer.value : Promise.reject(answer.error))));
  await outcome("hide", bridge.invoke("plugin:window|hide"));
  await outcome("unknown", bridge.invoke("no_such_command"));

  // Events reach the listener until it unlistens.
  let pings = 0;
  const unlisten = await bridge.listen("ping", (message) => {
    pings += 1;
    report("ping", message);
  });
  await bridge.invoke("emit_ping");
  await new Promise((r) => setTimeout(r, 300));
  await unlisten();
  await bridge.invoke("emit_ping");
  await new Promise((r) => setTimeout(r, 300));
  await report("pings", pings);

  // A hidden window: the latest-only event waits for it to be shown, the
  // ordinary one comes at once.
  const seen = [];
  await bridge.listen("pulse", (message) => seen.push("pulse " + message.payload.n));
  await bridge.listen("ping", (message) => seen.push("ping " + message.payload.n));
  await bridge.invoke("hide_and_emit");
  await new Promise((r) => setTimeout(r, 300));
  seen.push("shown");
  await bridge.invoke("show");
  await new Promise((r) => setTimeout(r, 300));
  await report("held", seen.join(", "));

  await outcome("resize", bridge.window.setSize(320, 400));
  await new Promise((r) => setTimeout(r, 300));
  await outcome("inner", bridge.window.innerSize());
  await outcome("copy", bridge.invoke("copy", { text: "probe clipboard text" }));
  document.getElementById("status").textContent = "done";
  await report("done", true);
})();
