// Keyboard and screen-reader use: the focus stays on the control the user
// worked, every control is named and none sits inside another (read from
// Chromium's accessibility tree), and error texts can be followed and copied.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  forEachEngine, agent, session, result, failed, roster, rosterAgent, resolve, calls, pending,
} from './support/view.mjs';

const activeId = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return 'body';
  return e.id || e.dataset.agentId || e.className;
});

const liveAgents = () => result({
  agents: [
    agent({ id: 'claude-code', live_count: 2, live_sessions: [session({ title: 'tray' }), session({ project: 'engine' })] }),
    agent({ id: 'codex', live_count: 1, live_sessions: [session({ instance: 'nightly' })] }),
    agent({ id: 'cursor' }),
  ],
});

const DOWNLOAD = 'https://vantrel.dev/download';
const cliMissing = () => failed(
  `Vantrel CLI not found. Install it from ${DOWNLOAD}.\n\nTechnical details: looked in ~/.local/bin (see https://vantrel.dev/docs/install_(linux)).`,
  { command: 'vantrel agents --json' });

forEachEngine((ctx) => {
  test('the keyboard focus stays where the user was while a control works', async (t) => {
    await t.test('Refresh', async () => {
      const page = await ctx.open(result({ agents: [agent()] }));
      await page.evaluate(() => document.getElementById('refresh-btn').focus());
      await page.press('Enter');
      assert.equal(await pending(page, 'get_agents'), 1);
      assert.equal(await activeId(page), 'refresh-btn', 'while the read runs');
      await page.press('Enter');
      assert.equal((await calls(page, 'get_agents')).length, 2, 'a busy Refresh ignores the key');
      await resolve(page, 'get_agents', result({ agents: [agent()] }));
      assert.equal(await activeId(page), 'refresh-btn', 'after the read');
    });

    await t.test('scope switch', async () => {
      const page = await ctx.open(result({ agents: [agent()] }));
      await page.evaluate(() => document.getElementById('scope-federated').focus());
      await page.press(' ');
      assert.equal(await pending(page, 'get_agents_federated'), 1);
      assert.equal(await activeId(page), 'scope-federated', 'while the read runs');
      await page.evaluate(() => document.getElementById('scope-local').focus());
      await page.press(' ');
      assert.equal(await page.evaluate(() => scope), 'federated', 'a busy scope switch ignores the key');
      await page.evaluate(() => document.getElementById('scope-federated').focus());
      await resolve(page, 'get_agents_federated', result({ agents: [agent()] }));
      assert.equal(await activeId(page), 'scope-federated', 'after the read');
    });

    await t.test('roster check box', async () => {
      const page = await ctx.open(result({ agents: [agent()] }));
      await page.click('#settings-btn');
      await resolve(page, 'get_roster', roster([rosterAgent({ id: 'codex' }), rosterAgent({ id: 'cursor' })]));
      await page.evaluate(() => document.querySelector('.roster-check[data-agent-id="cursor"]').focus());
      await page.press(' ');
      assert.equal(await activeId(page), 'cursor', 'while the write runs');
      await page.press(' ');
      assert.equal((await calls(page, 'set_agent_enabled')).length, 1, 'a busy box ignores the key');
      assert.equal(await page.evaluate(() => document.activeElement.checked), false, 'and keeps the wanted state');
      await resolve(page, 'set_agent_enabled', roster([rosterAgent({ id: 'codex' }), rosterAgent({ id: 'cursor', enabled: false })]));
      assert.equal(await activeId(page), 'cursor', 'on the rebuilt row of the same agent');
      assert.equal(await page.evaluate(() => document.activeElement.checked), false);
    });
  });

  test('a live badge is a control of its own beside the row\'s button, same pointer and keys', async () => {
    const page = await ctx.open(liveAgents());
    const nested = await page.evaluate(() => {
      const controls = [...document.querySelectorAll('#agent-list [role="button"], #agent-list button, #agent-list a')];
      return controls.filter((c) => controls.some((o) => o !== c && o.contains(c))).length;
    });
    assert.equal(nested, 0);
    // A click on the card outside both controls opens the report; on the
    // badge it toggles the session list only.
    await page.click('#agent-list .agent-item:nth-child(1) .live-badge--toggle');
    assert.equal(await page.evaluate(() => document.querySelector('.agent-sessions').classList.contains('hidden')), false);
    assert.equal(await page.evaluate(() => openAgentId), null);
    await page.click('#agent-list .agent-item:nth-child(2) .chev');
    assert.equal(await page.evaluate(() => openAgentId), 'codex');
  });

  test('error texts: web addresses are links to the browser, the text can be copied', async () => {
    const page = await ctx.open(cliMissing());
    const seen = await page.evaluate(() => {
      document.querySelector('.diag-disclosure').open = true;
      const links = [...document.querySelectorAll('#state-error a')].map((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel]);
      const copied = ['error-detail', 'error-command'].map((id) => {
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.selectAllChildren(document.getElementById(id));
        return selection.toString();
      });
      const style = (id) => {
        const s = getComputedStyle(document.getElementById(id));
        return s.userSelect || s.webkitUserSelect;
      };
      return { links, copied, select: [style('error-detail'), style('error-command'), style('state-error')] };
    });
    assert.deepEqual(seen.links, [
      [DOWNLOAD, DOWNLOAD, '_blank', 'noopener noreferrer'],
      ['https://vantrel.dev/docs/install_(linux)', 'https://vantrel.dev/docs/install_(linux)', '_blank', 'noopener noreferrer'],
    ]);
    assert.equal(seen.copied[0], `Vantrel CLI not found. Install it from ${DOWNLOAD}.`);
    assert.match(seen.copied[1], /^looked in ~\/\.local\/bin \(see https:\/\/vantrel\.dev\/docs\/install_\(linux\)\)\.\n\$ vantrel agents --json$/);
    assert.deepEqual(seen.select, ['text', 'text', 'none']);
  });

  test('only http and https addresses become links, their text stays exact', async (t) => {
    const cases = [
      ['no address', 'exit status 2', []],
      ['other schemes stay text', 'see file:///etc/passwd or javascript:alert(1) or ftp://x.example/', []],
      ['markup in the text stays text', 'https://a.example/<b>x</b> failed', ['https://a.example/']],
      ['sentence punctuation is not part of it', 'try http://a.example/x, then https://b.example/y?q=1; done', ['http://a.example/x', 'https://b.example/y?q=1']],
      ['a quote ends it', 'at "https://a.example/p" now', ['https://a.example/p']],
    ];
    for (const [name, text, links] of cases) {
      await t.test(name, async () => {
        const page = await ctx.open(failed(text));
        const got = await page.evaluate(() => ({
          text: document.getElementById('error-detail').textContent,
          links: [...document.querySelectorAll('#error-detail a')].map((a) => a.textContent),
          hrefs: [...document.querySelectorAll('#error-detail a')].map((a) => a.protocol),
          elements: [...document.querySelectorAll('#error-detail *')].map((e) => e.tagName),
        }));
        assert.equal(got.text, text);
        assert.deepEqual(got.links, links);
        assert.ok(got.hrefs.every((p) => p === 'http:' || p === 'https:'));
        assert.ok(got.elements.every((tag) => tag === 'A'));
      });
    }
  });

  test('addresses with user info stay text; a link names its real host', async (t) => {
    // [name, text, links as [text, title, host of the href]]
    const cases = [
      ['user info that looks like the host', 'sign in at https://vantrel.dev@evil.example/login now', []],
      ['user and password', 'https://user:secret@vantrel.dev/', []],
      ['a port-like user info', 'https://vantrel.dev:443@evil.example/x', []],
      ['empty user info', 'http://@evil.example/', []],
      ['an encoded at sign', 'https://vantrel.dev%40evil.example/', []],
      ['an at sign in the path is not user info', 'https://vantrel.dev/docs/a@b', [['https://vantrel.dev/docs/a@b', 'vantrel.dev', 'vantrel.dev']]],
      ['nor in the fragment', 'https://evil.example#@vantrel.dev', [['https://evil.example#@vantrel.dev', 'evil.example', 'evil.example']]],
      ['a backslash ends the host', 'https://evil.example\\@vantrel.dev/', [['https://evil.example\\@vantrel.dev/', 'evil.example', 'evil.example']]],
      ['a port is part of the host', 'http://127.0.0.1:8080/status', [['http://127.0.0.1:8080/status', '127.0.0.1:8080', '127.0.0.1']]],
      ['an international name shows as it is looked up', 'https://bücher.example/', [['https://bücher.example/', 'xn--bcher-kva.example', 'xn--bcher-kva.example']]],
      ['only the honest one of two', 'see https://a@evil.example/ or https://vantrel.dev/help.', [['https://vantrel.dev/help', 'vantrel.dev', 'vantrel.dev']]],
    ];
    for (const [name, text, links] of cases) {
      await t.test(name, async () => {
        const page = await ctx.open(failed('Vantrel CLI failed.\n\nTechnical details: ' + text));
        const got = await page.evaluate(() => ({
          text: document.getElementById('error-command').textContent,
          links: [...document.querySelectorAll('#error-command a')].map((a) => [a.textContent, a.title, a.hostname]),
        }));
        assert.equal(got.text, text, 'the text stays exact');
        assert.deepEqual(got.links, links);
      });
    }
  });

  test('the health badge is named by its level, the CLI path is its description', async () => {
    const page = await ctx.open(result({ health: 'yellow', agents: [agent()] }));
    const badge = await page.evaluate(() => {
      const b = document.getElementById('health-badge');
      return [b.getAttribute('aria-label'), b.getAttribute('title')];
    });
    assert.deepEqual(badge, ['Health: Attention', 'CLI: /usr/bin/vantrel (via PATH)']);
  });

  if (ctx.name !== 'chromium') return;

  // What a screen reader is given: Chromium's own accessibility tree.
  const INTERACTIVE = new Set(['button', 'checkbox', 'link', 'DisclosureTriangle', 'textbox', 'switch', 'radio', 'menuitem', 'tab', 'combobox']);

  async function accessibilityTree(page) {
    const cdp = await page.raw.context().newCDPSession(page.raw);
    try {
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      return nodes;
    } finally {
      await cdp.detach();
    }
  }

  function controlsOf(nodes) {
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const roleOf = (n) => (n.role ? n.role.value : '');
    return nodes.filter((n) => !n.ignored && INTERACTIVE.has(roleOf(n))).map((n) => {
      let insideOf = null;
      for (let p = byId.get(n.parentId); p; p = byId.get(p.parentId)) {
        if (!p.ignored && INTERACTIVE.has(roleOf(p))) {
          insideOf = p.name ? p.name.value : roleOf(p);
          break;
        }
      }
      return { role: roleOf(n), name: n.name ? n.name.value : '', description: n.description ? n.description.value : '', insideOf };
    });
  }

  test('accessibility tree: every control named, none inside another, in every panel', async (t) => {
    const panels = {
      overview: async () => ctx.open(liveAgents()),
      report: async () => {
        const page = await ctx.open(liveAgents());
        await page.click('#agent-list .agent-item:nth-child(1) .agent-id');
        return page;
      },
      roster: async () => {
        const page = await ctx.open(liveAgents());
        await page.click('#settings-btn');
        await resolve(page, 'get_roster', roster([rosterAgent({ id: 'codex' }), rosterAgent({ id: 'lab', label: 'Lab' })]));
        return page;
      },
      error: async () => {
        const page = await ctx.open(cliMissing());
        await page.evaluate(() => { document.querySelector('.diag-disclosure').open = true; });
        return page;
      },
    };
    for (const [panel, open] of Object.entries(panels)) {
      await t.test(panel, async () => {
        const page = await open();
        const controls = controlsOf(await accessibilityTree(page));
        assert.ok(controls.length >= 4, `${panel}: controls found`);
        assert.deepEqual(controls.filter((c) => c.name.trim() === ''), [], `${panel}: unnamed controls`);
        assert.deepEqual(controls.filter((c) => c.insideOf !== null), [], `${panel}: controls inside controls`);
        if (panel === 'overview') {
          const names = controls.map((c) => `${c.role}:${c.name}`);
          for (const want of ['button:Refresh', 'button:Federation settings', 'button:Claude Code agent', 'button:2 live',
            'button:Codex agent', 'button:1 live', 'button:Cursor agent', 'button:This machine', 'button:Federated']) {
            assert.ok(names.includes(want), `${want} in ${names.join(' | ')}`);
          }
        }
        if (panel === 'error') {
          assert.ok(controls.some((c) => c.role === 'link' && c.name === DOWNLOAD), 'the download address is a link');
        }
      });
    }
  });

  test('accessibility tree: the health badge says its level, the path is its description', async () => {
    const page = await ctx.open(result({ health: 'yellow', agents: [agent()] }));
    const nodes = await accessibilityTree(page);
    const badge = nodes.find((n) => n.role && n.role.value === 'status' && n.name && /^Health/.test(n.name.value));
    assert.ok(badge, 'a status named after the health');
    assert.equal(badge.name.value, 'Health: Attention');
    assert.equal(badge.description && badge.description.value, 'CLI: /usr/bin/vantrel (via PATH)');
  });

  test('accessibility tree: focus stays on the control after Refresh, scope switch and a roster toggle', async () => {
    const focused = async (page) => {
      // The document itself counts as focused too; the control is the other one.
      const node = (await accessibilityTree(page)).find((n) => n.role.value !== 'RootWebArea' &&
        (n.properties || []).some((p) => p.name === 'focused' && p.value.value));
      return node ? `${node.role.value}:${node.name.value}` : 'nothing';
    };
    const page = await ctx.open(result({ agents: [agent()] }));
    await page.evaluate(() => document.getElementById('refresh-btn').focus());
    await page.press('Enter');
    await resolve(page, 'get_agents', result({ agents: [agent()] }));
    assert.equal(await focused(page), 'button:Refresh');
    await page.evaluate(() => document.getElementById('scope-federated').focus());
    await page.press(' ');
    await resolve(page, 'get_agents_federated', result({ agents: [agent()] }));
    assert.equal(await focused(page), 'button:Federated');
    await page.evaluate(() => document.getElementById('settings-btn').focus());
    await page.press('Enter');
    await resolve(page, 'get_roster', roster([rosterAgent({ id: 'codex' })]));
    await page.evaluate(() => document.querySelector('.roster-check').focus());
    await page.press(' ');
    await resolve(page, 'set_agent_enabled', roster([rosterAgent({ id: 'codex', enabled: false })]));
    assert.equal(await focused(page), 'checkbox:Federate Codex');
  });
});
