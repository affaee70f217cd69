// Agent ids to display names, marks and colours, and the marks themselves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { forEachEngine, agent, result, listState } from './support/view.mjs';

// [id, name, mark of brand key (null: placeholder), colour, fill rule]
const CASES = [
  ['codex', 'Codex', 'codex', null, null],
  ['codex-automations', 'Codex · Automations', 'codex', null, null],
  ['copilot-cli-automations', 'GitHub Copilot · CLI · Automations', 'copilot', null, null],
  ['copilot-vscode', 'GitHub Copilot · VS Code', 'copilot', null, null],
  ['claude-code', 'Claude Code', 'claude-code', '#D97757', null],
  ['claude-desktop-code', 'Claude Desktop · Code', 'claude-code', '#D97757', null],
  ['claude-desktop-cowork', 'Claude Desktop · Cowork', 'claude-code', '#D97757', null],
  ['claude-desktop-chat', 'Claude Desktop · Chat', 'claude-code', '#D97757', null],
  ['fable', 'Fable', 'claude-code', '#D97757', null],
  ['cursor', 'Cursor', 'cursor', null, null],
  ['cascade', 'Devin', 'cascade', '#3969CA', 'evenodd'],
  ['hermes', 'Hermes', 'hermes', null, 'evenodd'],
  ['improve', 'Vantrel Improve', 'improve', '#C17C74', null],
  ['aider', 'aider', null, null, null],
  ['aider-automations', 'aider-automations', null, null, null],
  ['codex-automations-automations', 'codex-automations-automations', null, null, null],
  ['Codex', 'Codex', null, null, null],
  ['', 'agent', null, null, null],
  [null, 'agent', null, null, null],
  ['constructor', 'constructor', null, null, null],
  ['__proto__', '__proto__', null, null, null],
  ['toString-automations', 'toString-automations', null, null, null],
];

forEachEngine((ctx) => {
  test('agentBrand maps ids to names, marks, colours and fill rules', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    const got = await page.evaluate((cases) => cases.map(([id]) => {
      const b = agentBrand(id);
      return [id, b.name, b.d, b.hex, b.fr];
    }), CASES);
    const marks = await page.evaluate(() => Object.fromEntries(Object.entries(AGENT_BRANDING).map(([k, v]) => [k, v.d])));
    CASES.forEach(([id, name, markKey, hex, fr], i) => {
      assert.deepEqual(got[i], [id, name, markKey === null ? null : marks[markKey], hex, fr], JSON.stringify(id));
    });
  });

  test('logoMarkup: placeholder tile or one 24x24 path, with colour and fill rule', async () => {
    const page = await ctx.open(result({ agents: [agent()] }));
    const got = await page.evaluate(() => {
      const parse = (html) => {
        const holder = document.createElement('div');
        holder.innerHTML = html;
        const el = holder.firstElementChild;
        const path = el.querySelector('path');
        return {
          count: holder.children.length,
          tag: el.tagName.toLowerCase(),
          cls: el.getAttribute('class'),
          viewBox: el.getAttribute('viewBox'),
          hidden: el.getAttribute('aria-hidden'),
          fill: el.style.fill || null,
          paths: el.querySelectorAll('path').length,
          d: path ? path.getAttribute('d') : null,
          rule: path ? path.getAttribute('fill-rule') : null,
        };
      };
      return [parse(logoMarkup(null, 'agent-logo--row', null, null)), parse(logoMarkup('M0 0h24v24H0z', 'roster-logo', '#3969CA', 'evenodd')), parse(logoMarkup('M1 1h2v2H1z', 'agent-logo--detail', null, null))];
    });
    assert.deepEqual(got[0], { count: 1, tag: 'span', cls: 'agent-logo agent-logo--fallback agent-logo--row', viewBox: null, hidden: 'true', fill: null, paths: 0, d: null, rule: null });
    assert.deepEqual(got[1], { count: 1, tag: 'svg', cls: 'agent-logo roster-logo', viewBox: '0 0 24 24', hidden: 'true', fill: 'rgb(57, 105, 202)', paths: 1, d: 'M0 0h24v24H0z', rule: 'evenodd' });
    assert.deepEqual(got[2], { count: 1, tag: 'svg', cls: 'agent-logo agent-logo--detail', viewBox: '0 0 24 24', hidden: 'true', fill: null, paths: 1, d: 'M1 1h2v2H1z', rule: null });
  });

  test('every built-in mark draws inside its 24x24 box and covers a good part of it', async () => {
    const ids = ['claude-code', 'codex', 'copilot', 'cursor', 'cascade', 'hermes', 'improve'];
    const page = await ctx.open(result({ agents: ids.map((id) => agent({ id })) }));
    const boxes = await page.evaluate(() => [...document.querySelectorAll('#agent-list svg.agent-logo path')].map((p) => {
      const b = p.getBBox();
      return [b.x, b.y, b.width, b.height].map((n) => Math.round(n * 10) / 10);
    }));
    assert.equal(boxes.length, ids.length, 'each row shows its mark');
    boxes.forEach(([x, y, w, h], i) => {
      assert.ok(x >= 0 && y >= 0 && x + w <= 24.05 && y + h <= 24.05, `${ids[i]} stays in the box: ${[x, y, w, h]}`);
      assert.ok(Math.max(w, h) >= 18 && Math.min(w, h) >= 12, `${ids[i]} is not degenerate: ${[x, y, w, h]}`);
    });
    // Brand colours sit on the mark; the others take the text colour.
    const fills = await page.evaluate(() => [...document.querySelectorAll('#agent-list .agent-logo')].map((el) => el.style.fill || null));
    assert.deepEqual(fills, ['rgb(217, 119, 87)', null, null, null, 'rgb(57, 105, 202)', null, 'rgb(193, 124, 116)']);
  });

  test('rows of unknown agents show their id with a placeholder mark', async () => {
    const page = await ctx.open(result({ agents: [agent({ id: 'my-helper-automations' }), agent({ id: '' })] }));
    const { items } = await listState(page);
    assert.deepEqual(items.map((i) => i.name), ['my-helper-automations', 'agent']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#agent-list .agent-logo--fallback.agent-logo--row').length), 2);
  });
});
