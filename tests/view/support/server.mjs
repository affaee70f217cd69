// A test server that serves the view's files the way the shell's embedded
// table does: exactly the six paths, their media types, the content security
// policy on the page, "not found" for everything else. For tests it adds one
// same-origin script, the stub bridge, placed before the page's own script
// (WebKitWebDriver has no init scripts, and the policy forbids inline ones).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// VIEW_SRC_DIR serves another copy of the view (for trying a change in isolation).
export const SRC_DIR = process.env.VIEW_SRC_DIR || path.resolve(here, '../../../src');

export const CSP = "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

export const CONTENT_TABLE = {
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/main.js': ['main.js', 'text/javascript; charset=utf-8'],
  '/styles.css': ['styles.css', 'text/css; charset=utf-8'],
  '/fonts/Geist-variable.woff2': ['fonts/Geist-variable.woff2', 'font/woff2'],
  '/fonts/GeistMono-variable.woff2': ['fonts/GeistMono-variable.woff2', 'font/woff2'],
  '/fonts/OFL.txt': ['fonts/OFL.txt', 'text/plain; charset=utf-8'],
};

export const STUB_PATH = '/__test/stub-bridge.js';
const STUB_FILE = path.join(here, 'stub-bridge.js');

// The page with the stub bridge inserted before main.js. `?bare` serves the
// page untouched (no bridge at all).
function pageWithStub(html) {
  const tag = '<script src="main.js"></script>';
  if (!html.includes(tag)) throw new Error('index.html does not load main.js by a script element');
  return html.replace(tag, `<script src="${STUB_PATH}"></script>\n  ${tag}`);
}

export async function startServer({ srcDir = SRC_DIR } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    requests.push(url.pathname);
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405).end();
      return;
    }
    if (url.pathname === STUB_PATH) {
      res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(fs.readFileSync(STUB_FILE));
      return;
    }
    const entry = Object.hasOwn(CONTENT_TABLE, url.pathname) ? CONTENT_TABLE[url.pathname] : null;
    let body = null;
    if (entry) {
      try {
        body = fs.readFileSync(path.join(srcDir, entry[0]));
      } catch {
        body = null;
      }
    }
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found');
      return;
    }
    const headers = { 'Content-Type': entry[1], 'Cache-Control': 'no-store' };
    if (url.pathname === '/index.html') {
      headers['Content-Security-Policy'] = CSP;
      if (!url.searchParams.has('bare')) body = Buffer.from(pageWithStub(body.toString('utf8')));
    }
    res.writeHead(200, headers);
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
