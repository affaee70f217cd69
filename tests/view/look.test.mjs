// The popover's look in both engines: design tokens on the components in the
// light and the dark scheme, the keyboard focus ring, reduced motion, the
// frosted top bar's fallback, the scrolling frame, ellipsis on long lines,
// the shipped fonts, and screenshots of the four main panels.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ENGINES, closeDisplay, launchEngine, waitFor } from './support/engines.mjs';

const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');

// The palette the stylesheet must produce, per scheme.
const PALETTE = {
  light: {
    bg: '#f7f1e8', 'bg-elev': '#f0e7d8', 'bg-elev2': '#ebe6d5', surface: '#fffbf5', border: '#d8d4c8',
    'border-soft': '#e3ddcb', text: '#1a1a1a', 'text-muted': '#534b48', 'text-dim': '#8a7d75',
    amber: '#c17c74', 'drone-deep': '#8e5a55', grey: '#8a7d75', green: '#4f6b50', 'green-soft': '#e7ede1',
    yellow: '#a47b3a', red: '#a8543a', 'red-soft': '#f1e1d8',
  },
  dark: {
    bg: '#201c1a', 'bg-elev': '#2a2523', 'bg-elev2': '#322c29', surface: '#2c2725', border: '#453d38',
    'border-soft': '#3a332f', text: '#ede5d8', 'text-muted': '#b3a89e', 'text-dim': '#8a7d75',
    amber: '#d4938b', 'drone-deep': '#dfa9a2', grey: '#8a7d75', green: '#7d9a7e', 'green-soft': '#2b3a2c',
    yellow: '#c29a5b', red: '#c47458', 'red-soft': '#452a23',
  },
};

// ---------------------------------------------------------------------------
// Fixtures

const DAY = 86400000;
const isoDay = (daysBack) => new Date(Date.now() - daysBack * DAY).toISOString().slice(0, 10);
const isoTime = (daysBack) => new Date(Date.now() - daysBack * DAY).toISOString();

function agentsResult(agents, health = 'green') {
  return {
    health,
    report: { generated_from: '/home/ada/.vantrel', agents, sources: [{ name: 'atlas', kind: 'local', reachable: true }] },
    error: null,
    command: 'vantrel agents --json',
    cli_path: '/usr/local/bin/vantrel',
    cli_resolved_via: 'path',
  };
}

const OVERVIEW = agentsResult([
  {
    id: 'claude-code', type: 'cli', instance: 'default', source: 'atlas', session_count: 42, capability_count: 12,
    last_updated: isoTime(0), freshest_session_date: isoDay(0), live_count: 2,
    live_sessions: [
      { title: 'Invoice rounding', project: 'billing', instance: 'default', host: 'atlas', age_s: 12 },
      { project: 'vantrel-tray', instance: 'default', host: 'atlas', age_s: 190 },
    ],
    role_narrative: 'Pair-programs in the terminal on the tray and the memory layer; keeps notes on build failures and the release checklist.',
    recent_activity: [
      { date: isoDay(1), visibility: 'public', project_focus: ['vantrel-tray', 'memory-layer'], key_actions: ['Reworked the CLI runner timeout', 'Added presence watcher tests'] },
      { date: isoDay(3), visibility: 'private', project_focus: ['secrets-vault'], key_actions: [] },
      { date: isoDay(6), project_focus: [], key_actions: ['Triaged flaky UI tests'] },
    ],
  },
  { id: 'codex', type: 'cli', source: 'atlas', session_count: 7, last_updated: isoTime(1), freshest_session_date: isoDay(1), live_process_count: 1 },
  { id: 'copilot-vscode', type: 'ide', instance: 'work laptop', source: 'atlas', session_count: 120, last_updated: isoTime(15), freshest_session_date: isoDay(15) },
  { id: 'improve', type: 'automation', source: 'atlas', session_count: 0, last_updated: isoTime(40) },
  { id: 'scratchpad', source: 'atlas', parse_error: 'line 3: expected a mapping' },
]);

const UNREADABLE = {
  health: 'red',
  report: null,
  error: 'The Vantrel CLI was not found. Install it or set VANTREL_CLI to its path.\n\nTechnical details: looked in VANTREL_CLI (unset), tray.json (absent) and PATH',
  command: 'vantrel agents --json',
  cli_path: '',
  cli_resolved_via: null,
};

const ROSTER = {
  report: {
    agents: [
      { id: 'claude-code', enabled: true, detected: true },
      { id: 'codex', enabled: true, detected: true },
      { id: 'cursor', enabled: false, detected: false, manifest: true },
      { id: 'scratchpad', label: ' Scratchpad ', enabled: true, detected: false },
    ],
  },
  error: '',
};

const LONG_LIST = agentsResult(Array.from({ length: 40 }, (_, i) => ({
  id: i % 2 ? 'codex' : 'cursor', type: 'cli', instance: `box-${i}`, session_count: i, last_updated: isoTime(i),
})));

const LONG_LINE = agentsResult([
  { id: 'codex', type: 'cli', instance: 'a'.repeat(10) + ' ' + 'very long instance name '.repeat(30), session_count: 3, last_updated: isoTime(0) },
  { id: 'cursor', type: 'cli', session_count: 3, last_updated: isoTime(0) },
]);

// ---------------------------------------------------------------------------
// Page states

