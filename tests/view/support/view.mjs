// Helpers for the view's behaviour tests: report fixtures in the form the
// native side writes them, a per-engine suite that keeps one browser session
// per engine and loads a fresh page for every test, and a compact reading of
// what the page shows.
import { describe, before, after } from 'node:test';
import { ENGINES, launchEngine, closeDisplay, waitFor } from './engines.mjs';

export { waitFor };

// VIEW_ENGINES=chromium (or webkit) narrows a run while working on a test.
const SELECTED = (process.env.VIEW_ENGINES || ENGINES.join(',')).split(',').map((s) => s.trim()).filter(Boolean);

// ---------------------------------------------------------------------------
// Fixtures: every member present, as the native writer hands them on.

export function agent(fields = {}) {
  return {
    id: 'codex',
    type: null,
    instance: null,
    role_narrative: null,
    last_updated: null,
    capability_count: null,
    session_count: null,
    freshest_session_date: null,
    recent_activity: [],
    parse_error: null,
    source: null,
    source_kind: null,
    live_process_count: null,
    live_count: null,
    live_sessions: [],
    recent_threads: [],
    ...fields,
  };
}

export function session(fields = {}) {
  return { instance: null, session_id: null, title: null, host: null, project: null, started_at: null, age_s: null, ...fields };
}

export function source(name, kind = 'peer', reachable = true, agentCount = 0) {
  return { name, kind, reachable, agent_count: agentCount };
}

export function result({ health = 'green', agents = [], sources = [], generated_from = '/home/u/.vantrel', ...rest } = {}) {
  return {
    health,
    report: { schema: 'vantrel.agents/1', generated_from, machine: null, agents, sources },
    error: null,
    command: 'vantrel agents --json',
    cli_path: '/usr/bin/vantrel',
    cli_resolved_via: 'PATH',
    ...rest,
  };
}

export function failed(error, rest = {}) {
  return { health: 'red', report: null, error, command: '', cli_path: '', cli_resolved_via: '', ...rest };
}

export function roster(agents, rest = {}) {
  return { report: { schema: 'vantrel.roster/1', agents }, error: null, ...rest };
}

export function rosterAgent(fields = {}) {
  return { id: 'codex', label: null, detected: true, enabled: true, manifest: false, ...fields };
}

const pad = (n) => String(n).padStart(2, '0');

// A local date-and-time text `days` days before today at noon, with no
// offset (read as local time), so day counts never straddle midnight.
export function localNoonDaysAgo(days) {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - days);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T12:00:00`;
}

// ---------------------------------------------------------------------------
// Suites

// Registers `register(ctx)`'s tests once per engine. ctx.page is one page
// (session) kept for the engine's suite; ctx.open() loads the view afresh.
export function forEachEngine(register, launchOptions = {}) {
  for (const name of ENGINES) {
    describe(name, { skip: !SELECTED.includes(name) && `VIEW_ENGINES=${SELECTED.join(',')}` }, () => {
      const ctx = { engine: null, page: null, name };
      before(async () => {
        ctx.engine = await launchEngine(name, launchOptions);
        ctx.page = await ctx.engine.newPage();
      });
      after(async () => {
        if (ctx.engine) await ctx.engine.close();
        await closeDisplay();
      });
      // Loads the page; with `first`, answers its first read with it.
      ctx.open = async (first, { query = '' } = {}) => {
        await ctx.page.goto('/index.html' + query);
        if (query.includes('bare')) return ctx.page;
        await waitFor(ctx.page, () => window.__stub && window.__stub.pending('get_agents') === 1, [], { what: 'the first read' });
        if (first !== undefined) await resolve(ctx.page, 'get_agents', first);
        return ctx.page;
      };
      register(ctx);
    });
  }
}

// ---------------------------------------------------------------------------
// Driving the stub bridge

export const resolve = (page, command, value) => page.evaluate((c, v) => window.__stub.resolve(c, v), command, value);
export const reject = (page, command, message) => page.evaluate((c, m) => window.__stub.reject(c, m), command, message);
export const emit = (page, event, payload) => page.evaluate((e, p) => window.__stub.emit(e, p), event, payload);
export const calls = (page, command) => page.evaluate((c) => window.__stub.calls(c === null ? undefined : c), command ?? null);
export const pending = (page, command) => page.evaluate((c) => window.__stub.pending(c), command);

// ---------------------------------------------------------------------------
// Reading the page

// What the shell shows: the visible panel, the top bar and the footer.
export function shellState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const visible = [...document.querySelectorAll('.state-panel')].filter((p) => !p.classList.contains('hidden')).map((p) => p.id);
    const disclosure = document.querySelector('#state-error .diag-disclosure');
    return {
      panels: visible,
      health: $('health-badge').getAttribute('data-health'),
      healthText: $('health-text').textContent,
      tooltip: $('health-badge').getAttribute('title') || '',
      updated: $('updated-at').textContent,
      scopeStatus: $('scope-status').textContent,
      errorDetail: $('error-detail').textContent,
      diag: $('error-command').textContent,
      diagShown: !disclosure.classList.contains('hidden'),
      diagOpen: disclosure.open,
      emptySource: $('empty-source').textContent,
      // Busy controls are marked, never disabled (that would drop the focus).
      refreshDisabled: $('refresh-btn').getAttribute('aria-disabled') === 'true' || $('refresh-btn').disabled,
      scopeDisabled: ['scope-local', 'scope-federated'].map((id) => $(id).getAttribute('aria-disabled') === 'true' || $(id).disabled),
    };
  });
}

export const visiblePanel = async (page) => (await shellState(page)).panels.join(',');

// The overview's rows, in order, with what each shows.
export function listState(page) {
  return page.evaluate(() => {
    const text = (el) => (el ? el.textContent : null);
    const items = [...document.querySelectorAll('#agent-list > *')].map((el) => {
      if (el.classList.contains('machine-head')) {
        return { head: text(el.querySelector('.machine-name')), meta: text(el.querySelector('.machine-meta')), dot: el.querySelector('.machine-dot').className };
      }
      if (el.classList.contains('machine-empty')) return { note: el.textContent, classes: el.className };
      const row = el.querySelector('.agent-row');
      const badge = row.querySelector('.live-badge');
      const subList = el.querySelector('.agent-sessions');
      return {
        name: text(row.querySelector('.agent-id')),
        sub: text(row.querySelector('.agent-sub')),
        touch: text(row.querySelector('.agent-touch')),
        pulse: row.querySelector('.agent-pulse').className.replace('agent-pulse', '').trim(),
        badge: badge ? text(badge).replace('›', '').trim() : null,
        badgeTitle: badge ? badge.getAttribute('title') : null,
        toggle: badge ? badge.classList.contains('live-badge--toggle') : null,
        expanded: subList ? !subList.classList.contains('hidden') : null,
        sessions: subList ? [...subList.querySelectorAll('.agent-session')].map((s) => [...s.children].slice(1).map((c) => c.className + ':' + c.textContent)) : null,
      };
    });
    const live = document.getElementById('live-total');
    return {
      count: document.getElementById('agent-count').textContent,
      liveTotal: live.classList.contains('hidden') ? null : live.textContent,
      items,
    };
  });
}
