// The test harness itself: a test process that dies without closing its
// engine (an uncaught failure, or killed by a time-out) still leaves none of
// the processes it started behind: not WebKitWebDriver, not MiniBrowser with
// its web and network processes, not Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { STEP_LIMIT_MS } from './support/engines.mjs';

const FIXTURE = fileURLToPath(new URL('./support/engine-then-die.mjs', import.meta.url));

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

// Every process below `root`, with its command name.
function descendants(root) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const below = new Set([root]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const pid of all) {
      if (!below.has(pid) && below.has(parentOf(pid))) {
        below.add(pid);
        grew = true;
      }
    }
  }
  below.delete(root);
  return [...below].map((pid) => {
    try {
      return { pid, name: fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() };
    } catch {
      return null;
    }
  }).filter(Boolean);
}

const alive = (pid) => fs.existsSync(`/proc/${pid}`);

async function waitFor(check, what) {
  const end = Date.now() + STEP_LIMIT_MS;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

for (const how of ['killed', 'throw']) {
  test(`a test process that ends ${how === 'killed' ? 'by SIGKILL' : 'on an uncaught error'} leaves no browser process`, async () => {
    const child = spawn(process.execPath, [FIXTURE], { stdio: ['pipe', 'pipe', 'ignore'] });
    try {
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      await waitFor(() => out.includes('READY'), 'the engine to start');
      const started = descendants(child.pid);
      const names = started.map((p) => p.name);
      for (const want of ['Xvfb', 'WebKitWebDriver', 'MiniBrowser']) assert.ok(names.includes(want), `${want} in ${names}`);
      assert.ok(names.some((n) => n.startsWith('WebKitWebProc')), `a web process in ${names}`);
      if (how === 'killed') child.kill('SIGKILL');
      else child.stdin.write('fail now\n');
      await waitFor(() => child.exitCode !== null || child.signalCode !== null, 'the test process to end');
      await waitFor(() => started.every((p) => !alive(p.pid)), 'every process it started to end');
    } finally {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
  });
}