// Loads the page and brings it into one of the panels.
async function openPanel(page, panel, result = OVERVIEW) {
  await page.goto('/index.html');
  await waitFor(page, () => !!window.__stub && window.__stub.pending('get_agents') === 1, [], { what: 'first read' });
  if (panel === 'loading') return;
  await page.evaluate((r) => window.__stub.resolve('get_agents', r), panel === 'error' ? UNREADABLE : result);
  if (panel === 'detail') {
    await page.evaluate(() => document.querySelector('.agent-row').click());
  } else if (panel === 'settings') {
    await page.evaluate(() => document.getElementById('settings-btn').click());
    await page.evaluate((r) => window.__stub.resolve('get_roster', r), ROSTER);
  } else if (panel === 'overview') {
    // Show the live-session well of the first agent.
    await page.evaluate(() => document.querySelector('.live-badge--toggle').click());
  }
  const want = { list: 'state-overview', overview: 'state-overview', detail: 'state-detail', settings: 'state-settings', error: 'state-error' }[panel];
  await waitFor(page, (id) => {
    const p = [...document.querySelectorAll('.state-panel')].find((e) => !e.classList.contains('hidden'));
    return p && p.id === id;
  }, [want], { what: `panel ${want}` });
  await page.evaluate(() => document.fonts.ready.then(() => true));
  await settled(page);
}

// Brings every transition and finite animation to its end, so computed
// styles show end states; the endless pulses are left running. WebKit
// updates animated styles only when it renders, hence the two frames.
async function settled(page) {
  await waitFor(page, () => {
    const finite = () => document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity);
    document.documentElement.getBoundingClientRect();
    for (const a of finite()) a.finish();
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      resolve(finite().every((a) => a.playState === 'finished'));
    })));
  }, [], { what: 'transitions to end' });
}

// ---------------------------------------------------------------------------
// Colours

function parseColour(text) {
  let m = /^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/.exec(text);
  if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
  m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)$/.exec(text);
  if (m) return [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : +m[4]];
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  if (m) return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16), 1];
  return null;
}

// "green" is the token, "green@35" the token at 35% over transparent,
// "green+22+green-soft" 22% of one token mixed into another, "#d97757" a
// literal colour.
function expectedColour(want, scheme) {
  const mix = /^(.+)\+(\d+)\+(.+)$/.exec(want);
  if (mix) {
    const [a, b, p] = [expectedColour(mix[1], scheme), expectedColour(mix[3], scheme), mix[2] / 100];
    return a.map((v, i) => (i === 3 ? 1 : v * p + b[i] * (1 - p)));
  }
  const [name, pct] = want.split('@');
  const base = parseColour(name.startsWith('#') ? name : PALETTE[scheme][name]);
  if (!base) throw new Error(`no colour for ${want}`);
  if (pct !== undefined) base[3] = pct / 100;
  return base;
}

function sameColour(actual, expected) {
  const a = parseColour(actual);
  if (!a) return false;
  if (Math.abs(a[3] - expected[3]) > 0.02) return false;
  // Channels of a fully transparent colour carry nothing.
  return expected[3] === 0 || a.slice(0, 3).every((v, i) => Math.abs(v - expected[i]) <= 1.5);
}

// ---------------------------------------------------------------------------
// Component table: panel, element, property, token (or literal value).
// Values starting with "=" are compared as text.

