// The two browser engines the view's tests run in, behind one small page API:
//   Chromium through playwright-core (Debian's /usr/bin/chromium), and
//   WebKitGTK, the engine of the tray window, through WebKitWebDriver and a
//   small W3C WebDriver client, under an Xvfb display started here.
//
//   const engine = await launchEngine('webkit', { colorScheme: 'dark' });
//   const page = await engine.newPage();
//   await page.goto('/index.html');            // relative to the test server
//   await page.evaluate((a, b) => a + b, 1, 2); // runs in the page, returns JSON
//   await page.click('#refresh-btn');  await page.press('Escape');
//   await engine.close();
//
// or, for one page with its own options: withPage({ engine, colorScheme,
// reducedMotion, viewport, timezone }, async (page) => { ... }).
// Every process started here is ended here, by its own pid or group.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { startServer } from './server.mjs';

export const ENGINES = ['chromium', 'webkit'];

const CHROMIUM = '/usr/bin/chromium';
const WEBKIT_DRIVER = '/usr/bin/WebKitWebDriver';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function miniBrowserPath() {
  const lib = '/usr/lib';
  for (const dir of fs.readdirSync(lib)) {
    const candidate = path.join(lib, dir, 'webkit2gtk-4.1', 'MiniBrowser');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('MiniBrowser of webkit2gtk-4.1 not found (Debian package webkit2gtk-driver)');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Limits are per step (one wait, one driver request), sized for a machine
// that is busy with other work; a step that passes never waits for them.
export const STEP_LIMIT_MS = Number(process.env.VIEW_STEP_LIMIT_MS) || 120000;

async function waitUntil(check, { timeout = STEP_LIMIT_MS, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''));
    await sleep(interval);
  }
}

// ---------------------------------------------------------------------------
// Processes started here

const children = new Set();

// The reaper (support/reaper.mjs) outlives this process in a session of its
// own and ends whatever is still listed when this process is gone, even if
// it was killed: WebKitWebDriver's group holds MiniBrowser and its web and
// network processes.
let reaper = null;

function reaperPipe() {
  if (!reaper) {
    const script = fileURLToPath(new URL('./reaper.mjs', import.meta.url));
    reaper = spawn(process.execPath, [script], { stdio: ['pipe', 'ignore', 'ignore'], detached: true });
    reaper.unref();
    reaper.stdin.on('error', () => {});
    // The open pipe must not keep a finished test process alive.
    reaper.stdin.unref();
  }
  return reaper.stdin;
}

function track(child, group) {
  const entry = { child, group };
  children.add(entry);
  reaperPipe().write(`+${child.pid} ${group ? 'group' : 'pid'}\n`);
  child.on('exit', () => {
    children.delete(entry);
    if (reaper) reaper.stdin.write(`-${child.pid}\n`);
  });
  return entry;
}

function stop(entry) {
  if (!entry || entry.child.exitCode !== null || entry.child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      try { process.kill(entry.group ? -entry.child.pid : entry.child.pid, 'SIGKILL'); } catch { /* gone */ }
    }, 3000);
    entry.child.once('exit', () => { clearTimeout(timer); resolve(); });
    try { process.kill(entry.group ? -entry.child.pid : entry.child.pid, 'SIGTERM'); } catch { clearTimeout(timer); resolve(); }
  });
}

process.on('exit', () => {
  for (const { child, group } of children) {
    try { process.kill(group ? -child.pid : child.pid, 'SIGKILL'); } catch { /* gone */ }
  }
});

// ---------------------------------------------------------------------------
// Xvfb: one display per test process, started on first use.

let display = null;

async function xDisplay() {
  if (display) return display.name;
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const entry = track(child, false);
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  // The display must not keep a finished script alive; the exit handler
  // above ends it if nobody called closeDisplay().
  child.stdio[3].destroy();
  child.unref();
  display = { name: ':' + number, entry };
  return display.name;
}

