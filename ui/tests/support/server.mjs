// Serves ui/ the way the application does: from its own origin, with the
// content security policy as a response header and app.js's hash in script-src.
import { createServer } from "node:http";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

const types = {
  "/index.html": "text/html; charset=utf-8",
  "/app.js": "text/javascript; charset=utf-8",
  "/style.css": "text/css; charset=utf-8",
};

export function scriptHash(source) {
  const normalised = source.toString("utf8").replace(/\r\n/g, "\n");
  return "sha256-" + createHash("sha256").update(normalised, "utf8").digest("base64");
}

export function contentSecurityPolicy() {
  const app = readFileSync(path.join(uiDir, "app.js"));
  return (
    "default-src 'self'; style-src 'self'; connect-src ipc: http://ipc.localhost; " +
    `script-src 'self' '${scriptHash(app)}'`
  );
}

// Resolves with { url, requests, close }; requests lists every path asked for.
export function startServer() {
  const csp = contentSecurityPolicy();
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push(url.pathname);
    const file = url.pathname === "/" ? "/index.html" : url.pathname;
    if (file === "/favicon.ico") {
      // Asked for by the browser itself, not by the page.
      res.writeHead(204);
      res.end();
      return;
    }
    if (!Object.hasOwn(types, file)) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found");
      return;
    }
    const body = readFileSync(path.join(uiDir, file.slice(1)));
    res.writeHead(200, {
      "Content-Type": types[file],
      "Content-Security-Policy": csp,
      "Cache-Control": "no-store",
    });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        requests,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}
