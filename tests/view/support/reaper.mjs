// Ends the browser processes a test process started once that test process
// is gone, however it went: a failure, a time-out that killed it, a signal.
// The test process writes "+PID group|pid" when it starts a process and
// "-PID" when that process has ended; when its end of the pipe closes (which
// the kernel does even on SIGKILL), every process still listed is ended: a
// group by its process group, anything else by its pid.
import readline from 'node:readline';

const listed = new Map();
const lines = readline.createInterface({ input: process.stdin });

lines.on('line', (line) => {
  const m = /^([+-])(\d+)(?: (group|pid))?$/.exec(line.trim());
  if (!m) return;
  if (m[1] === '+') listed.set(Number(m[2]), m[3] === 'group');
  else listed.delete(Number(m[2]));
});

function signal(name) {
  for (const [pid, group] of listed) {
    try {
      process.kill(group ? -pid : pid, name);
    } catch {
      listed.delete(pid);
    }
  }
}

lines.on('close', () => {
  if (listed.size === 0) process.exit(0);
  signal('SIGTERM');
  setTimeout(() => {
    signal('SIGKILL');
    process.exit(0);
  }, 2000);
});
