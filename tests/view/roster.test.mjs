// The federation roster pane: reading, rows, writes with immediate feedback
// and rollback, errors, and how the pane holds agents results while open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  forEachEngine, agent, result, roster, rosterAgent, resolve, reject, emit, calls, pending, shellState, visiblePanel, listState,
} from './support/view.mjs';

function rosterState(page) {
  return page.evaluate(() => {
    const err = document.getElementById('roster-error');
    return {
      rows: [...document.querySelectorAll('#roster-list .roster-row')].map((row) => {
        const box = row.querySelector('.roster-check');
        return {
          name: row.querySelector('.roster-name').textContent,
          label: box.getAttribute('aria-label'),
          checked: box.checked,
          // Busy while its write is pending: marked, and inert, not disabled.
          disabled: box.disabled || box.getAttribute('aria-disabled') === 'true',
          sub: row.querySelector('.roster-sub')?.textContent ?? null,
          title: row.getAttribute('title'),
          logo: row.querySelector('.roster-name .agent-logo').getAttribute('class'),
        };
      }),
      listText: document.getElementById('roster-list').textContent,
      error: err.classList.contains('hidden') ? null : err.textContent,
    };
  });
}

async function openPane(ctx, rosterResult, first = result({ agents: [agent()] })) {
  const page = await ctx.open(first);
  await page.click('#settings-btn');
  assert.equal(await visiblePanel(page), 'state-settings');
  if (rosterResult !== undefined) await resolve(page, 'get_roster', rosterResult);
  return page;
}

const ROWS = [
  rosterAgent({ id: 'codex-automations', label: 'Nightly bot', detected: true, enabled: true }),
  rosterAgent({ id: 'lab-agent', label: '  Lab Agent  ', detected: false, enabled: false, manifest: true }),
  rosterAgent({ id: 'plain', label: '   ', enabled: undefined }),
  rosterAgent({ id: 'copilot-cli', detected: true, enabled: true, manifest: true }),
];

