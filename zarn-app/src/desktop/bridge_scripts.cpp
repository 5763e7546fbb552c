/*
 * Holds the scripts injected into the page and hands them out in a fixed order. The first defines
 * window.bridge: it posts {cmd, args} through the zarn script message handler, or else through the
 * web view's postMessage with a per-document name and call number. It turns {ok, value} answers
 * into resolved promises and anything else into rejections with the error. It also installs the
 * non-writable __zarnEvent and __zarnSettled entry points the native side calls. Each later script
 * adds one frozen object to window.bridge whose methods only invoke plugin: commands. It does
 * nothing when the bridge is absent or the object already exists.
 */
#include "desktop/bridge_scripts.hpp"

namespace zarn::desktop {

namespace {

// Every call goes to the native side as {cmd, args}; the native side checks
// it against the permission tables and answers {ok, value} or {ok, error}.
// Nothing here decides what may run: replacing any of it gains the page
// nothing.
const char* const bridge = R"js((() => {
  "use strict";
  if (window.bridge) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zarn;
  const webview = window.chrome && window.chrome.webview;
  if (!channel && !webview) return;

  // WebView2 answers no message itself: each call carries its document's
  // name and a number, and the native side settles it through __zarnAnswer
  // with both. Numbers start again in every document; the name keeps an
  // answer meant for the document before a reload from settling a call of
  // this one.
  const numbered = () => {
    const waiting = new Map();
    let nextCall = 1;
    const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, "0")).join("");
    Object.defineProperty(window, "__zarnAnswer", {
      value: Object.freeze((name, id, answer) => {
        if (name !== doc) return;
        const settle = waiting.get(id);
        if (settle) {
          waiting.delete(id);
          settle(answer);
        }
      }),
      writable: false, configurable: false, enumerable: false,
    });
    const send = webview.postMessage.bind(webview);
    return (message) => new Promise((resolve) => {
      const id = nextCall++;
      waiting.set(id, resolve);
      send({ doc, id, cmd: message.cmd, args: message.args });
    });
  };
  const post = channel ? channel.postMessage.bind(channel) : numbered();

  const invoke = (command, args) => {
    if (typeof command !== "string") return Promise.reject("the command name must be a string");
    return post({ cmd: command, args: args === undefined ? {} : args }).then((answer) =>
      answer && answer.ok ? (answer.value === undefined ? null : answer.value) : Promise.reject(answer ? answer.error : null));
  };

  const listeners = new Map();
  let nextId = 1;
  // The native side delivers an event to the ids that listen to it.
  Object.defineProperty(window, "__zarnEvent", {
    value: Object.freeze((ids, message) => {
      for (const id of ids) {
        const handler = listeners.get(id);
        if (handler) {
          try { handler(message); } catch (e) { setTimeout(() => { throw e; }); }
        }
      }
    }),
    writable: false, configurable: false, enumerable: false,
  });

  // The native side, having delivered events, asks to hear once they are
  // handled: anything the handlers sent (a new size) is ahead of this.
  Object.defineProperty(window, "__zarnSettled", {
    value: Object.freeze((token) => {
      Promise.resolve(post({ cmd: "__settled", args: { token } })).catch(() => {});
    }),
    writable: false, configurable: false, enumerable: false,
  });

  const listen = (event, handler) => {
    if (typeof handler !== "function") return Promise.reject("the handler must be a function");
    const id = nextId++;
    listeners.set(id, handler);
    return invoke("plugin:event|listen", { event, handler: id }).then(
      () => () => {
        listeners.delete(id);
        return invoke("plugin:event|unlisten", { event, eventId: id });
      },
      (error) => { listeners.delete(id); throw error; });
  };

  const win = Object.freeze({
    setSize: (width, height) => invoke("plugin:window|set_size", { width, height }),
    scaleFactor: () => invoke("plugin:window|scale_factor"),
    innerSize: () => invoke("plugin:window|inner_size"),
    outerSize: () => invoke("plugin:window|outer_size"),
    isVisible: () => invoke("plugin:window|is_visible"),
    isFocused: () => invoke("plugin:window|is_focused"),
  });

  const bridge = {
    invoke,
    listen,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload }),
    window: win,
    app: Object.freeze({
      name: () => invoke("plugin:app|name"),
      version: () => invoke("plugin:app|version"),
      identifier: () => invoke("plugin:app|identifier"),
    }),
  };
  Object.defineProperty(window, "bridge", { value: bridge, writable: false, configurable: false, enumerable: true });
})();
)js";

// Each method invokes its command without arguments, so invoke sends {} as args.
const char* const autostart = R"js((() => {
  const b = window.bridge;
  if (!b || b.autostart) return;
  b.autostart = Object.freeze({
    enable: () => b.invoke("plugin:autostart|enable"),
    disable: () => b.invoke("plugin:autostart|disable"),
    isEnabled: () => b.invoke("plugin:autostart|is_enabled"),
  });
})();
)js";

// writeText sends its text under the key text, the only argument the page passes here.
const char* const clipboard = R"js((() => {
  const b = window.bridge;
  if (!b || b.clipboard) return;
  b.clipboard = Object.freeze({
    writeText: (text) => b.invoke("plugin:clipboard|write_text", { text }),
  });
})();
)js";

const char* const deep_link = R"js((() => {
  const b = window.bridge;
  if (!b || b.deepLink) return;
  b.deepLink = Object.freeze({
    getCurrent: () => b.invoke("plugin:deep-link|get_current"),
    onOpenUrl: (handler) => b.listen("deep-link://new-url", (e) => handler(e.payload)),
  });
})();
)js";

// The position is passed on as given, under the key position.
const char* const tray_position = R"js((() => {
  const b = window.bridge;
  if (!b || b.trayPosition) return;
  b.trayPosition = Object.freeze({
    moveWindow: (position) => b.invoke("plugin:tray-position|move_window", { position }),
  });
})();
)js";

// Both are separate calls without arguments; nothing here makes downloadAndInstall wait for check.
const char* const updater = R"js((() => {
  const b = window.bridge;
  if (!b || b.updater) return;
  b.updater = Object.freeze({
    check: () => b.invoke("plugin:updater|check"),
    downloadAndInstall: () => b.invoke("plugin:updater|download_and_install"),
  });
})();
)js";

}  // namespace

// The bridge script must come first, because each facility script returns at once when
// window.bridge is not yet defined.
std::vector<std::string> bridge_scripts() { return {bridge, autostart, clipboard, deep_link, tray_position, updater}; }

}  // namespace zarn::desktop
