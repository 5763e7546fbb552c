// The floor's stand-in for the native side of the panel's page: the answers
// a returning viewer's panel gets when it starts, given at once, so that the
// page renders what the panel shows (the watch section, the engine ready, no
// streams) with no process behind it. Without it the page stays as loaded,
// both sections hidden.
"use strict";
window.bridge = {
  invoke(command) {
    const answers = {
      disclosure_seen: true,
      snapshot: { daemon: { state: "Ready" }, streams: [], notice: null },
    };
    return command in answers ? answers[command] : null;
  },
  listen() {
    return 1;
  },
  window: {
    setSize() {
      return null;
    },
  },
};