const COMPONENTS = [
  ['loading', '#health-badge', 'background-color', 'bg-elev'],
  ['loading', '#health-badge', 'color', 'text-muted'],
  ['loading', '.health-dot', 'background-color', 'grey'],

  ['overview', 'body', 'background-color', 'bg'],
  ['overview', 'body', 'color', 'text'],
  ['overview', 'body', 'font-size', '=13px'],
  ['overview', '.topbar', 'border-bottom-color', 'border'],
  ['overview', '.wordmark', 'color', 'drone-deep'],
  ['overview', '.wordmark', 'font-size', '=28px'],
  ['overview', '.brand-mark-bars', 'fill', 'amber'],
  ['overview', '.brand-mark-cells', 'fill', 'bg'],
  ['overview', '#health-badge', 'color', 'green'],
  ['overview', '#health-badge', 'background-color', 'green-soft'],
  ['overview', '#health-badge', 'border-top-color', 'green@35'],
  ['overview', '.health-dot', 'background-color', 'green'],
  ['overview', '.icon-btn', 'background-color', 'surface'],
  ['overview', '.icon-btn', 'color', 'text-muted'],
  ['overview', '.icon-btn', 'width', '=28px'],
  ['overview', '#agent-count', 'background-color', 'bg-elev2'],
  ['overview', '#live-total', 'color', 'green'],
  ['overview', '.agent-row', 'background-color', 'surface'],
  ['overview', '.agent-row', 'border-top-color', 'border'],
  ['overview', '.agent-row', 'border-top-left-radius', '=10px'],
  ['overview', '.agent-id', 'font-weight', '=600'],
  ['overview', '.agent-sub', 'color', 'text-dim'],
  ['overview', '.agent-touch', 'color', 'text-dim'],
  ['overview', '.agent-pulse.fresh', 'background-color', 'green'],
  ['overview', '.agent-pulse.stale', 'background-color', 'yellow'],
  ['overview', '.agent-pulse.err', 'background-color', 'red'],
  ['overview', '.live-badge', 'color', 'green'],
  ['overview', '.live-badge:not(.expanded)', 'background-color', 'green-soft'],
  ['overview', '.live-badge:not(.expanded)', 'border-top-color', 'green@35'],
  ['overview', '.live-badge.expanded', 'background-color', 'green+22+green-soft'],
  ['overview', '.live-dot', 'background-color', 'green'],
  ['overview', '.agent-sessions', 'background-color', 'bg-elev'],
  ['overview', '.agent-sessions', 'border-left-color', 'border-soft'],
  ['overview', '.agent-session-proj', 'color', 'text-muted'],
  // Brand-less marks follow the text colour, so black marks stay visible on ink.
  ['overview', '.agent-logo--row:not([style])', 'fill', 'text'],
  ['overview', '.agent-logo--row[style]', 'fill', '#d97757'],
  ['overview', '.agent-logo--fallback', 'background-color', 'bg-elev2'],
  ['overview', '.statusbar', 'background-color', 'bg-elev'],
  ['overview', '.statusbar', 'border-top-color', 'border'],
  ['overview', '.scope-seg.active', 'background-color', 'drone-deep'],
  ['overview', '.scope-seg.active', 'color', 'bg'],
  ['overview', '.scope-seg:not(.active)', 'color', 'text-muted'],
  ['overview', '.scope-toggle', 'background-color', 'surface'],
  ['overview', '#updated-at', 'color', 'text-dim'],

  ['detail', '.back-btn', 'color', 'text-muted'],
  ['detail', '.detail-id', 'color', 'drone-deep'],
  ['detail', '.detail-id', 'font-size', '=18px'],
  ['detail', '.agent-logo--detail', 'width', '=30px'],
  ['detail', '.stat', 'background-color', 'surface'],
  ['detail', '.stat b', 'color', 'text'],
  ['detail', '.detail-role', 'background-color', 'surface'],
  ['detail', '.detail-role', 'border-top-left-radius', '=14px'],
  ['detail', '.detail-section-title', 'color', 'text-muted'],
  ['detail', '.sess', 'border-left-color', 'border'],
  ['detail', '.sess-focus', 'color', 'drone-deep'],
  ['detail', '.vis-badge.vis-public', 'color', 'green'],
  ['detail', '.vis-badge.vis-private', 'background-color', 'red-soft'],
  ['detail', '.vis-badge:not(.vis-public):not(.vis-private)', 'background-color', 'bg-elev'],

  ['settings', '.roster-row', 'background-color', 'surface'],
  ['settings', '.roster-row', 'border-top-color', 'border'],
  ['settings', '.roster-check', 'accent-color', 'green'],
  ['settings', '.roster-logo', 'width', '=15px'],
  ['settings', '.roster-sub', 'color', 'text-muted'],

  ['error', '#health-badge', 'color', 'red'],
  ['error', '#health-badge', 'background-color', 'red-soft'],
  ['error', '.health-dot', 'background-color', 'red'],
  ['error', '.error-title', 'color', 'red'],
  ['error', '.diag', 'background-color', 'bg-elev2'],
  ['error', '.diag', 'color', 'text-muted'],
];

const PANELS = ['loading', 'overview', 'detail', 'settings', 'error'];

async function computed(page, rows) {
  return page.evaluate((list) => list.map(([sel, prop]) => {
    const el = document.querySelector(sel);
    return el ? getComputedStyle(el).getPropertyValue(prop) : null;
  }), rows.map(([, sel, prop]) => [sel, prop]));
}

// Elements with an inline transition or animation: such a style would win
// over the reduced-motion rule.
const inlineMotion = () => [...document.querySelectorAll('[style]')]
  .filter((e) => /transition|animation/i.test(e.getAttribute('style')))
  .map((e) => e.outerHTML.slice(0, 80));

async function componentTable(page, scheme) {
  const mismatches = [];
  for (const panel of PANELS) {
    await openPanel(page, panel);
    const rows = COMPONENTS.filter((r) => r[0] === panel);
    // A late result (the page's focus-triggered read) can start a colour
    // transition after the panel settled; give end states a moment to land
    // before calling a value wrong.
    let wrong = [];
    for (let attempt = 0; attempt < 20; attempt++) {
      if (attempt > 0) {
        await new Promise((r) => setTimeout(r, 150));
        await settled(page);
      }
      const values = await computed(page, rows);
      wrong = [];
      rows.forEach(([, sel, prop, want], i) => {
        const got = values[i];
        const ok = got !== null && (want.startsWith('=') ? got === want.slice(1) : sameColour(got, expectedColour(want, scheme)));
        if (!ok) wrong.push(`${panel} ${sel} ${prop}: got ${got}, want ${want}`);
      });
      if (wrong.length === 0) break;
    }
    mismatches.push(...wrong);
    assert.deepEqual(await page.evaluate(inlineMotion), [], `inline motion in ${panel}`);
  }
  assert.deepEqual(mismatches, []);
}

// ---------------------------------------------------------------------------
// Contrast

