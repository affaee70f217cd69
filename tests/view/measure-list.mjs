// Figures for big agent lists: the web process's memory and the page's time
// per read for reports of many agents, in a real engine through the view's
// test harness (stub bridge, test server). Prints figures; asserts nothing.
//
//   node measure-list.mjs [--engine webkit|chromium] [--counts 1000,10000,100000] [--reads 4]
//
// Each count gets a fresh browser. The report is made in the page, in the
// form the native side hands on (every member present), and each read is
// answered with its JSON text, as the shell's bridge does: the time of a
// read runs from that answer to the second frame after it, so it covers
// parsing, building the list, style, layout and paint. Memory is the web
// content process's (WebKit's web process, Chromium's renderers): resident
// (RSS) and proportional (PSS) after the reads, and the resident peak.
// VIEW_SRC_DIR measures another copy of the view (say, the one before a change).
import fs from 'node:fs';
import { launchEngine, closeDisplay, waitFor } from './support/engines.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const ENGINE = option('engine', 'webkit');
const COUNTS = option('counts', '1000,10000,100000').split(',').map(Number);
const READS = Number(option('reads', '4'));

// ---------------------------------------------------------------------------
// The processes whose memory counts

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function descendants(root) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const below = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const pid of all) {
      if (!below.has(pid) && below.has(parentOf(pid))) {
        below.add(pid);
        grew = true;
      }
    }
  }
  below.delete(root);
  return [...below];
}

function isContentProcess(pid) {
  try {
    if (ENGINE === 'webkit') return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
}

function kib(text, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) : 0;
}

// MiB summed over the content processes of this script's browser.
function contentMemory() {
  const sum = { rss: 0, peak: 0, pss: 0, processes: 0 };
  for (const pid of descendants(process.pid).filter(isContentProcess)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      sum.rss += kib(status, 'VmRSS') / 1024;
      sum.peak += kib(status, 'VmHWM') / 1024;
      sum.pss += kib(rollup, 'Pss') / 1024;
      sum.processes += 1;
    } catch {
      // gone meanwhile
    }
  }
  return sum;
}

// ---------------------------------------------------------------------------
// In the page

// A report of n agents in the form the native side writes it: a mix of
// branded and unknown ids, one in fifty live with a session, a few broken
// manifests. Runs in the page, so the report never crosses the driver.
function makeReportText(n) {
  const ids = ['claude-code', 'codex', 'copilot-cli', 'cursor', 'cascade', 'hermes', null];
  const agents = [];
  for (let i = 0; i < n; i++) {
    const live = i % 50 === 0;
    const day = `2026-12-${String(1 + (i % 28)).padStart(2, '0')}`;
    agents.push({
      id: ids[i % ids.length] || `agent-${i}`,
      type: 'cli',
      instance: `host-${i % 13}`,
      role_narrative: null,
      last_updated: `${day}T09:00:00Z`,
      capability_count: i % 17,
      session_count: i % 40,
      freshest_session_date: day,
      recent_activity: [],
      parse_error: i % 997 === 5 ? 'line 3: bad indent' : null,
      source: 'workstation',
      source_kind: 'local',
      live_process_count: null,
      live_count: live ? 1 : null,
      live_sessions: live ? [{ instance: 'default', session_id: `s-${i}`, title: `Task ${i}`, host: 'workstation', project: 'repo', started_at: null, age_s: 30 }] : [],
      recent_threads: [],
    });
  }
  const result = {
    health: 'green',
    report: {
      schema: 'vantrel.agents/1',
      generated_from: '/home/ada/.vantrel',
      machine: 'workstation',
      agents,
      sources: [{ name: 'workstation', kind: 'local', reachable: true, agent_count: n }],
    },
    error: null,
    command: 'vantrel agents --json',
    cli_path: '/usr/bin/vantrel',
    cli_resolved_via: 'PATH',
  };
  window.__reportText = JSON.stringify(result);
  return window.__reportText.length;
}

// One read: the pending get_agents call answered with the report's text.
// Timed from the answer to the list rendered and laid out (the read's own
// work: parsing, building the list, style and layout), and on to the
// second frame after it (painted; the engine's frame pacing adds to it).
// Each read finds the live sessions' heartbeats a little older, as real
// reads do, so no read repeats the last.
async function timedRead(r) {
  const text = window.__reportText.replaceAll('"age_s":30', `"age_s":${30 + r}`);
  const t0 = performance.now();
  const settled = window.__stub.resolveText('get_agents', text);
  // The page renders in the microtasks after the answer; inFlight drops
  // when it is done.
  for (let i = 0; i < 10000 && inFlight; i++) await Promise.resolve();
  document.documentElement.getBoundingClientRect();
  const laidOut = performance.now() - t0;
  await settled;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return {
    ms: laidOut,
    painted: performance.now() - t0,
    rows: document.querySelectorAll('#agent-list .agent-item').length,
    count: document.getElementById('agent-count').textContent,
  };
}

// ---------------------------------------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const f0 = (x) => x.toFixed(0);

async function measure(n) {
  const engine = await launchEngine(ENGINE, { viewport: ENGINE === 'chromium' ? { width: 380, height: 600 } : undefined });
  try {
    const page = await engine.newPage();
    await page.goto('/index.html');
    await waitFor(page, () => !!window.__stub && window.__stub.pending('get_agents') === 1, [], { what: 'the first read' });
    const bytes = await page.evaluate(makeReportText, n);
    const before = contentMemory();
    const times = [];
    const painted = [];
    let shown = null;
    for (let r = 0; r < READS; r++) {
      if (r > 0) {
        await page.evaluate(() => document.getElementById('refresh-btn').click());
        await waitFor(page, () => window.__stub.pending('get_agents') === 1, [], { what: 'the next read' });
      }
      shown = await page.evaluate(timedRead, r);
      times.push(shown.ms);
      painted.push(shown.painted);
    }
    // A moment for the engine to give back what the last read left.
    await page.evaluate(() => window.__stub.wait(2000));
    const after = contentMemory();
    return { n, bytes, before, after, times, painted, shown };
  } finally {
    await engine.close();
  }
}

console.log(`engine ${ENGINE}, ${READS} reads per count, view from ${process.env.VIEW_SRC_DIR || 'src/'}`);
console.log('read: answer to list laid out; painted: to the second frame after it');
console.log('agents   | JSON to page | rows built | first read ms | later reads ms, median (min-max) | painted ms, median | content RSS before reads MiB | RSS after MiB | PSS after MiB | RSS peak MiB');
for (const n of COUNTS) {
  const m = await measure(n);
  const later = m.times.slice(1);
  console.log([
    String(n).padStart(8),
    `${(m.bytes / 1048576).toFixed(1)} MB`.padStart(12),
    String(m.shown.rows).padStart(10),
    f0(m.times[0]).padStart(13),
    later.length ? `${f0(median(later))} (${f0(Math.min(...later))}-${f0(Math.max(...later))})`.padStart(32) : '-',
    f0(median(m.painted.slice(1).length ? m.painted.slice(1) : m.painted)).padStart(18),
    f0(m.before.rss).padStart(27),
    f0(m.after.rss).padStart(13),
    f0(m.after.pss).padStart(13),
    f0(m.after.peak).padStart(12),
  ].join(' | '));
}
await closeDisplay();
