// Debian's Chromium, headless, quiet on the network, with a fresh profile per launch.
export const CHROMIUM = process.env.ZARN_CHROMIUM || "/usr/bin/chromium";
export const ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];