// What every visible text and border of the page is drawn in, and the grounds
// under it (own background first, then each ancestor's), read in the page.
const inkAndGrounds = () => {
  // Controls that are busy or disabled are exempt, as inactive controls are.
  const hiddenByPage = (e) => e.closest('.hidden, [hidden], [aria-disabled="true"], :disabled') !== null ||
    (e.closest('details:not([open])') !== null && e.closest('summary') === null);
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility === 'visible' && !hiddenByPage(e);
  };
  const grounds = (e) => {
    const out = [];
    for (let p = e; p; p = p.parentElement) out.push(getComputedStyle(p).backgroundColor);
    return out;
  };
  const opacity = (e) => {
    let o = 1;
    for (let p = e; p; p = p.parentElement) o *= Number(getComputedStyle(p).opacity);
    return o;
  };
  const name = (e) => (e.id ? '#' + e.id : e.tagName.toLowerCase() + [...e.classList].map((c) => '.' + c).join(''));
  const texts = [];
  const borders = [];
  for (const e of document.body.querySelectorAll('*')) {
    if (e.closest('svg, script, style') || !shown(e)) continue;
    const s = getComputedStyle(e);
    const ownText = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
    if (ownText) texts.push({ what: name(e), ink: s.color, opacity: opacity(e), grounds: grounds(e) });
    for (const side of ['top', 'right', 'bottom', 'left']) {
      if (parseFloat(s.getPropertyValue(`border-${side}-width`)) > 0 && s.getPropertyValue(`border-${side}-style`) !== 'none') {
        borders.push({ what: `${name(e)} border-${side}`, ink: s.getPropertyValue(`border-${side}-color`), opacity: opacity(e), grounds: grounds(e) });
        break;
      }
    }
  }
  return { texts, borders };
};

function over(top, ground) {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + ground[i] * (1 - a)).concat(1);
}

// The colour a stack of grounds shows (own first, page last, white under all).
function groundOf(list) {
  let ground = [255, 255, 255, 1];
  for (const c of [...list].reverse().map(parseColour)) if (c) ground = over(c, ground);
  return ground;
}

function luminance(rgb) {
  const [r, g, b] = rgb.slice(0, 3).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function ratio(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Contrast ratios of one panel: texts against the ground under them, borders
// against the grounds on both of their sides (inside and outside).
function contrastOf({ texts, borders }) {
  const inkOn = (item, ground) => {
    const ink = parseColour(item.ink);
    return over([ink[0], ink[1], ink[2], ink[3] * item.opacity], ground);
  };
  return {
    texts: texts.map((t) => {
      const ground = groundOf(t.grounds);
      return { what: t.what, ratio: ratio(inkOn(t, ground), ground) };
    }),
    borders: borders.filter((b) => parseColour(b.ink)[3] > 0).map((b) => {
      const inside = groundOf(b.grounds);
      const outside = groundOf(b.grounds.slice(1));
      return { what: b.what, ratio: Math.min(ratio(inkOn(b, outside), outside), ratio(inkOn(b, outside), inside)) };
    }),
  };
}

const CONTRAST_PANELS = ['loading', 'overview', 'detail', 'settings', 'error'];

// Opens every panel (the error panel with its details shown) and gives the
// lowest ratio per element kind: texts and borders.
async function contrastTable(page, askForMore) {
  const lowest = { texts: new Map(), borders: new Map() };
  for (const panel of CONTRAST_PANELS) {
    await openPanel(page, panel);
    await askForMore(page);
    await page.evaluate(() => { document.querySelector('.diag-disclosure').open = true; });
    await settled(page);
    const found = contrastOf(await page.evaluate(inkAndGrounds));
    for (const kind of ['texts', 'borders']) {
      for (const { what, ratio: r } of found[kind]) {
        const key = `${panel} ${what}`;
        if (!lowest[kind].has(key) || lowest[kind].get(key) > r) lowest[kind].set(key, r);
      }
    }
  }
  return lowest;
}

function below(map, limit) {
  return [...map].filter(([, r]) => r < limit).map(([what, r]) => `${what} ${r.toFixed(2)}`);
}

// Prints the lowest ratio of each kind of element over all panels, for the
// record of what "more contrast" changes (the test asserts only the limits).
function printContrast(label, table) {
  const kinds = new Map();
  for (const kind of ['texts', 'borders']) {
    for (const [what, r] of table[kind]) {
      // "overview #agent-touch-3" and "detail #agent-touch-1" are one kind.
      const family = `${kind === 'texts' ? 'text' : 'border'} ${what.replace(/^\S+ /, '').replace(/-\d+\b/g, '')}`;
      if (!kinds.has(family) || kinds.get(family) > r) kinds.set(family, r);
    }
  }
  console.log(`# contrast ${label}: ${[...kinds].map(([k, r]) => `${k} ${r.toFixed(2)}`).join('; ')}`);
}

async function moreContrastHolds(page, scheme) {
  printContrast(`${page.engine} ${scheme} design`, await contrastTable(page, async () => {}));
  // The shell's mark, which both engines can be given.
  const desktop = await contrastTable(page, (p) => p.evaluate(() => document.documentElement.classList.add('desktop-high-contrast')));
  printContrast(`${page.engine} ${scheme} desktop high contrast`, desktop);
  assert.deepEqual(below(desktop.texts, 4.5), [], 'texts under 4.5:1');
  assert.deepEqual(below(desktop.borders, 3), [], 'borders under 3:1');
  if (page.engine !== 'chromium') return;
  // The page's own preference, which Chromium can be told.
  await page.raw.emulateMedia({ contrast: 'more' });
  try {
    const media = await contrastTable(page, async () => {});
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('contrast-more')), true);
    assert.deepEqual(below(media.texts, 4.5), [], 'texts under 4.5:1 (prefers-contrast: more)');
    assert.deepEqual(below(media.borders, 3), [], 'borders under 3:1 (prefers-contrast: more)');
  } finally {
    await page.raw.emulateMedia({ contrast: 'no-preference' });
  }
}

