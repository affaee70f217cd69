// The shell's own bridge script (native/shell/core/bridge_script.cpp) with the
// WebView2 transport, which no engine on this machine hosts for real: the
// page posts text through a stand-in window.chrome.webview and receives the
// host's messages as its 'message' events. Calls are settled by the id their
// answer carries, in whatever order answers arrive; the page's own checks
// refuse a bad call before anything is posted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { forEachEngine } from './support/view.mjs';

const SCRIPT_FILE = new URL('../../native/shell/core/bridge_script.cpp', import.meta.url);

// The script as bridge_script(BridgeTransport::webview2_web_message) puts it
// together: its raw-string parts, the WebView2 transport in the middle.
function webview2BridgeScript() {
  const source = fs.readFileSync(SCRIPT_FILE, 'utf8');
  const part = (name) => {
    const found = source.match(new RegExp(`${name} = R"JS\\(([\\s\\S]*?)\\)JS";`));
    assert.ok(found, `${name} in bridge_script.cpp`);
    return found[1];
  };
  return part('kScriptBeforeTransport') + part('kWebView2Transport') + part('kScriptAfterTransport');
}

// WebView2's page side as the bridge uses it: postMessage, and listeners of
// 'message' events whose data is the text the host posted.
const STAND_IN = `
  const posted = [];
  const listeners = [];
  window.chrome = { webview: {
    postMessage(text) { posted.push(text); },
    addEventListener(type, fn) { if (type === 'message') listeners.push(fn); },
  } };
  window.__host = {
    posted,
    deliver(text) { for (const fn of listeners) fn({ data: text }); },
  };`;

// The page API runs a function's source; this one is the stand-in and the
// bridge script, run once in the loaded page.
const installBridge = (script) => ({ toString: () => `() => { ${STAND_IN}\n${script} }` });

forEachEngine((ctx) => {
  test('answers settle their own calls by id, events reach every listener', async () => {
    const page = await ctx.open(undefined, { query: '?bare' });
    await page.evaluate(installBridge(webview2BridgeScript()));
    const outcome = await page.evaluate(async () => {
      const b = window.vantrelBridge;
      const host = window.__host;
      const settled = [];
      const track = (name, p) => p.then((v) => settled.push([name, 'resolved', v]),
        (e) => settled.push([name, 'rejected', e instanceof Error, e.message]));
      const first = track('first', b.invoke('get_agents'));
      const second = track('second', b.invoke('set_agent_enabled', { agentId: 'codex', enabled: true }));
      const third = track('third', b.invoke('show_main_window'));
      const posted = host.posted.map((text) => JSON.parse(text));
      const events = [];
      b.listen('agents-refreshed', (p) => events.push(['a', p.health]));
      b.listen('agents-refreshed', () => { throw new Error('listener fault'); });
      b.listen('agents-refreshed', (p) => events.push(['b', p.health]));
      // Out of order, with answers for no call and for a call long settled.
      host.deliver(JSON.stringify({ id: posted[1].id, error: 'Invalid agent id: codex' }));
      host.deliver(JSON.stringify({ id: null, error: 'malformed bridge request' }));
      host.deliver(JSON.stringify({ id: 999, result: 'nobody asked' }));
      host.deliver(JSON.stringify({ event: 'agents-refreshed', payload: { health: 'green' } }));
      host.deliver(JSON.stringify({ id: posted[0].id, result: { health: 'red', report: null } }));
      host.deliver(JSON.stringify({ id: posted[2].id, result: null }));
      host.deliver(JSON.stringify({ id: posted[0].id, result: { health: 'green' } }));
      await Promise.all([first, second, third]);
      return { posted, settled, events };
    });
    assert.deepEqual(outcome.posted, [
      { id: 1, command: 'get_agents', args: null },
      { id: 2, command: 'set_agent_enabled', args: { agentId: 'codex', enabled: true } },
      { id: 3, command: 'show_main_window', args: null },
    ]);
    assert.deepEqual(outcome.settled, [
      ['second', 'rejected', true, 'Invalid agent id: codex'],
      ['first', 'resolved', { health: 'red', report: null }],
      ['third', 'resolved', null],
    ]);
    assert.deepEqual(outcome.events, [['a', 'green'], ['b', 'green']]);
  });

  test('bad calls are refused in the page and never posted', async () => {
    const page = await ctx.open(undefined, { query: '?bare' });
    await page.evaluate(installBridge(webview2BridgeScript()));
    const outcome = await page.evaluate(async () => {
      const b = window.vantrelBridge;
      const out = [];
      for (const call of [['no_such_command'], ['set_agent_enabled', { agentId: 7, enabled: true }],
        ['set_agent_enabled', { agentId: 'codex' }],
        ['get_agents', { pad: 'x'.repeat(70000) }]]) {
        try { await b.invoke(...call); out.push('resolved'); } catch (e) { out.push(e.message); }
      }
      try { window.vantrelBridge = {}; } catch (e) { /* frozen */ }
      return { out, posted: window.__host.posted.length, frozen: Object.isFrozen(b), same: window.vantrelBridge === b };
    });
    assert.deepEqual(outcome.out, [
      'unknown command: no_such_command',
      'set_agent_enabled: argument agentId must be a string',
      'set_agent_enabled: missing argument enabled',
      'malformed bridge request',
    ]);
    assert.equal(outcome.posted, 0);
    assert.ok(outcome.frozen);
    assert.ok(outcome.same);
  });
});
