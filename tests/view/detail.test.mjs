// The agent's deep report: head, stats, role, live sessions, threads and
// history, the parse-error report, and which agent stays open across
// refreshes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { forEachEngine, agent, session, result, resolve, emit, visiblePanel, localNoonDaysAgo } from './support/view.mjs';

// The report as text blocks, one string per element of interest.
function detailState(page) {
  return page.evaluate(() => {
    const body = document.getElementById('detail-body');
    const text = (sel) => [...body.querySelectorAll(sel)].map((el) => el.textContent);
    return {
      id: text('.detail-id'),
      type: text('.detail-type'),
      srcTag: text('.src-tag'),
      stats: [...body.querySelectorAll('.stat')].map((s) => `${s.querySelector('b').textContent} ${s.querySelector('span').textContent}`),
      role: text('.detail-role'),
      error: text('.detail-error'),
      sections: text('.detail-section-title'),
      entries: [...body.querySelectorAll('.sess')].map((s) => ({
        label: s.querySelector('.sess-date').textContent,
        badge: s.querySelector('.live-badge') ? 'live' : s.querySelector('.vis-badge') ? `${s.querySelector('.vis-badge').textContent}|${s.querySelector('.vis-badge').className}` : null,
        focus: s.querySelector('.sess-focus')?.textContent ?? null,
        actions: [...s.querySelectorAll('.sess-actions li')].map((li) => li.textContent),
      })),
      notes: text('p.muted.small'),
      mark: body.querySelector('.detail-head .agent-logo')?.getAttribute('class') ?? null,
    };
  });
}

async function openReport(ctx, agents, index = 0) {
  const page = await ctx.open(result({ agents }));
  await page.click(`#agent-list .agent-item:nth-child(${index + 1}) .agent-row`);
  assert.equal(await visiblePanel(page), 'state-detail');
  return page;
}

