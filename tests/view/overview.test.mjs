// The agent overview: rows, freshness, live badges and their session lists,
// the machine-grouped list, keyboard operation and the time texts.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  forEachEngine, agent, session, source, result, resolve, emit, listState, visiblePanel, localNoonDaysAgo,
} from './support/view.mjs';

forEachEngine((ctx) => {
  test('row subtitle, touch text and freshness pulse', async (t) => {
    const cases = [
      { name: 'one session', a: { type: 'cli', instance: 'laptop', session_count: 1 }, sub: 'cli · laptop · 1 session' },
      { name: 'two sessions', a: { type: 'cli', session_count: 2 }, sub: 'cli · 2 sessions' },
      { name: 'no sessions', a: { session_count: 0 }, sub: 'agent · no sessions yet' },
      { name: 'no numeric count', a: { instance: 'work', session_count: null }, sub: 'agent · work' },
      { name: 'nothing known', a: {}, sub: 'agent', touch: 'unknown', pulse: 'idle' },
      {
        name: 'manifest error: fixed subtitle, no touch text, err pulse',
        a: { type: 'cli', session_count: 4, parse_error: 'line 3: bad indent', last_updated: localNoonDaysAgo(1), live_count: 2 },
        sub: 'manifest error', touch: '', pulse: 'err',
      },
      { name: 'live without a manifest date: no touch text, fresh pulse', a: { live_count: 1 }, touch: '', pulse: 'fresh' },
      { name: 'live with a date keeps it', a: { live_process_count: 1, last_updated: localNoonDaysAgo(3) }, touch: '3d ago', pulse: 'fresh' },
      { name: 'sessions 7 days back are fresh', a: { freshest_session_date: localNoonDaysAgo(7).slice(0, 10) + 'T09:00:00' }, pulse: 'fresh' },
      { name: 'sessions 8 days back are stale', a: { freshest_session_date: localNoonDaysAgo(8) }, pulse: 'stale' },
      { name: 'sessions today', a: { freshest_session_date: localNoonDaysAgo(0) }, pulse: 'fresh' },
      { name: 'sessions dated in the future', a: { freshest_session_date: localNoonDaysAgo(-40) }, pulse: 'fresh' },
      { name: 'unparseable session date', a: { freshest_session_date: 'last tuesday' }, pulse: 'idle' },
      { name: 'touched yesterday', a: { last_updated: localNoonDaysAgo(1) }, touch: 'yesterday' },
    ];
    const page = await ctx.open(result({ agents: cases.map((c) => agent(c.a)) }));
    const { items, count } = await listState(page);
    assert.equal(count, String(cases.length), 'agents with manifest errors count too');
    cases.forEach((c, i) => {
      const row = items[i];
      if (c.sub !== undefined) assert.equal(row.sub, c.sub, c.name);
      if (c.touch !== undefined) assert.equal(row.touch, c.touch, c.name);
      if (c.pulse !== undefined) assert.equal(row.pulse, c.pulse, c.name);
    });
  });

  test('live badge: count rule, plain or toggle, tooltip; live total chip', async () => {
    const cases = [
      { a: { live_count: 0, live_process_count: 2 }, badge: '2 live', title: '2 running CLI processes on this machine', toggle: false },
      { a: { live_count: null, live_process_count: 1 }, badge: '1 live', title: '1 running CLI process on this machine', toggle: false },
      { a: { live_count: 3, live_process_count: 1 }, badge: '3 live', toggle: false },
      { a: { live_count: null, live_process_count: null }, badge: null },
      {
        a: {
          live_count: 4,
          live_sessions: [session({ title: 'Fix login', project: 'web' }), session({ project: 'api' }), session({ instance: 'desk' }), session()],
        },
        badge: '4 live', title: 'Show live sessions: Fix login, api, desk, session', toggle: true,
      },
    ];
    const page = await ctx.open(result({ agents: cases.map((c) => agent(c.a)) }));
    const { items, liveTotal } = await listState(page);
    cases.forEach((c, i) => {
      assert.equal(items[i].badge, c.badge, `row ${i}`);
      if (c.title) assert.equal(items[i].badgeTitle, c.title, `row ${i}`);
      if (c.badge) assert.equal(items[i].toggle, c.toggle, `row ${i}`);
    });
    assert.equal(liveTotal, '10 live');

    await page.click('#refresh-btn');
    await resolve(page, 'get_agents', result({ agents: [agent({ live_count: 0 })] }));
    assert.equal((await listState(page)).liveTotal, null, 'a total of 0 hides the chip');
  });

  test('live session sub-list: entries, toggling by pointer and keyboard, kept across refreshes', async () => {
    const sessions = [
      session({ title: 'Refactor parser', project: 'engine', host: 'laptop', age_s: 42 }),
      session({ project: 'docs', age_s: 3700 }),
      session({ instance: 'ci' }),
    ];
    const fixture = () => result({ agents: [agent({ id: 'codex', live_count: 3, live_sessions: sessions }), agent({ id: 'cursor' })] });
    const page = await ctx.open(fixture());
    let { items } = await listState(page);
    assert.equal(items[0].expanded, false);
    assert.deepEqual(items[0].sessions, [
      ['agent-session-proj:Refactor parser', 'agent-session-host:laptop', 'agent-session-age:42s ago'],
      ['agent-session-proj:docs', 'agent-session-age:1h ago'],
      ['agent-session-proj:ci'],
    ]);
    const badgeState = () => page.evaluate(() => {
      const b = document.querySelector('.live-badge--toggle');
      const list = document.getElementById(b.getAttribute('aria-controls'));
      return { role: b.getAttribute('role'), tab: b.tabIndex, expanded: b.getAttribute('aria-expanded'), cls: b.classList.contains('expanded'), listOpen: !list.classList.contains('hidden'), listId: list.id };
    });
    let b = await badgeState();
    assert.deepEqual([b.role, b.tab, b.expanded, b.cls, b.listOpen], ['button', 0, 'false', false, false]);
    assert.match(b.listId, /^live-sessions-\d+$/);

    // A click opens it without opening the report.
    await page.click('.live-badge--toggle');
    b = await badgeState();
    assert.deepEqual([b.expanded, b.cls, b.listOpen], ['true', true, true]);
    assert.equal(await visiblePanel(page), 'state-overview');

    // A refresh keeps it open, still controlled by its badge.
    await emit(page, 'agents-refreshed', fixture());
    b = await badgeState();
    assert.deepEqual([b.expanded, b.cls, b.listOpen], ['true', true, true]);

    // Enter and Space on the focused badge toggle it and open no report.
    await page.evaluate(() => document.querySelector('.live-badge--toggle').focus());
    await page.press('Enter');
    assert.equal((await badgeState()).listOpen, false);
    await page.press(' ');
    assert.equal((await badgeState()).listOpen, true);
    await page.press(' ');
    assert.equal((await badgeState()).listOpen, false);
    assert.equal(await visiblePanel(page), 'state-overview');

    // Collapsed by the user, it stays collapsed after a refresh.
    await emit(page, 'agents-refreshed', fixture());
    ({ items } = await listState(page));
    assert.equal(items[0].expanded, false);
    // Keyboard focus stays on the same badge across the rebuild.
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('live-badge--toggle')), true);
  });

  test('a refresh that changes nothing leaves the rows in place; any change rebuilds them', async () => {
    const sessions = [session({ title: 'Refactor parser', age_s: 42 })];
    const fixture = (extra = {}) => result({ agents: [agent({ id: 'codex', live_count: 1, live_sessions: sessions }), agent({ id: 'cursor', ...extra })] });
    const page = await ctx.open(fixture());
    // Marks every row element; a rebuilt list has unmarked ones.
    const mark = () => page.evaluate(() => { for (const e of document.querySelectorAll('#agent-list *')) e.__seen = true; });
    const kept = () => page.evaluate(() => [...document.querySelectorAll('#agent-list *')].every((e) => e.__seen === true));
    const steps = [
      ['the same result', fixture(), true],
      ['a changed subtitle', fixture({ session_count: 7 }), false],
      ['the same again', fixture({ session_count: 7 }), true],
      ['after the user opened the live sessions', 'toggle', false],
      ['the same, still open', fixture({ session_count: 7 }), true],
    ];
    for (const [what, next, rowsKept] of steps) {
      await mark();
      if (next === 'toggle') {
        await page.click('.live-badge--toggle');
        await emit(page, 'agents-refreshed', fixture({ session_count: 7 }));
      } else {
        await emit(page, 'agents-refreshed', next);
      }
      assert.equal(await kept(), rowsKept, what);
    }
    const { items, count } = await listState(page);
    assert.deepEqual([count, items[0].expanded, items[1].sub], ['2', true, 'agent · 7 sessions']);
  });

  test('a row opens the report by click, Enter and Space; other keys do nothing', async (t) => {
    for (const how of ['click', 'Enter', ' ', 'a']) {
      await t.test(JSON.stringify(how), async () => {
        const page = await ctx.open(result({ agents: [agent({ id: 'codex' }), agent({ id: 'cursor', parse_error: 'broken' })] }));
        const row = '#agent-list .agent-item:nth-child(2) .agent-row';
        if (how === 'click') {
          await page.click(row);
        } else {
          await page.evaluate((sel) => document.querySelector(sel + ' .agent-open').focus(), row);
          await page.press(how);
        }
        if (how === 'a') {
          assert.equal(await visiblePanel(page), 'state-overview');
          return;
        }
        assert.equal(await visiblePanel(page), 'state-detail');
        assert.equal(await page.evaluate(() => openAgentId), 'cursor');
        if (how === ' ') assert.equal(await page.evaluate(() => document.querySelector('.content')?.scrollTop ?? 0), 0);
      });
    }
  });

  test('rows open through focusable buttons that keep the focus across a refresh', async () => {
    const page = await ctx.open(result({ agents: [agent({ id: 'codex' }), agent({ id: 'cursor' })] }));
    const attrs = await page.evaluate(() => [...document.querySelectorAll('.agent-open')].map((r) => [r.getAttribute('role'), r.tabIndex]));
    assert.deepEqual(attrs, [['button', 0], ['button', 0]]);
    await page.evaluate(() => document.querySelectorAll('.agent-open')[1].focus());
    await emit(page, 'agents-refreshed', result({ agents: [agent({ id: 'hermes' }), agent({ id: 'codex' }), agent({ id: 'cursor' })] }));
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('.agent-id')?.textContent ?? null), 'Cursor');
  });

  test('federated scope groups rows under their machines', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#scope-federated');
    await resolve(page, 'get_agents_federated', result({
      agents: [
        agent({ id: 'codex', source: 'studio' }),
        agent({ id: 'cursor', source: null }),
        agent({ id: 'claude-code', source: 'desk' }),
        agent({ id: 'hermes', source: 'studio' }),
        agent({ id: 'codex', source: 'desk' }),
      ],
      sources: [
        source('studio', 'peer', true, 5),
        source('nas', 'peer', false, 0),
        source('desk', 'local', true, 2),
        source('attic', 'peer', true, 0),
      ],
    }));
    const { items, count } = await listState(page);
    assert.equal(count, '5');
    const shape = items.map((i) => (i.head !== undefined ? `# ${i.head} | ${i.meta} | ${i.dot}` : i.note !== undefined ? `! ${i.note} | ${i.classes}` : `- ${i.name}`));
    assert.deepEqual(shape, [
      '# desk | this machine · 2 agents | machine-dot ok',
      '- Claude Code',
      '- Codex',
      '# studio | peer · 5 agents | machine-dot ok',
      '- Codex',
      '- Hermes',
      "# nas | peer · can't reach · 0 agents | machine-dot down",
      "! Can't reach this machine. Check that Vantrel is running there. | machine-empty muted small",
      '# attic | peer · 0 agents | machine-dot ok',
      '! No agents published. | machine-empty muted small',
      '# ? | peer · 1 agent | machine-dot ok',
      '- Cursor',
    ]);
  });

  // Long lists: rows are built as they come into reach, never all at once.
  const many = (n, fields = () => ({})) => Array.from({ length: n }, (_, i) => agent({ id: `agent-${i}`, ...fields(i) }));
  const builtNames = (page) => page.evaluate(() => [...document.querySelectorAll('#agent-list .agent-id')].map((e) => e.textContent));
  // Scrolls the content area to its end until the list stops growing.
  const scrollThrough = async (page) => {
    for (;;) {
      const before = await page.evaluate(() => document.querySelectorAll('#agent-list > *').length);
      await page.evaluate(() => { const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight; });
      const grew = await page.evaluate(async (n) => {
        for (let i = 0; i < 20; i++) {
          await new Promise((r) => requestAnimationFrame(r));
          if (document.querySelectorAll('#agent-list > *').length > n) return true;
        }
        return false;
      }, before);
      if (!grew) return;
    }
  };

  test('a long list builds its rows as they are scrolled to, in order', async () => {
    const page = await ctx.open(result({ agents: many(500, (i) => (i % 100 === 7 ? { live_count: 1 } : {})) }));
    const first = await builtNames(page);
    assert.ok(first.length > 0 && first.length < 500, `${first.length} rows built at first`);
    assert.deepEqual(first, first.map((_, i) => `agent-${i}`));
    const { count, liveTotal } = await listState(page);
    assert.deepEqual([count, liveTotal], ['500', '5 live'], 'the chips count every agent');
    const filled = await page.evaluate(() => {
      const rows = document.querySelectorAll('#agent-list .agent-item');
      return rows[rows.length - 1].getBoundingClientRect().bottom >= document.querySelector('.content').getBoundingClientRect().bottom;
    });
    assert.ok(filled, 'the rows built reach past the bottom of the content area');

    await scrollThrough(page);
    assert.deepEqual(await builtNames(page), many(500).map((a) => a.id), 'every row, once, in order');
  });

  test('a long grouped list builds its machines and rows in order as it is scrolled', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.click('#scope-federated');
    await resolve(page, 'get_agents_federated', result({
      agents: [...many(150, () => ({ source: 'studio' })), ...many(150, () => ({ source: 'desk' }))],
      sources: [source('studio', 'peer', true, 150), source('nas', 'peer', false, 0), source('desk', 'local', true, 150)],
    }));
    assert.ok((await listState(page)).items.length < 150);
    await scrollThrough(page);
    const shape = (await listState(page)).items.map((i) => (i.head !== undefined ? `# ${i.head}` : i.note !== undefined ? '!' : i.name));
    const names = many(150).map((a) => a.id);
    assert.deepEqual(shape, ['# desk', ...names, '# studio', ...names, '# nas', '!']);
  });

  test('Tab moves on across the end of the rows built', async () => {
    const page = await ctx.open(result({ agents: many(400, (i) => (i % 3 === 0 ? { live_count: 1, live_sessions: [session({ title: `task ${i}` })] } : {})) }));
    const built = (await builtNames(page)).length;
    // The last row built, focused as Tab would reach it.
    await page.evaluate((n) => document.querySelectorAll('#agent-list .agent-open')[n - 1].focus(), built);
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      const item = e.closest('.agent-item');
      return item ? `${item.querySelector('.agent-id').textContent}${e.classList.contains('live-badge--toggle') ? ' badge' : ''}` : e.id || e.tagName;
    });
    const seen = [await focused()];
    for (let i = 0; i < 4; i++) {
      await page.press('Tab');
      seen.push(await focused());
    }
    // Rows with live sessions have their badge as a second stop.
    const stops = [];
    for (let i = built - 1; stops.length < 5; i++) {
      stops.push(`agent-${i}`);
      if (i % 3 === 0) stops.push(`agent-${i} badge`);
    }
    assert.deepEqual(seen, stops.slice(0, 5));
    assert.ok((await builtNames(page)).length > built, 'the list grew ahead of the focus');
  });

  test('the focus stays on its agent over a refresh, however far down it is', async () => {
    const page = await ctx.open(result({ agents: many(300) }));
    await scrollThrough(page);
    await page.evaluate(() => [...document.querySelectorAll('#agent-list .agent-open')].find((e) => e.textContent.includes('agent-250')).focus());
    const focusedName = () => page.evaluate(() => document.activeElement.closest('.agent-item')?.querySelector('.agent-id').textContent ?? null);
    // New agents above it push it far past the rows built before.
    await emit(page, 'agents-refreshed', result({ agents: [...many(600).map((a) => ({ ...a, id: `new-${a.id}` })), ...many(300)] }));
    assert.equal(await focusedName(), 'agent-250');
    const names = await builtNames(page);
    assert.deepEqual(names.slice(0, 3), ['new-agent-0', 'new-agent-1', 'new-agent-2']);
    assert.ok(names.includes('agent-250'));
    assert.equal(new Set(names).size, names.length, 'each row once');
    // The same list again leaves every row in place, the focus too.
    await page.evaluate(() => { for (const e of document.querySelectorAll('#agent-list *')) e.__seen = true; });
    await emit(page, 'agents-refreshed', result({ agents: [...many(600).map((a) => ({ ...a, id: `new-${a.id}` })), ...many(300)] }));
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('#agent-list *')].every((e) => e.__seen === true)), true);
    assert.equal(await focusedName(), 'agent-250');
  });

  test('time texts', async (t) => {
    const page = await ctx.open(result({ agents: [agent()] }));
    await t.test('humanize by day count', async () => {
      const days = [0, 1, 2, 6, 7, 13, 29, 30, 364, 365, 800, -3];
      const got = await page.evaluate((texts) => texts.map((x) => humanize(x)), days.map(localNoonDaysAgo));
      assert.deepEqual(got, ['today', 'yesterday', '2d ago', '6d ago', '1w ago', '1w ago', '4w ago', '1mo ago', '12mo ago', '1y ago', '2y ago', 'today']);
      const odd = await page.evaluate(() => [null, undefined, '', 'soon', '2026-02-30', '2026-13-01', 'Dec 3, 2026', 42].map((x) => humanize(x)));
      assert.deepEqual(odd, Array(8).fill('unknown'));
    });
    await t.test('fmtAge', async () => {
      const ages = [0, 59, 60, 3599, 3600, 86399, 86400, 200000, -3, null, '30', Infinity, NaN];
      const got = await page.evaluate((list) => list.map((x) => fmtAge(x === 'Inf' ? Infinity : x)), ages.map((a) => (a === Infinity ? 'Inf' : a)));
      assert.deepEqual(got, ['0s ago', '59s ago', '1m ago', '59m ago', '1h ago', '23h ago', '1d ago', '2d ago', 'just now', '', '', '', '']);
    });
  });
});

// Calendar days are local: a date alone is midnight UTC, which is the
// evening before in New York, and a daylight-saving change (8 March 2026)
// does not change a two-day count.
describe('day counts in a time zone west of UTC', () => {
  forEachEngine((ctx) => {
    test('dates, times and offsets land on the right local day', async () => {
      const page = await ctx.open(result({ agents: [agent()] }));
      const got = await page.evaluate(() => {
        window.__stub.advanceClock(Date.UTC(2026, 2, 9, 16, 0, 0) - Date.now()); // 12:00 EDT, 9 March
        return [
          daysSince('2026-03-09'),
          daysSince('2026-03-09T11:00:00'),
          daysSince('2026-03-07T12:00:00'),
          daysSince('2026-03-09T00:30:00Z'),
          daysSince('2026-03-09T00:30:00-05:00'),
          daysSince('2026-03-10T01:00:00+02:00'),
          humanize('2026-03-09'),
        ];
      });
      assert.deepEqual(got, [1, 0, 2, 1, 0, 0, 'yesterday']);
    });
  }, { timezone: 'America/New_York' });
});
