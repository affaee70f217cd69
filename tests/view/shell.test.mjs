// The view's shell: panels and their state machine, the health badge, the
// error panel, reads and their triggers, the scope, the "updated" label,
// Escape, and the page's script policy. Each case runs in both engines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  forEachEngine, agent, result, failed, source, resolve, reject, emit, calls, pending, shellState, visiblePanel, listState, waitFor,
} from './support/view.mjs';

const MARKER = '\n\nTechnical details: ';

forEachEngine((ctx) => {
  test('before any result: loading panel, "Reading…" badge, empty footer, one local read', async () => {
    const page = await ctx.open();
    const s = await shellState(page);
    assert.deepEqual(s.panels, ['state-loading']);
    assert.equal(s.health, 'grey');
    assert.equal(s.healthText, 'Reading…');
    assert.equal(s.updated, '');
    assert.equal(s.scopeStatus, '');
    assert.equal(s.refreshDisabled, true);
    const all = await calls(page);
    assert.equal(all.length, 1);
    assert.equal(all[0].command, 'get_agents');
    assert.equal(all[0].args ?? null, null);
    assert.equal(await page.evaluate(() => window.__stub.listeners('agents-refreshed')), 1);
    assert.deepEqual((await page.evaluate(() => window.__stub.intervalPeriods())).sort((a, b) => a - b), [5000, 30000]);
  });

  test('a delivered result picks the panel, the badge and the error panel', async (t) => {
    const cases = [
      {
        name: 'CLI failure with technical details: plain sentence shown, details collapsed',
        result: failed('The Vantrel CLI is not installed.' + MARKER + 'looked in PATH and tray.json', {
          command: 'vantrel agents --json', cli_path: '/opt/v/vantrel', cli_resolved_via: 'tray.json',
        }),
        want: {
          panels: ['state-error'], health: 'red', healthText: 'Unreadable', tooltip: 'CLI: /opt/v/vantrel (via tray.json)',
          errorDetail: 'The Vantrel CLI is not installed.',
          diag: 'looked in PATH and tray.json\n$ vantrel agents --json\nCLI: /opt/v/vantrel (via tray.json)', diagShown: true, diagOpen: false,
        },
      },
      {
        name: 'no error text, command or CLI: fixed sentence and no disclosure at all',
        result: failed(null),
        want: { panels: ['state-error'], errorDetail: 'The Vantrel CLI could not be read.', diag: '', diagShown: false, tooltip: '' },
      },
      {
        name: 'two markers: split at the first, the second stays in the details',
        result: failed('Timed out.' + MARKER + 'first' + MARKER + 'second'),
        want: { errorDetail: 'Timed out.', diag: 'first' + MARKER + 'second', diagShown: true },
      },
      {
        name: 'no marker: whole message shown; details hold the command only',
        result: failed('CLI exited with status 2', { command: 'vantrel agents --json' }),
        want: { errorDetail: 'CLI exited with status 2', diag: '$ vantrel agents --json', diagShown: true },
      },
      {
        name: 'CLI path without a rule: the via part reads unknown',
        result: failed('bad', { cli_path: '/x/vantrel', cli_resolved_via: null }),
        want: { tooltip: 'CLI: /x/vantrel (via unknown)', diag: 'CLI: /x/vantrel (via unknown)' },
      },
      {
        name: 'red with a report is a normal list with a red badge',
        result: result({ health: 'red', agents: [agent({ parse_error: 'bad yaml' })] }),
        want: { panels: ['state-overview'], health: 'red', healthText: 'Unreadable', tooltip: 'CLI: /usr/bin/vantrel (via PATH)' },
      },
      {
        name: 'no report and not red: empty panel without a "Looked in" line',
        result: { ...failed(null), health: 'grey' },
        want: { panels: ['state-empty'], health: 'grey', healthText: 'No agents', emptySource: '' },
      },
      {
        name: 'no agents: empty panel naming where the CLI looked',
        result: result({ health: 'grey', generated_from: '/home/ana/.vantrel' }),
        want: { panels: ['state-empty'], emptySource: 'Looked in: /home/ana/.vantrel' },
      },
      {
        name: 'a level outside the four shows its own text',
        result: result({ health: 'purple', agents: [agent()] }),
        want: { health: 'purple', healthText: 'purple' },
      },
      {
        name: 'yellow',
        result: result({ health: 'yellow', agents: [agent()] }),
        want: { health: 'yellow', healthText: 'Attention', updated: 'updated just now', refreshDisabled: false },
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const page = await ctx.open(c.result);
        const s = await shellState(page);
        for (const [k, v] of Object.entries(c.want)) assert.deepEqual(s[k], v, k);
      });
    }
  });

  test('the empty panel links to the publishing guide in a new browsing context', async () => {
    const page = await ctx.open(result({ agents: [] }));
    const link = await page.evaluate(() => {
      const a = document.querySelector('#state-empty a');
      return [a.textContent, a.getAttribute('href'), a.target, a.rel];
    });
    assert.deepEqual(link, ['Publish an agent →', 'https://vantrel.dev/docs/publishing-agents', '_blank', 'noopener noreferrer']);
  });

  test('every new error starts with its details collapsed', async () => {
    const page = await ctx.open(failed('one' + MARKER + 'details'));
    await page.click('#state-error summary');
    assert.equal((await shellState(page)).diagOpen, true);
    await page.click('#refresh-btn');
    await resolve(page, 'get_agents', failed('two' + MARKER + 'more'));
    const s = await shellState(page);
    assert.equal(s.errorDetail, 'two');
    assert.equal(s.diagOpen, false);
  });

  test('a failing read shows the internal error but keeps what was stored', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.evaluate(() => window.__stub.advanceClock(65000));
    await page.click('#refresh-btn');
    await reject(page, 'get_agents', 'bridge went away');
    await page.evaluate(() => window.__stub.fireIntervals(5000));
    const s = await shellState(page);
    assert.deepEqual(s.panels, ['state-error']);
    assert.equal(s.health, 'red');
    assert.equal(s.errorDetail, 'Internal error invoking the read command: bridge went away');
    assert.equal(s.diagShown, false);
    assert.equal(s.tooltip, 'CLI: /usr/bin/vantrel (via PATH)', 'badge tooltip stays');
    assert.equal(s.updated, 'updated 1m ago', 'lastLoadedAt stays');
    assert.equal(s.refreshDisabled, false);
  });

  test('a result that cannot be delivered takes the failure path', async () => {
    const page = await ctx.open(null);
    const s = await shellState(page);
    assert.deepEqual(s.panels, ['state-error']);
    assert.match(s.errorDetail, /^Internal error invoking the read command: /);
  });

  test('one read at a time: triggers during a read are dropped, controls disabled', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#refresh-btn');
    let s = await shellState(page);
    assert.equal(s.refreshDisabled, true);
    assert.deepEqual(s.scopeDisabled, [true, true]);
    await page.evaluate(() => {
      window.dispatchEvent(new Event('focus'));
      return window.__stub.fireIntervals(30000);
    });
    await page.evaluate(() => { load(); });
    assert.equal((await calls(page, 'get_agents')).length, 2, 'focus, timer and a second read were dropped');
    await resolve(page, 'get_agents', result({ agents: [agent()] }));
    s = await shellState(page);
    assert.equal(s.refreshDisabled, false);
    assert.deepEqual(s.scopeDisabled, [false, false]);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.equal(await pending(page, 'get_agents'), 1, 'focus after the read starts a new one');
  });

  test('timers run only while the page is visible and keep their rhythm from page start', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    // The window loses the focus first, which holds the pulses still: they
    // have a clock of their own, tested with the look.
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const timers = () => page.evaluate(() => window.__stub.timers());
    const run = (ms) => page.evaluate((m) => window.__stub.runClock(m), ms);

    assert.deepEqual(await run(12000), [5000, 10000], 'label ticks while visible');
    assert.equal((await shellState(page)).updated, 'updated 10s ago');

    await page.evaluate(() => window.__stub.setHidden(true));
    assert.deepEqual(await timers(), [], 'no timer left while hidden');
    assert.deepEqual(await run(10 * 60000), [], 'ten hidden minutes wake nothing');
    assert.equal(await pending(page, 'get_agents'), 0);
    assert.equal((await shellState(page)).updated, 'updated 10s ago');

    // Shown again 612 s after page start: the label is current at once, and
    // the next ticks fall where they would have without the pause.
    await page.evaluate(() => window.__stub.setHidden(false));
    assert.equal((await shellState(page)).updated, 'updated 10m ago');
    assert.equal(await pending(page, 'get_agents'), 0, 'showing alone does not read');
    assert.deepEqual(await run(17999), [615000, 620000, 625000]);
    assert.equal(await pending(page, 'get_agents'), 0);
    assert.deepEqual(await run(1), [630000, 630000], 'label tick and auto refresh at 630 s');
    assert.equal(await pending(page, 'get_agents'), 1, 'the auto refresh reads again');
    await resolve(page, 'get_agents', result({ agents: [agent()] }));
    assert.deepEqual(await run(30000), [635000, 640000, 645000, 650000, 655000, 660000, 660000]);
    assert.equal(await pending(page, 'get_agents'), 1);
  });

  test('a page that starts hidden reads once and sets no timer until shown', async () => {
    const page = await ctx.open(result({ agents: [agent()] }), { query: '?hidden' });
    assert.equal((await calls(page, 'get_agents')).length, 1, 'the first read runs while hidden');
    assert.deepEqual(await page.evaluate(() => window.__stub.timers()), []);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));  // no pulses
    await page.evaluate(() => { window.__stub.advanceClock(42000); return window.__stub.setHidden(false); });
    assert.equal((await shellState(page)).updated, 'updated 42s ago');
    assert.deepEqual(await page.evaluate(() => window.__stub.runClock(18000)), [45000, 50000, 55000, 60000, 60000]);
    assert.equal(await pending(page, 'get_agents'), 1);
  });

  test('the "updated" label counts seconds, then minutes, on the 5-second tick', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    const steps = [[4, 'updated just now'], [1, 'updated 5s ago'], [54, 'updated 59s ago'], [1, 'updated 1m ago'], [65, 'updated 2m ago'], [90 * 60 - 125, 'updated 90m ago']];
    for (const [seconds, want] of steps) {
      await page.evaluate((ms) => { window.__stub.advanceClock(ms); return window.__stub.fireIntervals(5000); }, seconds * 1000);
      assert.equal((await shellState(page)).updated, want, `after +${seconds}s`);
    }
    await page.click('#refresh-btn');
    await resolve(page, 'get_agents', result({ agents: [agent()] }));
    assert.equal((await shellState(page)).updated, 'updated just now');
  });

  test('scope toggle: pressed state, federated read, peer status', async (t) => {
    const cases = [
      { name: 'only the local machine', sources: [source('here', 'local')], want: 'no peers configured' },
      { name: 'no report', failedResult: true, want: 'no peers configured' },
      { name: 'one unreachable peer', sources: [source('here', 'local'), source('nas', 'peer', false)], want: '0/1 peer online' },
      { name: 'two peers, one reachable', sources: [source('a', 'peer', true), source('b', 'peer', false), source('here', 'local')], want: '1/2 peers online' },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        const page = await ctx.open(result({ agents: [agent()] }));
        await page.click('#scope-federated');
        const pressed = await page.evaluate(() => ['scope-local', 'scope-federated'].map((id) => {
          const el = document.getElementById(id);
          return [el.classList.contains('active'), el.getAttribute('aria-pressed')];
        }));
        assert.deepEqual(pressed, [[false, 'false'], [true, 'true']]);
        assert.equal((await shellState(page)).scopeStatus, 'syncing peers…');
        assert.deepEqual((await calls(page)).map((c2) => c2.command), ['get_agents', 'get_agents_federated']);
        await resolve(page, 'get_agents_federated', c.failedResult ? failed('no') : result({ agents: [agent({ source: 'here' })], sources: c.sources }));
        assert.equal((await shellState(page)).scopeStatus, c.want);
      });
    }
  });

  test('scope toggle ignores the current scope and any change during a read', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#scope-local');
    assert.equal((await calls(page)).length, 1);
    await page.click('#refresh-btn');
    await page.evaluate(() => setScope('federated'));
    assert.equal(await page.evaluate(() => scope), 'local');
    assert.deepEqual((await calls(page)).map((c) => c.command), ['get_agents', 'get_agents']);
    await resolve(page, 'get_agents', result({ agents: [agent()] }));
    await page.click('#scope-federated');
    await resolve(page, 'get_agents_federated', result({ agents: [agent()] }));
    await page.click('#scope-local');
    assert.equal((await shellState(page)).scopeStatus, '', 'the local scope has no peer status, even while reading');
    await resolve(page, 'get_agents', result({ agents: [agent()] }));
    assert.equal((await shellState(page)).scopeStatus, '');
  });

  test('a failing federated read leaves the peer status it had', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#scope-federated');
    await resolve(page, 'get_agents_federated', result({ agents: [agent()], sources: [source('a', 'peer', true)] }));
    await page.click('#refresh-btn');
    await reject(page, 'get_agents_federated', 'gone');
    assert.equal((await shellState(page)).scopeStatus, '1/1 peer online');
  });

  test('agents-refreshed: rendered at once in local scope, a re-read in federated scope', async () => {
    const page = await ctx.open(result({ agents: [agent({ id: 'codex' })] }));
    // Local: delivered even while a read is pending; the read's result wins later.
    await page.click('#refresh-btn');
    await emit(page, 'agents-refreshed', result({ agents: [agent({ id: 'cursor' }), agent({ id: 'codex' })] }));
    assert.equal((await listState(page)).count, '2');
    await resolve(page, 'get_agents', result({ agents: [agent({ id: 'codex' })] }));
    assert.equal((await listState(page)).count, '1');
    // A payload-less event changes nothing and reads nothing.
    await emit(page, 'agents-refreshed', null);
    assert.equal((await listState(page)).count, '1');
    assert.equal(await pending(page), 0);
    // Federated: the local payload is never shown; a federated read starts.
    await page.click('#scope-federated');
    await resolve(page, 'get_agents_federated', result({ agents: [agent({ id: 'codex', source: 'a' }), agent({ id: 'codex', source: 'b' }), agent({ id: 'cursor', source: 'b' })] }));
    await emit(page, 'agents-refreshed', result({ health: 'yellow', agents: [agent({ id: 'hermes' })] }));
    assert.equal((await listState(page)).count, '3');
    assert.equal((await shellState(page)).health, 'green');
    assert.equal(await pending(page, 'get_agents_federated'), 1);
    assert.equal(await pending(page, 'get_agents'), 0);
  });

  test('Escape and the back button leave an open report for the overview', async (t) => {
    for (const how of ['Escape', 'back button']) {
      await t.test(how, async () => {
        const page = await ctx.open(result({ agents: [agent({ id: 'codex' }), agent({ id: 'cursor' })] }));
        await page.click('#agent-list .agent-item:nth-child(2) .agent-row');
        assert.equal(await visiblePanel(page), 'state-detail');
        if (how === 'Escape') await page.press('Escape');
        else await page.click('#back-btn');
        assert.equal(await visiblePanel(page), 'state-overview');
        assert.equal(await page.evaluate(() => openAgentId), null);
        // Keyboard focus returns to the row of the agent that was open.
        assert.equal(await page.evaluate(() => document.activeElement.querySelector('.agent-id')?.textContent ?? null), 'Cursor');
        // Escape with nothing open is left alone.
        assert.equal(await page.evaluate(() => {
          const e = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
          window.dispatchEvent(e);
          return e.defaultPrevented;
        }), false);
      });
    }
  });

  test('a failed read while a report is open keeps the agent recorded', async () => {
    const page = await ctx.open(result({ agents: [agent({ id: 'codex' }), agent({ id: 'cursor' })] }));
    await page.click('#agent-list .agent-item:nth-child(2) .agent-row');
    await page.click('#refresh-btn');
    await reject(page, 'get_agents', 'boom');
    assert.equal(await visiblePanel(page), 'state-error');
    assert.equal(await page.evaluate(() => openAgentId), 'cursor');
    // A later result that still lists the agent returns to its report.
    await page.click('#refresh-btn');
    await resolve(page, 'get_agents', result({ agents: [agent({ id: 'cursor', type: 'ide' })] }));
    assert.equal(await visiblePanel(page), 'state-detail');
    assert.match(await page.evaluate(() => document.querySelector('.detail-type').textContent), /^ide/);
    // An empty result also keeps it; Escape then shows the stored overview.
    await page.click('#refresh-btn');
    await resolve(page, 'get_agents', result({ agents: [] }));
    assert.equal(await visiblePanel(page), 'state-empty');
    assert.equal(await page.evaluate(() => openAgentId), 'cursor');
    await page.press('Escape');
    assert.equal(await visiblePanel(page), 'state-overview');
    assert.equal((await listState(page)).count, '0');
  });

  test('scripts run only from the page\'s own files: an injected inline script does not run', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    const outcome = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective || e.effectiveDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true;';
      document.body.appendChild(s);
      const holder = document.createElement('div');
      holder.innerHTML = '<img src="data:," onload="window.__injected = true">';
      document.body.appendChild(holder);
      await window.__stub.wait(100);
      return {
        ran: window.__injected === true,
        violations: violations.length,
        pageScripts: [...document.scripts].filter((el) => el !== s).map((el) => el.getAttribute('src')),
        inlineStyles: document.querySelectorAll('style').length,
      };
    });
    assert.equal(outcome.ran, false);
    assert.ok(outcome.violations >= 1, 'the policy reported the blocked script');
    assert.ok(outcome.pageScripts.every((src) => typeof src === 'string' && src !== ''), 'every page script has a source');
    assert.equal(outcome.inlineStyles, 0);
  });

  test('without the native bridge the page says so instead of hanging', async () => {
    const page = await ctx.open(undefined, { query: '?bare' });
    await waitFor(page, () => !document.getElementById('state-error').classList.contains('hidden'), [], { what: 'the error panel' });
    const s = await shellState(page);
    assert.equal(s.errorDetail, 'Internal error invoking the read command: the native bridge is not available');
  });
});