forEachEngine((ctx) => {
  test('opening reads the roster and lists one row per agent', async () => {
    const page = await openPane(ctx);
    assert.equal((await rosterState(page)).listText, 'Reading roster…');
    assert.equal((await calls(page, 'get_roster')).length, 1);
    await resolve(page, 'get_roster', roster(ROWS));
    const s = await rosterState(page);
    assert.equal(s.error, null);
    assert.deepEqual(s.rows, [
      { name: 'Codex · Automations', label: 'Federate Codex · Automations', checked: true, disabled: false, sub: null, title: null, logo: 'agent-logo roster-logo' },
      {
        name: 'Lab Agent', label: 'Federate Lab Agent', checked: false, disabled: false,
        sub: 'not detected on this machine · past summary stays visible until purged',
        title: "This agent's earlier manifest is still in your agent-library. Remove it with: vantrel agents disable lab-agent --purge",
        logo: 'agent-logo agent-logo--fallback roster-logo',
      },
      { name: 'plain', label: 'Federate plain', checked: true, disabled: false, sub: null, title: null, logo: 'agent-logo agent-logo--fallback roster-logo' },
      { name: 'GitHub Copilot · CLI', label: 'Federate GitHub Copilot · CLI', checked: true, disabled: false, sub: null, title: null, logo: 'agent-logo roster-logo' },
    ]);
  });

  test('read outcomes without rows', async (t) => {
    const cases = [
      { name: 'empty roster: empty list, no error line', settle: (p) => resolve(p, 'get_roster', roster([])), want: { listText: '', error: null } },
      { name: 'roster without an agents list', settle: (p) => resolve(p, 'get_roster', { report: { schema: 's' }, error: null }), want: { listText: '', error: null } },
      { name: 'CLI failure', settle: (p) => resolve(p, 'get_roster', { report: null, error: 'Vantrel CLI exited with status 3' }), want: { listText: '', error: 'Vantrel CLI exited with status 3' } },
      { name: 'no result', settle: (p) => resolve(p, 'get_roster', null), want: { listText: '', error: 'The federation roster could not be read.' } },
      { name: 'call fails', settle: (p) => reject(p, 'get_roster', 'no handler'), want: { listText: '', error: 'Internal error reading the roster: no handler' } },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const page = await openPane(ctx);
        await c.settle(page);
        const s = await rosterState(page);
        assert.equal(s.listText, c.want.listText);
        assert.equal(s.error, c.want.error);
      });
    }
  });

  test('a write shows the wanted state at once and renders the re-read roster', async () => {
    const page = await openPane(ctx, roster([rosterAgent({ id: 'codex' }), rosterAgent({ id: 'cursor' })]));
    await page.click('#roster-list .roster-row:nth-child(1) .roster-check');
    let s = await rosterState(page);
    assert.deepEqual([s.rows[0].checked, s.rows[0].disabled], [false, true]);
    assert.equal(s.rows[1].disabled, false, 'other boxes stay usable');
    assert.deepEqual((await calls(page, 'set_agent_enabled')).map((c) => c.args), [{ agentId: 'codex', enabled: false }]);
    await resolve(page, 'set_agent_enabled', roster([rosterAgent({ id: 'codex', enabled: false }), rosterAgent({ id: 'cursor' })]));
    s = await rosterState(page);
    assert.deepEqual(s.rows.map((r) => [r.checked, r.disabled]), [[false, false], [true, false]]);
    assert.equal(s.error, null);
  });

  test('a refused or failed write puts the box back and says why; the rest stays', async (t) => {
    const cases = [
      { name: 'refused by the CLI', settle: (p) => resolve(p, 'set_agent_enabled', { report: null, error: 'unknown agent: cursor' }), error: 'unknown agent: cursor' },
      { name: 'call fails', settle: (p) => reject(p, 'set_agent_enabled', 'argument enabled missing'), error: 'Internal error changing the roster: argument enabled missing' },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const page = await openPane(ctx, roster([rosterAgent({ id: 'codex', enabled: false }), rosterAgent({ id: 'cursor' })]));
        await page.evaluate(() => { document.querySelector('#roster-list .roster-row').dataset.marker = 'kept'; });
        await page.click('#roster-list .roster-row:nth-child(2) .roster-check');
        await c.settle(page);
        const s = await rosterState(page);
        assert.deepEqual(s.rows.map((r) => [r.checked, r.disabled]), [[false, false], [true, false]]);
        assert.equal(s.error, c.error);
        assert.equal(await page.evaluate(() => document.querySelector('#roster-list .roster-row').dataset.marker), 'kept', 'the list was not rebuilt');
        assert.equal(await pending(page, 'get_roster'), 1, 'the roster is read again');
      });
    }
  });

  // The CLI may have made the change although the write reported a failure
  // (its re-read failed): the roster read after the failure decides.
  test('after a failed write the roster is read again and shown; the failure stays visible', async (t) => {
    const cases = [
      {
        name: 'change took effect',
        settle: (p) => resolve(p, 'set_agent_enabled', { report: null, error: 'roster re-read failed: exit 2' }),
        reread: (p) => resolve(p, 'get_roster', roster([rosterAgent({ id: 'codex' }), rosterAgent({ id: 'cursor', enabled: false })])),
        rows: [[true, false], [false, false]],
        error: 'roster re-read failed: exit 2',
      },
      {
        name: 'call failed, change did not take effect',
        settle: (p) => reject(p, 'set_agent_enabled', 'worker gone'),
        reread: (p) => resolve(p, 'get_roster', roster([rosterAgent({ id: 'codex' }), rosterAgent({ id: 'cursor' })])),
        rows: [[true, false], [true, false]],
        error: 'Internal error changing the roster: worker gone',
      },
      {
        name: 'the re-read fails too: the box stays put back',
        settle: (p) => resolve(p, 'set_agent_enabled', { report: null, error: 'vantrel: locked' }),
        reread: (p) => resolve(p, 'get_roster', { report: null, error: 'vantrel: still locked' }),
        rows: [[true, false], [true, false]],
        error: 'vantrel: locked',
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const page = await openPane(ctx, roster([rosterAgent({ id: 'codex' }), rosterAgent({ id: 'cursor' })]));
        await page.click('#roster-list .roster-row:nth-child(2) .roster-check');
        await c.settle(page);
        await c.reread(page);
        const s = await rosterState(page);
        assert.deepEqual(s.rows.map((r) => [r.checked, r.disabled]), c.rows);
        assert.equal(s.error, c.error);
        assert.equal(await pending(page), 0);
      });
    }
  });

  test('a successful write after an error clears the error line; a missing answer empties the list', async () => {
    const page = await openPane(ctx, { report: null, error: 'first failure' });
    await page.click('#settings-btn');
    await page.click('#settings-btn');
    assert.equal((await rosterState(page)).error, null, 'reopening clears the line');
    await resolve(page, 'get_roster', roster([rosterAgent({ id: 'codex' })]));
    await page.click('#roster-list .roster-check');
    await resolve(page, 'set_agent_enabled', null);
    const s = await rosterState(page);
    assert.equal(s.listText, '');
    assert.equal(s.error, 'The federation roster could not be read.');
  });

  test('while the pane is open, results are stored and shown on closing', async () => {
    const page = await openPane(ctx, roster([]), result({ agents: [agent({ id: 'codex' }), agent({ id: 'cursor' })] }));
    // Close the pane, open a report, then open the pane over the report.
    await page.click('#settings-btn');
    await page.click('#agent-list .agent-item:nth-child(2) .agent-row');
    await page.click('#settings-btn');
    await resolve(page, 'get_roster', roster([]));
    await page.evaluate(() => window.__stub.advanceClock(120000));
    await emit(page, 'agents-refreshed', result({ health: 'yellow', agents: [agent({ id: 'cursor', session_count: 4 }), agent({ id: 'hermes' })] }));
    await page.click('#refresh-btn');
    await resolve(page, 'get_agents', result({ health: 'yellow', agents: [agent({ id: 'cursor', session_count: 6 }), agent({ id: 'hermes' })] }));
    let s = await shellState(page);
    assert.deepEqual(s.panels, ['state-settings']);
    assert.deepEqual([s.health, s.updated], ['yellow', 'updated just now']);
    // Closing shows the newest result, with the report that was open.
    await page.click('#settings-back-btn');
    s = await shellState(page);
    assert.deepEqual(s.panels, ['state-detail']);
    assert.equal(await page.evaluate(() => document.querySelector('.detail-stats').textContent.includes('6')), true);
    await page.press('Escape');
    assert.deepEqual((await listState(page)).items.map((i) => i.name), ['Cursor', 'Hermes']);
  });

  test('the pane closes by its button, its back button and Escape (also with a write pending)', async (t) => {
    for (const how of ['settings button', 'back button', 'Escape']) {
      await t.test(how, async () => {
        const page = await openPane(ctx, roster([rosterAgent({ id: 'codex' })]));
        await page.click('#roster-list .roster-check');
        if (how === 'settings button') await page.click('#settings-btn');
        else if (how === 'back button') await page.click('#settings-back-btn');
        else await page.press('Escape');
        assert.equal(await visiblePanel(page), 'state-overview');
        assert.equal(await page.evaluate(() => settingsOpen), false);
        assert.equal(await pending(page, 'set_agent_enabled'), 1);
      });
    }
  });

  test('closing before any agents result shows an empty overview', async () => {
    const page = await ctx.open();
    await page.click('#settings-btn');
    await page.press('Escape');
    assert.equal(await visiblePanel(page), 'state-overview');
    assert.equal((await listState(page)).count, '0');
    // The first read's result still lands normally afterwards.
    await resolve(page, 'get_agents', result({ agents: [agent()] }));
    assert.equal((await listState(page)).count, '1');
  });

  test('a failure while the pane is open keeps the pane and shows the failure on closing', async (t) => {
    const cases = [
      { name: 'failed read', fail: (p) => p.click('#refresh-btn').then(() => reject(p, 'get_agents', 'worker died')), detail: 'Internal error invoking the read command: worker died' },
      { name: 'malformed pushed result', fail: (p) => emit(p, 'agents-refreshed', 'not a result'), detail: /^Internal error invoking the read command: / },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const page = await openPane(ctx, roster([]));
        await c.fail(page);
        let s = await shellState(page);
        assert.deepEqual(s.panels, ['state-settings']);
        assert.equal(await page.evaluate(() => settingsOpen), true);
        assert.equal(s.health, 'red');
        await page.press('Escape');
        s = await shellState(page);
        assert.deepEqual(s.panels, ['state-error']);
        if (typeof c.detail === 'string') assert.equal(s.errorDetail, c.detail);
        else assert.match(s.errorDetail, c.detail);
      });
    }
  });
});