// ---------------------------------------------------------------------------
// Focus ring

// Controls reached by Tab, per panel in document order; the ring must show
// on each.
const FOCUSABLE = {
  overview: ['#refresh-btn', '.agent-open', '.live-badge--toggle', '#scope-federated'],
  detail: ['#back-btn'],
  settings: ['.roster-check'],
  error: ['.diag-disclosure > summary'],
};

async function tabTo(page, selector) {
  for (let i = 0; i < 40; i++) {
    await page.press('Tab');
    if (await page.evaluate((s) => document.activeElement === document.querySelector(s), selector)) return settled(page);
  }
  assert.fail(`Tab never reached ${selector}`);
}

const focusLook = () => {
  // An agent's opening button wears its ring on the card around it.
  const active = document.activeElement;
  const e = active.classList.contains('agent-open') ? active.closest('.agent-row') : active;
  const s = getComputedStyle(e);
  return {
    visible: document.activeElement.matches(':focus-visible'),
    style: s.outlineStyle,
    width: s.outlineWidth,
    offset: s.outlineOffset,
    colour: s.outlineColor,
    shadow: s.boxShadow,
  };
};

async function focusRings(page, scheme) {
  for (const [panel, selectors] of Object.entries(FOCUSABLE)) {
    await openPanel(page, panel);
    // In document order, so one load serves the panel's controls.
    for (const selector of selectors) {
      await tabTo(page, selector);
      // WebKit's theme drops box shadows from native check boxes, so there
      // the outline alone carries the ring.
      const halo = !(page.engine === 'webkit' && selector === '.roster-check');
      // Cards fade their halo in; wait for its end state (a missing halo
      // fails here by timing out).
      if (halo) {
        await waitFor(page, () => {
          const active = document.activeElement;
          const holder = active.classList.contains('agent-open') ? active.closest('.agent-row') : active;
          return /0px 0px 0px 3px/.test(getComputedStyle(holder).boxShadow);
        }, [],
          { what: `the focus halo on ${selector} (${scheme})` });
      }
      assertRing(await page.evaluate(focusLook), scheme, `${scheme} ${selector}`, halo);
    }
  }
}

function assertRing(look, scheme, what, halo) {
  assert.equal(look.visible, true, `${what}: focus-visible`);
  assert.equal(look.style, 'solid', `${what}: outline style`);
  assert.equal(look.width, '2px', `${what}: outline width`);
  assert.equal(look.offset, '2px', `${what}: outline offset`);
  assert.ok(sameColour(look.colour, expectedColour('drone-deep', scheme)), `${what}: outline colour ${look.colour}`);
  // The halo: a 3px spread in the deep rose at 30%.
  if (halo) assert.match(look.shadow, /0px 0px 0px 3px/, `${what}: halo ${look.shadow}`);
}

// ---------------------------------------------------------------------------

const motion = () => {
  const s = (sel) => getComputedStyle(document.querySelector(sel));
  return {
    panel: s('#state-overview').animationName,
    transitions: ['#health-badge', '.live-caret', '.agent-row', '.icon-btn', '.scope-seg', '.live-badge', '#back-btn', '.docs-link']
      .map((sel) => [sel, s(sel).transitionDuration.split(',').some((d) => parseFloat(d) > 0)]),
  };
};

// The pulses as the page's clock runs (the stub bridge's clock: timers fire
// only when the test moves it): at each moment given in ms since the page
// loaded, the strength of the first live dot and of the health dot (the
// alpha of their colour; 1 for a dot at full strength or missing) and their
// colours; and every moment at which a timer of the page fired on the way.
async function pulseSteps(page, moments) {
  const steps = [];
  const fired = [];
  let now = 0;
  for (const at of moments) {
    fired.push(...(await page.evaluate((ms) => window.__stub.runClock(ms), at - now)));
    now = at;
    steps.push(await page.evaluate((t) => {
      const dot = (sel) => {
        const e = document.querySelector(sel);
        return e ? getComputedStyle(e).backgroundColor : null;
      };
      return { at: t, live: dot('.live-dot'), health: dot('.health-dot') };
    }, at));
  }
  for (const s of steps) {
    for (const dot of ['live', 'health']) {
      const c = s[dot] === null ? null : parseColour(s[dot]);
      s[dot] = { colour: s[dot], level: c === null ? 1 : Math.round(c[3] * 1000) / 1000 };
    }
  }
  return { steps, fired };
}

// [ms, live dot's strength, health dot's strength] at each step.
const levels = (steps) => steps.map((s) => [s.at, s.live.level, s.health.level]);

