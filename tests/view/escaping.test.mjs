// Report, roster and error texts are shown as text everywhere they appear:
// markup, quotes, entities and script-looking titles never become elements,
// attributes or running code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  forEachEngine, agent, session, source, result, failed, roster, rosterAgent, resolve, visiblePanel,
} from './support/view.mjs';

const H = '<img src=x onerror="window.__pwned=1"><u>u</u></script><script>window.__pwned=2</script>"\'&amp;';
const MARKER = '\n\nTechnical details: ';

// Each place: [what, selector, where the text shows ('text' or an attribute)].
async function assertShownLiterally(page, places) {
  const got = await page.evaluate((list) => list.map(([, selector, where]) => {
    const els = [...document.querySelectorAll(selector)];
    return els.map((el) => (where === 'text' ? el.textContent : el.getAttribute(where)));
  }), places);
  places.forEach(([what, selector], i) => {
    assert.ok(got[i].length > 0, `${what}: nothing matches ${selector}`);
    assert.ok(got[i].some((v) => typeof v === 'string' && v.includes(H)), `${what}: ${JSON.stringify(got[i])}`);
  });
}

async function assertNothingInjected(page) {
  const state = await page.evaluate(() => ({
    pwned: window.__pwned ?? null,
    imgs: document.querySelectorAll('img, u').length,
    scripts: [...document.scripts].map((s) => s.getAttribute('src')),
    handlers: [...document.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
  }));
  assert.deepEqual(state, { pwned: null, imgs: 0, scripts: ['/__test/stub-bridge.js', 'main.js'], handlers: 0 });
}

forEachEngine((ctx) => {
  test('hostile report text in the list and the deep report', async () => {
    const hostile = agent({
      id: H,
      type: H,
      instance: H,
      role_narrative: H,
      session_count: 2,
      live_count: 2,
      live_sessions: [session({ title: H, host: H, project: 'p' }), session({ project: H, instance: H })],
      recent_threads: [{ title: H, instance: H, updated_at: H }],
      recent_activity: [{ date: H, visibility: H, project_focus: [H, 'x'], key_actions: [H] }],
    });
    const page = await ctx.open(result({ agents: [hostile, agent({ id: 'codex', parse_error: H })] }));
    await page.click('.live-badge--toggle');
    await assertShownLiterally(page, [
      ['name', '.agent-id', 'text'],
      ['subtitle', '.agent-sub', 'text'],
      ['badge tooltip', '.live-badge', 'title'],
      ['session label', '.agent-session-proj', 'text'],
      ['session host', '.agent-session-host', 'text'],
    ]);
    await assertNothingInjected(page);

    await page.click('#agent-list .agent-item:nth-child(1) .agent-row');
    assert.equal(await visiblePanel(page), 'state-detail');
    await assertShownLiterally(page, [
      ['report name', '.detail-id', 'text'],
      ['type line', '.detail-type', 'text'],
      ['role', '.detail-role', 'text'],
      ['entry labels', '.sess-date', 'text'],
      ['entry meta', '.sess-focus', 'text'],
      ['visibility', '.vis-badge', 'text'],
      ['actions', '.sess-actions li', 'text'],
    ]);
    await assertNothingInjected(page);

    await page.press('Escape');
    await page.click('#agent-list .agent-item:nth-child(2) .agent-row');
    await assertShownLiterally(page, [['parse error', '.detail-error', 'text']]);
    await assertNothingInjected(page);
  });

  test('hostile machine names in the grouped list and the report', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#scope-federated');
    await resolve(page, 'get_agents_federated', result({
      agents: [agent({ id: 'codex', source: H }), agent({ id: 'cursor', source: H + '2' })],
      sources: [source(H, 'peer', true, 1)],
    }));
    await assertShownLiterally(page, [['machine names', '.machine-name', 'text']]);
    await page.click('#agent-list .agent-row');
    await assertShownLiterally(page, [['source tag', '.src-tag', 'text']]);
    await assertNothingInjected(page);
  });

  test('hostile error, command, CLI path and source folder', async () => {
    const page = await ctx.open(failed(H + MARKER + H, { command: H, cli_path: H, cli_resolved_via: H }));
    await assertShownLiterally(page, [
      ['error sentence', '#error-detail', 'text'],
      ['technical details', '#error-command', 'text'],
      ['badge tooltip', '#health-badge', 'title'],
    ]);
    const lines = await page.evaluate(() => document.getElementById('error-command').textContent.split('\n').length);
    assert.equal(lines, 3);
    await page.click('#refresh-btn');
    await resolve(page, 'get_agents', result({ agents: [], generated_from: H }));
    await assertShownLiterally(page, [['looked in', '#empty-source', 'text']]);
    await assertNothingInjected(page);
  });

  test('hostile roster ids and labels', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#settings-btn');
    await resolve(page, 'get_roster', roster([
      rosterAgent({ id: H, label: null, enabled: false, manifest: true }),
      rosterAgent({ id: 'helper', label: H }),
    ]));
    await assertShownLiterally(page, [
      ['row names', '.roster-name', 'text'],
      ['box labels', '.roster-check', 'aria-label'],
      ['purge tooltip', '.roster-row', 'title'],
    ]);
    await page.click('#roster-list .roster-row:nth-child(1) .roster-check');
    await resolve(page, 'set_agent_enabled', { report: null, error: 'Invalid agent id: ' + H });
    await assertShownLiterally(page, [['refusal', '#roster-error', 'text']]);
    assert.deepEqual(await page.evaluate(() => window.__stub.calls('set_agent_enabled').map((c) => c.args.agentId)), [H]);
    await assertNothingInjected(page);
  });
});