export async function closeDisplay() {
  if (!display) return;
  const d = display;
  display = null;
  await stop(d.entry);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// ---------------------------------------------------------------------------
// Chromium

async function launchChromium(opts) {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  const pages = [];
  return {
    name: 'chromium',
    async newPage() {
      const context = await browser.newContext({
        colorScheme: opts.colorScheme || 'light',
        reducedMotion: opts.reducedMotion || 'no-preference',
        viewport: opts.viewport || { width: 380, height: 600 },
        timezoneId: opts.timezone,
      });
      const pw = await context.newPage();
      const page = {
        engine: 'chromium',
        raw: pw,
        async goto(url) {
          await pw.goto(opts.server.origin + url);
        },
        async evaluate(fn, ...args) {
          // A string expression is evaluated by the debugger protocol, which
          // the page's policy does not govern (it forbids eval in the page).
          return pw.evaluate(`(${fn.toString()})(...${JSON.stringify(args)})`);
        },
        async click(selector) {
          await pw.click(selector, { timeout: STEP_LIMIT_MS });
        },
        async press(key) {
          await pw.keyboard.press(key === ' ' ? 'Space' : key);
        },
        async screenshot(file) {
          return pw.screenshot(file ? { path: file } : {});
        },
        async setViewport(size) {
          await pw.setViewportSize(size);
        },
        async close() {
          await context.close();
        },
      };
      pages.push(page);
      return page;
    },
    async close() {
      await browser.close();
    },
  };
}

// ---------------------------------------------------------------------------
// WebKitGTK through WebKitWebDriver: a minimal W3C WebDriver client.

const KEYS = { Enter: '\uE007', Escape: '\uE00C', Tab: '\uE004', ' ': ' ', Space: ' ', ArrowDown: '\uE015', ArrowUp: '\uE013' };
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function launchWebKit(opts) {
  const env = { ...process.env, DISPLAY: await xDisplay(), NO_AT_BRIDGE: '1' };
  delete env.WAYLAND_DISPLAY;
  // A bus address that leads nowhere: with none at all, GLib would start a
  // session bus of its own for the display (dbus-launch), and that bus and
  // the services it starts (portals, the accessibility bus) would outlive
  // the test. The browser needs no bus.
  env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${path.join(os.tmpdir(), 'vantrel-view-tests-no-bus')}`;
  if (opts.timezone) env.TZ = opts.timezone;
  const browserArgs = ['--automation'];
  if (opts.colorScheme === 'dark') {
    env.GTK_THEME = 'Adwaita:dark';
    browserArgs.push('--dark-mode');
  }
  let configDir = null;
  if (opts.reducedMotion === 'reduce') {
    configDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-view-gtk-'));
    fs.mkdirSync(path.join(configDir, 'gtk-3.0'));
    fs.writeFileSync(path.join(configDir, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=0\n');
    env.XDG_CONFIG_HOME = configDir;
  }

  const port = await freePort();
  const child = spawn(WEBKIT_DRIVER, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore', detached: true });
  const driver = track(child, true);
  const base = `http://127.0.0.1:${port}`;

  async function wd(method, url, body) {
    const res = await fetch(base + url, {
      method,
      signal: AbortSignal.timeout(STEP_LIMIT_MS),
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const v = json.value || {};
      throw new Error(`WebDriver ${method} ${url}: ${v.error || res.status}: ${v.message || ''}`);
    }
    return json.value;
  }

  await waitUntil(async () => (await wd('GET', '/status')).ready, { what: 'WebKitWebDriver' });
  const sessions = [];

  async function newSession() {
    const created = await wd('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: miniBrowserPath(), args: browserArgs },
          // A script that waits in the page is one step, with the same limit.
          timeouts: { script: STEP_LIMIT_MS },
        },
      },
    });
    return `/session/${created.sessionId}`;
  }

  return {
    name: 'webkit',
    async newPage() {
      const s = await newSession();
      sessions.push(s);
      if (opts.viewport) await wd('POST', `${s}/window/rect`, opts.viewport);
      const find = async (selector) => {
        const el = await wd('POST', `${s}/element`, { using: 'css selector', value: selector });
        return el[ELEMENT];
      };
      const page = {
        engine: 'webkit',
        async goto(url) {
          await wd('POST', `${s}/url`, { url: opts.server.origin + url });
        },
        async evaluate(fn, ...args) {
          return wd('POST', `${s}/execute/sync`, { script: `return (${fn.toString()}).apply(null, arguments);`, args });
        },
        async click(selector) {
          await wd('POST', `${s}/element/${await find(selector)}/click`, {});
        },
        async press(key) {
          const value = Object.hasOwn(KEYS, key) ? KEYS[key] : key;
          await wd('POST', `${s}/actions`, {
            actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
          });
          await wd('DELETE', `${s}/actions`);
        },
        async screenshot(file) {
          const png = Buffer.from(await wd('GET', `${s}/screenshot`), 'base64');
          if (file) fs.writeFileSync(file, png);
          return png;
        },
        async setViewport(size) {
          await wd('POST', `${s}/window/rect`, size);
        },
        async close() {
          const i = sessions.indexOf(s);
          if (i >= 0) sessions.splice(i, 1);
          await wd('DELETE', s).catch(() => {});
        },
      };
      return page;
    },
    async close() {
      for (const s of sessions.splice(0)) await wd('DELETE', s).catch(() => {});
      await stop(driver);
      if (configDir) fs.rmSync(configDir, { recursive: true, force: true });
    },
  };
}

// ---------------------------------------------------------------------------

// opts: colorScheme ('light' | 'dark'), reducedMotion ('reduce' |
// 'no-preference'), viewport ({width, height}), timezone (IANA name), server
// (from startServer; one is started and closed with the engine otherwise).
export async function launchEngine(name, opts = {}) {
  const ownServer = !opts.server;
  const server = opts.server || (await startServer());
  const full = { ...opts, server };
  let engine;
  try {
    if (name === 'chromium') engine = await launchChromium(full);
    else if (name === 'webkit') engine = await launchWebKit(full);
    else throw new Error(`unknown engine ${name}`);
  } catch (err) {
    if (ownServer) await server.close();
    throw err;
  }
  const close = engine.close;
  engine.server = server;
  engine.close = async () => {
    await close();
    if (ownServer) await server.close();
  };
  return engine;
}

export async function withPage(opts, fn) {
  const engine = await launchEngine(opts.engine, opts);
  try {
    const page = await engine.newPage();
    return await fn(page);
  } finally {
    await engine.close();
  }
}

// Polls a function in the page until it returns a truthy value.
export async function waitFor(page, fn, args = [], { timeout = STEP_LIMIT_MS, what } = {}) {
  return waitUntil(() => page.evaluate(fn, ...args), { timeout, what: what || fn.toString().slice(0, 80) });
}