// The design's pulse at t periods: opacity 1, down to 0.35 halfway, back to
// 1, each half on the easing cubic-bezier(0.2, 0, 0, 1).
function breath(t) {
  const bezier = (p1, p2, s) => 3 * (1 - s) ** 2 * s * p1 + 3 * (1 - s) * s * s * p2 + s ** 3;
  const ease = (x) => {
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 50; i++) {
      const mid = (lo + hi) / 2;
      if (bezier(0.2, 0, mid) < x) lo = mid;
      else hi = mid;
    }
    return bezier(0, 1, (lo + hi) / 2);
  };
  const u = t - Math.floor(t);
  return u < 0.5 ? 1 - 0.65 * ease(2 * u) : 0.35 + 0.65 * ease(2 * u - 1);
}

// Drawn in steps of one 300 ms clock from page start, each the curve at its
// moment: six steps per live period (1.8 s), eight per health period (2.4 s).
function breathAt(ms) {
  const tick = Math.floor(ms / 300);
  return [ms, breath((tick % 6) / 6), breath((tick % 8) / 8)];
}

function assertLevels(got, want, what) {
  assert.equal(got.length, want.length, what);
  got.forEach((g, i) => {
    const close = g[0] === want[i][0] && Math.abs(g[1] - want[i][1]) <= 0.006 && Math.abs(g[2] - want[i][2]) <= 0.006;
    assert.ok(close, `${what}: at ${g[0]} ms got [live, health] ${g.slice(1)}, want ${want[i].slice(1).map((x) => x.toFixed(3))}`);
  });
}

// Chromium only: hovers a row and reports its transform once it has settled.
async function hoverTransform(page, panel, sel) {
  await openPanel(page, panel);
  await page.raw.hover(sel);
  await settled(page);
  return page.evaluate((s) => getComputedStyle(document.querySelector(s)).transform, sel);
}

async function screenshots(page, scheme) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const [panel, name] of [['overview', 'overview'], ['detail', 'deep-report'], ['settings', 'roster'], ['error', 'error']]) {
    await openPanel(page, panel);
    // Pulses held at full strength, so no shot catches them mid-fade; the
    // error panel with its technical details open.
    await page.evaluate(() => {
      document.querySelector('.diag-disclosure').open = true;
      for (const a of document.getAnimations()) {
        a.pause();
        a.currentTime = 0;
      }
      if (document.activeElement) document.activeElement.blur();
    });
    const file = path.join(ARTIFACTS, `${name}-${scheme}.png`);
    const png = await page.screenshot(file);
    assert.equal(png.readUInt32BE(16), 380, `${file} width`);
    assert.equal(png.readUInt32BE(20), 600, `${file} height`);
  }
}

// One engine window at a time: under a bare X server a second window takes
// the keyboard focus, and then no element matches :focus-visible. For the
// same reason WebKit keeps its own window size.
function withEngine(engineName, opts) {
  const state = {};
  before(async () => {
    state.engine = await launchEngine(engineName, {
      ...opts,
      viewport: engineName === 'chromium' ? { width: 380, height: 600 } : undefined,
    });
    state.page = await state.engine.newPage();
  });
  after(async () => {
    await state.engine?.close();
  });
  return state;
}

after(closeDisplay);