forEachEngine((ctx) => {
  test('a full report, section by section', async () => {
    const page = await openReport(ctx, [agent({
      id: 'claude-code',
      type: 'cli',
      instance: 'laptop',
      source: 'desk',
      last_updated: localNoonDaysAgo(2),
      session_count: 12,
      capability_count: 0,
      live_count: 2,
      role_narrative: 'Keeps the release notes honest.',
      live_sessions: [
        session({ title: 'Fix login', project: 'web', instance: 'tty1', host: 'desk', age_s: 30 }),
        session({ project: 'api', age_s: 125 }),
        session({ instance: 'ci-runner' }),
        session(),
      ],
      recent_threads: [
        { instance: 'app', title: 'Plan the migration', updated_at: localNoonDaysAgo(1) },
        { instance: 'app', title: null, updated_at: 'whenever' },
        { instance: null, title: null, updated_at: null },
      ],
      recent_activity: [
        { date: '2026-12-14', project_focus: ['engine', 'docs'], key_actions: ['Split the parser', 'Wrote tests'], visibility: 'public' },
        { date: '2026-12-13', project_focus: [], key_actions: [], visibility: 'private' },
        { date: '2026-12-12', project_focus: [], key_actions: [], visibility: '' },
        { date: '', project_focus: [], key_actions: [], visibility: 'org' },
      ],
    })]);
    const d = await detailState(page);
    assert.deepEqual(d.id, ['Claude Code']);
    assert.deepEqual(d.type, ['cli · laptop'], 'the source is not shown in local scope');
    assert.equal(d.mark, 'agent-logo agent-logo--detail');
    assert.deepEqual(d.stats, ['2d ago last touched', '2 live now', '12 sessions', '0 capabilities']);
    assert.deepEqual(d.role, ['Keeps the release notes honest.']);
    assert.deepEqual(d.sections, ['Live sessions', 'Recent threads', 'Recent sessions']);
    assert.deepEqual(d.entries, [
      { label: 'Fix login', badge: 'live', focus: 'web · tty1 · desk · heartbeat 30s ago', actions: [] },
      { label: 'api', badge: 'live', focus: 'heartbeat 2m ago', actions: [] },
      { label: 'ci-runner', badge: 'live', focus: 'ci-runner', actions: [] },
      { label: 'session', badge: 'live', focus: null, actions: [] },
      { label: 'Plan the migration', badge: null, focus: 'app · yesterday', actions: [] },
      { label: 'app', badge: null, focus: 'app · unknown', actions: [] },
      { label: 'thread', badge: null, focus: null, actions: [] },
      { label: '2026-12-14', badge: 'public|vis-badge vis-public', focus: 'engine, docs', actions: ['Split the parser', 'Wrote tests'] },
      { label: '2026-12-13', badge: 'private|vis-badge vis-private', focus: null, actions: [] },
      { label: '2026-12-12', badge: 'team|vis-badge', focus: null, actions: [] },
      { label: '–', badge: 'org|vis-badge', focus: null, actions: [] },
    ]);
    assert.deepEqual(d.notes, []);
  });

  test('stats and history edge cases', async (t) => {
    const cases = [
      {
        name: 'manifest error: head and error block only',
        a: { parse_error: 'line 3: mapping values are not allowed', session_count: 3, role_narrative: 'x', live_count: 1 },
        want: { type: ['manifest error'], stats: [], role: [], sections: [], error: ["⚠ Could not parse this agent's memory:line 3: mapping values are not allowed"] },
      },
      {
        name: 'no sessions but activity: the activity is not shown',
        a: { session_count: 0, recent_activity: [{ date: '2026-12-01', project_focus: [], key_actions: [], visibility: '' }] },
        want: { sections: [], notes: ["No sessions recorded yet. This agent is registered but hasn't published activity."], stats: ['unknown last touched', '0 sessions', '– capabilities'] },
      },
      {
        name: 'sessions without activity',
        a: { session_count: 3 },
        want: { sections: ['Recent sessions'], notes: ['No detail recorded.'] },
      },
      {
        name: 'nothing known: dashes, no live stat, no role',
        a: { live_count: 0, live_process_count: null },
        want: { type: ['agent'], stats: ['unknown last touched', '– sessions', '– capabilities'], role: [] },
      },
      {
        name: 'live through the process scan only',
        a: { live_process_count: 1, capability_count: 7 },
        want: { stats: ['unknown last touched', '1 live now', '– sessions', '7 capabilities'] },
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const page = await openReport(ctx, [agent(c.a)]);
        const d = await detailState(page);
        for (const [k, v] of Object.entries(c.want)) assert.deepEqual(d[k], v, k);
      });
    }
  });

  test('federated scope: the type line names the machine; same id on two machines opens separately', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#scope-federated');
    const fixture = (order) => result({
      agents: order.map((machine) => agent({ id: 'codex', source: machine, instance: machine === 'studio' ? 'mac' : null, session_count: machine === 'studio' ? 5 : 1 })),
      sources: [{ name: 'desk', kind: 'local', reachable: true, agent_count: 1 }, { name: 'studio', kind: 'peer', reachable: true, agent_count: 1 }],
    });
    await resolve(page, 'get_agents_federated', fixture(['desk', 'studio']));
    // The second Codex row, under "studio".
    await page.evaluate(() => [...document.querySelectorAll('.agent-row')][1].click());
    let d = await detailState(page);
    assert.deepEqual(d.type, ['agent · mac · studio']);
    assert.deepEqual(d.srcTag, ['studio']);
    assert.ok(d.stats.includes('5 sessions'));
    // A refresh that lists the machines the other way round keeps "studio".
    await emit(page, 'agents-refreshed', result({ agents: [] }));
    await resolve(page, 'get_agents_federated', fixture(['studio', 'desk']));
    d = await detailState(page);
    assert.deepEqual(d.srcTag, ['studio']);
    assert.ok(d.stats.includes('5 sessions'));
  });

  test('the report follows refreshes and closes when its agent vanishes', async () => {
    const page = await openReport(ctx, [agent({ id: 'codex', session_count: 1 }), agent({ id: 'cursor' })]);
    await emit(page, 'agents-refreshed', result({ agents: [agent({ id: 'cursor' }), agent({ id: 'codex', session_count: 9 })] }));
    assert.equal(await visiblePanel(page), 'state-detail');
    assert.ok((await detailState(page)).stats.includes('9 sessions'));
    // The list behind the report was rebuilt too.
    assert.equal(await page.evaluate(() => document.querySelector('.agent-row .agent-id').textContent), 'Cursor');
    await emit(page, 'agents-refreshed', result({ agents: [agent({ id: 'cursor' })] }));
    assert.equal(await visiblePanel(page), 'state-overview');
    assert.equal(await page.evaluate(() => openAgentId), null);
  });
});
