"use strict";

(() => {
  const UPDATE_STATUS = {
    checking: "Checking for updates…",
    current: "Zarn is up to date",
    failed: "Couldn't check for updates",
  };
  const UPDATE_STATUS_MS = 5000;

  const WINDOW_WIDTH = 320;
  const SAVE_DELAY_MS = 600;
  const COPIED_MS = 1500;
  const LIMIT_TEXT = "Enter a limit from 0.5 to 1000 Mbit/s.";
  const FAILED_TEXT = "Zarn's background engine couldn't start. Quit Zarn and open it again.";

  const bridge = window.bridge;
  // Without the native side there is nothing to show: the page stays as loaded.
  if (!bridge) return;

  const byId = (id) => document.getElementById(id);
  const el = {
    panel: byId("panel"),
    disclosure: byId("disclosure"),
    accept: byId("accept"),
    watch: byId("watch"),
    ticketForm: byId("ticket-form"),
    ticket: byId("ticket"),
    watchButton: byId("watch-button"),
    message: byId("message"),
    streams: byId("streams"),
    hint: byId("hint"),
    limit: byId("limit"),
    update: byId("update"),
    updateText: byId("update-text"),
    updateButton: byId("update-button"),
    diagnostics: byId("diagnostics"),
    quit: byId("quit"),
    rowTemplate: byId("stream-row"),
  };

  let snapshot = { daemon: { state: "Starting" }, streams: [], notice: null };
  let accepted = false;
  let starting = false;
  let error = null;
  let pendingTicket = null;
  let updateFound = false;
  let updateStatusTimer = null;

  el.limit.saveTimer = null;
  el.limit.dataset.saved = "";

  // The bridge may throw instead of rejecting; callers only ever see a promise.
  function invoke(command, args) {
    return new Promise((resolve) => resolve(bridge.invoke(command, args || {})));
  }

  function listen(event, handler) {
    return new Promise((resolve) => resolve(bridge.listen(event, handler)));
  }

  function errorText(reason) {
    if (typeof reason === "string") return reason;
    if (reason && typeof reason.message === "string") return reason.message;
    return String(reason);
  }

  function daemonState() {
    return snapshot && snapshot.daemon ? snapshot.daemon.state : undefined;
  }

  function snapshotStreams() {
    return snapshot && Array.isArray(snapshot.streams) ? snapshot.streams : [];
  }

  function snapshotNotice() {
    return snapshot && typeof snapshot.notice === "string" ? snapshot.notice : null;
  }

  function streamUrl(id) {
    const stream = snapshotStreams().find((s) => s.stream === id);
    return stream && typeof stream.url === "string" ? stream.url : "";
  }

  // Renders repeat every second with live streams: a write is made only when
  // it changes something, since even an unchanged text is a new node to lay out.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  function setFlag(node, name, on) {
    if (node[name] !== on) node[name] = on;
  }

  function render() {
    setFlag(el.disclosure, "hidden", accepted);
    setFlag(el.watch, "hidden", !accepted);
    renderStreams();
    renderMessage();
    setFlag(el.hint, "hidden", snapshotStreams().length > 0);
    setFlag(el.watchButton, "disabled", !(daemonState() === "Ready" && !starting && el.ticket.value.trim() !== ""));
    setText(el.watchButton, starting ? "Starting…" : "Watch");
    fitWindow();
  }

  function renderStreams() {
    const streams = snapshotStreams();
    const ids = new Set(streams.map((s) => s.stream));
    for (const row of Array.from(el.streams.children)) {
      if (!ids.has(row.dataset.stream)) row.remove();
    }
    const rows = new Map();
    for (const row of el.streams.children) rows.set(row.dataset.stream, row);
    for (const stream of streams) {
      let row = rows.get(stream.stream);
      if (!row) {
        row = addRow(stream.stream);
        el.streams.append(row);
        rows.set(stream.stream, row);
      }
      syncRow(row, stream);
    }
  }

  function addRow(id) {
    const row = el.rowTemplate.content.querySelector(".stream").cloneNode(true);
    row.dataset.stream = id;
    const open = row.querySelector(".open");
    const copy = row.querySelector(".copy");
    const stop = row.querySelector(".stop");
    copy.resetLabel = null;

    // Handlers hold the id, not the URL: the URL is read from the snapshot of the moment.
    open.addEventListener("click", () => {
      const url = streamUrl(id);
      if (url) run("open_player", { url });
    });
    copy.addEventListener("click", async () => {
      const url = streamUrl(id);
      if (!url) return;
      await run("copy_link", { url });
      if (error) return;
      copy.textContent = "Copied";
      clearTimeout(copy.resetLabel);
      copy.resetLabel = setTimeout(() => {
        copy.resetLabel = null;
        copy.textContent = "Copy link";
      }, COPIED_MS);
    });
    stop.addEventListener("click", () => {
      // Stays disabled: the row leaves with the stream, and a failed stop is not retried from here.
      stop.disabled = true;
      run("stop", { stream: id });
    });
    return row;
  }

  function syncRow(row, stream) {
    const phase = String(stream.phase);
    if (row.dataset.phase !== phase) row.dataset.phase = phase;
    const name =
      stream.name !== null && stream.name !== undefined
        ? String(stream.name)
        : "Stream " + Array.from(String(stream.stream)).slice(0, 6).join("");
    setText(row.querySelector(".stream-name"), name);
    setText(row.querySelector(".stream-status"), statusText(stream));
    setFlag(row.querySelector(".open"), "disabled", stream.phase === "Queued" || stream.phase === "Joining");
  }

  function isCount(value) {
    return typeof value === "number" && Number.isFinite(value);
  }

  function statusText(stream) {
    switch (stream.phase) {
      case "Queued": {
        const position = stream.queue_position;
        const length = stream.queue_len;
        if (!isCount(position)) return "Network full, waiting in line";
        if (!isCount(length)) return "Network full, number " + position + " in line";
        return "Network full, number " + position + " of " + length + " in line";
      }
      case "Reconnecting":
        return "Channel reconnecting";
      case "Offline":
        return "Channel offline";
      case "Joining":
        return "Connecting to other viewers";
      default:
        return stream.upload_bps > 0 ? "Live, uploading " + formatRate(stream.upload_bps) : "Live";
    }
  }

  function formatRate(bps) {
    if (bps < 1000000) return Math.round(bps / 1000) + " kbit/s";
    // toFixed rounds the exact value of the double to the nearest tenth, ties to the larger.
    return (bps / 1000000).toFixed(1) + " Mbit/s";
  }

  function renderMessage() {
    let text = error !== null ? error : snapshotNotice();
    let isError = typeof error === "string" && error !== "";
    const state = daemonState();
    if (state === "Failed") {
      text = FAILED_TEXT;
      isError = true;
    } else if (state === "Starting") {
      text = "Starting…";
      isError = false;
    }
    setText(el.message, text || "");
    setFlag(el.message, "hidden", !text);
    el.message.classList.toggle("error", isError);
  }

  function fitWindow() {
    const win = bridge.window;
    if (!win || typeof win.setSize !== "function") return;
    const height = Math.ceil(el.panel.getBoundingClientRect().height);
    try {
      Promise.resolve(win.setSize(WINDOW_WIDTH, height)).catch(() => {});
    } catch {
      // A failed resize leaves the window as it is.
    }
  }

  function run(command, args) {
    const call = invoke(command, args);
    error = null;
    render();
    return call.then(
      () => {},
      (reason) => {
        error = errorText(reason);
        render();
      },
    );
  }

  async function watch(ticket) {
    starting = true;
    await run("play", { ticket });
    starting = false;
    if (!error) el.ticket.value = "";
    render();
  }

  async function takeTicket() {
    let ticket;
    try {
      ticket = await invoke("take_ticket");
    } catch {
      return;
    }
    if (typeof ticket !== "string" || ticket === "") return;
    if (accepted) {
      watch(ticket);
    } else {
      pendingTicket = ticket;
    }
  }

  function playPendingTicket() {
    if (pendingTicket === null) return;
    const ticket = pendingTicket;
    pendingTicket = null;
    watch(ticket);
  }

  // Returns bit/s, null for automatic, or undefined when the text is malformed.
  function parseSpeed(text) {
    const trimmed = text.trim().replace(",", ".");
    if (trimmed === "") return null;
    if (!/^\d*\.?\d+$|^\d+\.$/.test(trimmed)) return undefined;
    const bps = Math.round(Number(trimmed) * 1000000);
    // Hundreds of digits overflow to Infinity, which would travel as null (automatic).
    return Number.isFinite(bps) ? bps : undefined;
  }

  async function loadLimit() {
    const limit = await invoke("sharing_limit");
    el.limit.value = typeof limit === "number" ? String(limit / 1000000) : "";
    el.limit.dataset.saved = el.limit.value;
  }

  async function saveLimit() {
    const text = el.limit.value;
    const limit = parseSpeed(text);
    if (limit === undefined) {
      error = LIMIT_TEXT;
      render();
      return;
    }
    await run("set_sharing_limit", { limit });
    // The text that was sent, as typed: later typing has a save of its own pending.
    if (!error) el.limit.dataset.saved = text;
  }

  function cancelSave() {
    clearTimeout(el.limit.saveTimer);
    el.limit.saveTimer = null;
  }

  function showUpdate(version) {
    if (typeof version !== "string" || version === "") return;
    updateFound = true;
    clearTimeout(updateStatusTimer);
    updateStatusTimer = null;
    el.updateText.textContent = "Zarn " + version + " is available";
    el.updateButton.hidden = false;
    el.update.hidden = false;
    render();
  }

  function showUpdateStatus(status) {
    if (updateFound) return;
    if (typeof status !== "string" || !Object.hasOwn(UPDATE_STATUS, status)) return;
    clearTimeout(updateStatusTimer);
    updateStatusTimer = null;
    el.updateText.textContent = UPDATE_STATUS[status];
    el.updateButton.hidden = true;
    el.update.hidden = false;
    render();
    if (status !== "checking") {
      updateStatusTimer = setTimeout(() => {
        updateStatusTimer = null;
        el.update.hidden = true;
        render();
      }, UPDATE_STATUS_MS);
    }
  }

  async function start() {
    const platform = String(navigator.platform || "");
    if (platform.includes("Mac")) document.documentElement.classList.add("vibrant");
    // Not every Linux desktop shows a tray, so quitting must be reachable here.
    el.quit.hidden = !platform.includes("Linux");

    await listen("state", (event) => {
      snapshot = event.payload;
      render();
    });
    await listen("ticket", () => {
      takeTicket();
    });
    accepted = (await invoke("disclosure_seen")) === true;
    // A link ticket that arrived while the answer was on its way was held; play it now.
    if (accepted) playPendingTicket();
    await loadLimit();
    await listen("update", (event) => showUpdate(event.payload));
    await listen("update-status", (event) => showUpdateStatus(event.payload));
    showUpdate(await invoke("update_available"));
    snapshot = await invoke("snapshot");
    render();
    await takeTicket();
  }

  el.limit.addEventListener("input", () => {
    cancelSave();
    // Saved while typing: the panel can hide before the box loses the focus.
    el.limit.saveTimer = setTimeout(() => {
      el.limit.saveTimer = null;
      saveLimit();
    }, SAVE_DELAY_MS);
  });
  el.limit.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.isComposing) return;
    event.preventDefault();
    cancelSave();
    saveLimit();
  });
  el.limit.addEventListener("blur", () => {
    if (!error || el.limit.value === el.limit.dataset.saved) return;
    // An unusable entry must not stay behind looking like the current limit.
    cancelSave();
    el.limit.value = el.limit.dataset.saved;
    error = null;
    render();
  });

  el.updateButton.addEventListener("click", async () => {
    el.updateButton.disabled = true;
    el.updateButton.textContent = "Updating…";
    await run("install_update");
    el.updateButton.disabled = false;
    el.updateButton.textContent = "Update and restart";
  });

  el.ticketForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const ticket = el.ticket.value.trim();
    if (ticket !== "" && !el.watchButton.disabled) watch(ticket);
  });
  el.ticket.addEventListener("input", () => {
    error = null;
    render();
  });

  el.accept.addEventListener("click", async () => {
    await run("accept_disclosure");
    accepted = true;
    render();
    el.ticket.focus();
    playPendingTicket();
  });

  el.diagnostics.addEventListener("click", () => {
    run("open_diagnostics");
  });
  el.quit.addEventListener("click", () => {
    run("quit");
  });

  window.addEventListener("focus", () => {
    if (accepted) el.ticket.focus();
  });

  start().catch(() => {
    // A failed step ends start quietly; the next render shows what was set.
  });
})();