for (const engineName of ENGINES) {
  describe(`look in ${engineName}, light scheme, full motion`, () => {
    const at = withEngine(engineName, { colorScheme: 'light', reducedMotion: 'no-preference' });

    test('components take their light tokens', async () => {
      await componentTable(at.page, 'light');
    });

    test('more contrast, light: every text 4.5:1 and every border 3:1 against their ground', async () => {
      await moreContrastHolds(at.page, 'light');
    });

    test('keyboard focus shows the ring on every kind of control; a pointer click shows none', async () => {
      await focusRings(at.page, 'light');
      // Clicks that keep the focus where it lands: the live badge toggles its
      // list, the summary its details, the current scope does nothing.
      for (const [panel, selector] of [['overview', '.live-badge--toggle'], ['overview', '#scope-local'], ['error', '.diag-disclosure > summary']]) {
        await openPanel(at.page, panel);
        await at.page.click(selector);
        const look = await at.page.evaluate((s) => {
          const e = document.querySelector(s);
          return { visible: e.matches(':focus-visible'), style: getComputedStyle(e).outlineStyle };
        }, selector);
        assert.deepEqual(look, { visible: false, style: 'none' }, `after a click on ${selector}`);
      }
    });

    test('panels fade in, controls transition', async () => {
      await openPanel(at.page, 'overview');
      const on = await at.page.evaluate(motion);
      assert.equal(on.panel, 'panel-fade');
      for (const [sel, moving] of on.transitions) assert.equal(moving, true, `${sel} has a transition`);
    });

    test('live dots breathe every 1.8 s, the green health dot every 2.4 s, in eased steps of one clock', async () => {
      await openPanel(at.page, 'overview');
      const moments = [0, 299];
      for (let ms = 300; ms <= 7200; ms += 300) moments.push(ms);
      moments.push(7350);
      const { steps, fired } = await pulseSteps(at.page, moments);
      assertLevels(levels(steps), moments.map(breathAt), 'breathing levels');
      // At least four distinct looks per period, falling to 0.35 and back.
      const looks = (i) => new Set(steps.map((s) => levels([s])[0][i].toFixed(2)));
      assert.ok(looks(1).size >= 4 && looks(2).size >= 4, `looks: live ${[...looks(1)]}, health ${[...looks(2)]}`);
      assert.deepEqual([Math.min(...levels(steps).map((l) => l[1])), Math.min(...levels(steps).map((l) => l[2]))], [0.35, 0.35]);
      // One wake-up per tick for both dots; besides them only the 5 s label tick.
      const ticks = [];
      for (let ms = 300; ms <= 7200; ms += 300) ticks.push(ms);
      assert.deepEqual(fired, [...ticks.filter((ms) => ms < 5000), 5000, ...ticks.filter((ms) => ms > 5000)]);
      // Each step is the dot's green, paler by its level.
      for (const s of steps) {
        for (const [dot, look] of [['live', s.live], ['health', s.health]]) {
          const want = expectedColour('green@' + look.level * 100, 'light');
          assert.ok(sameColour(look.colour, want), `${dot} dot at ${s.at} ms: ${look.colour}`);
        }
      }
    });

    test('the pulse belongs to green and to shown live dots; nothing pulsing, no timer', async () => {
      await openPanel(at.page, 'error');
      const { steps, fired } = await pulseSteps(at.page, [1200, 2400]);
      assert.deepEqual(levels(steps), [[1200, 1, 1], [2400, 1, 1]]);
      assert.deepEqual(fired, [], 'no live dot and a red health dot: nothing wakes');
    });

    test('the pulses hold still while the window does not have the focus or is hidden', async () => {
      await openPanel(at.page, 'overview');
      const stepsAt = async (moments) => levels((await pulseSteps(at.page, moments)).steps);
      let clock = 0;
      const breathing = async (moments, what) => {
        const got = await stepsAt(moments);
        clock += moments[moments.length - 1];
        assertLevels(got, moments.map((ms) => [ms, ...breathAt(clock - moments[moments.length - 1] + ms).slice(1)]), what);
      };
      const stillFor = async (ms) => {
        const { steps, fired } = await pulseSteps(at.page, [ms / 2, ms]);
        clock += ms;
        assert.deepEqual(levels(steps).map(([, l, h]) => [l, h]), [[1, 1], [1, 1]], 'full strength throughout');
        assert.ok(fired.every((t) => t % 5000 === 0), `only the label tick woke: ${fired}`);
      };
      await breathing([1200], 'both faded at 1.2 s');

      await at.page.evaluate(() => window.dispatchEvent(new Event('blur')));
      assert.deepEqual(await stepsAt([0]), [[0, 1, 1]], 'unfocused: full strength at once');
      await stillFor(4500);
      await at.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      // Focused again at 5.7 s: the steps keep their phase from page start.
      await breathing([0, 900], 'focused again');

      await at.page.evaluate(() => window.__stub.setHidden(true));
      assert.deepEqual(await stepsAt([0]), [[0, 1, 1]], 'hidden: full strength at once');
      await stillFor(4500);
      await at.page.evaluate(() => window.__stub.setHidden(false));
      await breathing([0, 900], 'shown at 11.1 s, in phase');
    });

    test('the top bar is frosted where the engine can, and opaque paper where it cannot', async () => {
      await openPanel(at.page, 'overview');
      const bar = () => {
        const s = getComputedStyle(document.querySelector('.topbar'));
        return { ground: s.backgroundColor, filter: s.backdropFilter || s.webkitBackdropFilter || 'none' };
      };
      const frosted = await at.page.evaluate(bar);
      assert.ok(sameColour(frosted.ground, expectedColour('bg@82', 'light')), frosted.ground);
      assert.match(frosted.filter, /blur\(14px\) saturate\(1\.2\)/);

      // Without the engine's support the conditional rule does not apply;
      // dropping it from the sheet shows what such an engine renders.
      const dropped = await at.page.evaluate(() => {
        let n = 0;
        for (const sheet of document.styleSheets) {
          for (let i = sheet.cssRules.length - 1; i >= 0; i--) {
            const r = sheet.cssRules[i];
            if (r.conditionText !== undefined && /backdrop-filter/.test(r.conditionText)) {
              sheet.deleteRule(i);
              n++;
            }
          }
        }
        return n;
      });
      assert.ok(dropped >= 1, 'the frosted look is conditional on backdrop-filter support');
      const plain = await at.page.evaluate(bar);
      assert.ok(sameColour(plain.ground, expectedColour('bg', 'light')), plain.ground);
      assert.equal(plain.filter, 'none');
    });

    test('a long list scrolls only the content area', async () => {
      await openPanel(at.page, 'list', LONG_LIST);
      await waitFor(at.page, () => document.querySelectorAll('.agent-row').length === 40);
      const frame = await at.page.evaluate(() => {
        const rect = (sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return { top: Math.round(r.top), bottom: Math.round(r.bottom) };
        };
        const content = document.querySelector('.content');
        const before = { top: rect('.topbar'), status: rect('.statusbar') };
        content.scrollTop = content.scrollHeight;
        window.scrollTo(0, 10000);
        const last = [...document.querySelectorAll('.agent-row')].pop().getBoundingClientRect();
        return {
          before,
          after: { top: rect('.topbar'), status: rect('.statusbar') },
          contentScrolled: content.scrollTop > 0,
          pageScroll: document.scrollingElement.scrollTop,
          viewport: innerHeight,
          lastRowVisible: last.bottom <= document.querySelector('.statusbar').getBoundingClientRect().top + 1,
        };
      });
      assert.deepEqual(frame.after, frame.before);
      assert.equal(frame.before.top.top, 0);
      assert.equal(frame.before.status.bottom, frame.viewport);
      assert.equal(frame.contentScrolled, true);
      assert.equal(frame.pageScroll, 0);
      assert.equal(frame.lastRowVisible, true);
    });

    test('a long summary line ends in an ellipsis and leaves the age and chevron their size', async () => {
      await openPanel(at.page, 'list', LONG_LINE);
      await waitFor(at.page, () => document.querySelectorAll('.agent-row').length === 2);
      const rows = await at.page.evaluate(() => [...document.querySelectorAll('.agent-row')].map((row) => {
        const sub = row.querySelector('.agent-sub');
        const s = getComputedStyle(sub);
        const w = (sel) => row.querySelector(sel).getBoundingClientRect().width;
        return {
          clipped: sub.scrollWidth > sub.clientWidth,
          ellipsis: s.textOverflow,
          oneLine: sub.getBoundingClientRect().height < 2 * parseFloat(s.fontSize),
          rowFits: row.scrollWidth <= row.clientWidth,
          touch: w('.agent-touch'),
          chev: w('.chev'),
        };
      }));
      const [long, short] = rows;
      assert.equal(long.clipped, true);
      assert.equal(long.ellipsis, 'ellipsis');
      assert.equal(long.oneLine, true);
      assert.equal(long.rowFits, true);
      assert.equal(short.clipped, false);
      assert.equal(long.touch, short.touch);
      assert.equal(long.chev, short.chev);
    });

    test('the text faces load from the page\'s own fonts folder', async () => {
      await openPanel(at.page, 'error');
      const fonts = await at.page.evaluate(() => document.fonts.ready.then(() => ({
        sans: document.fonts.check('13px "Geist"'),
        mono: document.fonts.check('11px "Geist Mono"'),
        bodyFamily: getComputedStyle(document.body).fontFamily,
        diagFamily: getComputedStyle(document.querySelector('.diag')).fontFamily,
        loaded: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '')).sort(),
        foreign: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith(location.origin)),
      })));
      assert.equal(fonts.sans, true);
      assert.equal(fonts.mono, true);
      assert.match(fonts.bodyFamily, /^"?Geist"?,/);
      assert.match(fonts.diagFamily, /^"?Geist Mono"?,/);
      assert.deepEqual(fonts.loaded, ['Geist', 'Geist Mono']);
      assert.deepEqual(fonts.foreign, []);
      assert.ok(at.engine.server.requests.includes('/fonts/Geist-variable.woff2'));
      assert.ok(at.engine.server.requests.includes('/fonts/GeistMono-variable.woff2'));
    });

    if (engineName === 'chromium') {
      test('the scheme follows the system live, without a reload', async () => {
        await openPanel(at.page, 'overview');
        const ground = () => getComputedStyle(document.body).backgroundColor;
        assert.ok(sameColour(await at.page.evaluate(ground), expectedColour('bg', 'light')));
        try {
          await at.page.raw.emulateMedia({ colorScheme: 'dark' });
          assert.ok(sameColour(await at.page.evaluate(ground), expectedColour('bg', 'dark')));
          assert.equal(await at.page.evaluate(() => document.querySelectorAll('.agent-row').length), 5, 'no re-render');
        } finally {
          await at.page.raw.emulateMedia({ colorScheme: 'light' });
        }
      });

      test('agent rows lift on hover; roster rows do not', async () => {
        assert.equal(await hoverTransform(at.page, 'overview', '.agent-row'), 'matrix(1, 0, 0, 1, 0, -1)');
        assert.equal(await hoverTransform(at.page, 'settings', '.roster-row'), 'none');
      });

      test('screenshots of the main panels at 380 x 600, light', async () => {
        await screenshots(at.page, 'light');
      });
    }
  });

  describe(`look in ${engineName}, dark scheme, reduced motion`, () => {
    const at = withEngine(engineName, { colorScheme: 'dark', reducedMotion: 'reduce' });

    test('components take their dark tokens', async () => {
      await componentTable(at.page, 'dark');
    });

    test('more contrast, dark: every text 4.5:1 and every border 3:1 against their ground', async () => {
      await moreContrastHolds(at.page, 'dark');
    });

    test('keyboard focus shows the ring on every kind of control', async () => {
      await focusRings(at.page, 'dark');
    });

    test('no pulse, no panel fade and no control transitions', async () => {
      await openPanel(at.page, 'overview');
      const { steps, fired } = await pulseSteps(at.page, [900, 1200, 2700]);
      assert.deepEqual(levels(steps), [[900, 1, 1], [1200, 1, 1], [2700, 1, 1]]);
      assert.deepEqual(fired, [], 'no pulse timer');
      const off = await at.page.evaluate(motion);
      assert.equal(off.panel, 'none');
      for (const [sel, moving] of off.transitions) assert.equal(moving, false, `${sel} has no transition`);
    });

    if (engineName === 'chromium') {
      test('agent rows do not lift on hover', async () => {
        assert.equal(await hoverTransform(at.page, 'overview', '.agent-row'), 'none');
      });

      test('screenshots of the main panels at 380 x 600, dark', async () => {
        await screenshots(at.page, 'dark');
      });
    }
  });
}
