// Stub of the native bridge for the view's tests, loaded before main.js.
// Every invoke is recorded and stays pending until the test settles it
// (or an automatic answer is set); events are pushed by the test. The page's
// clock and timers move only when a test moves them. Test code drives it
// through window.__stub; ?hidden starts the page hidden.
'use strict';
(function () {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const calls = [];
  const handlers = new Map();
  const automatic = new Map();
  const timers = new Map();
  const tick = () => new Promise((resolve) => realSetTimeout(resolve, 0));
  const realSetTimeout = window.setTimeout.bind(window);

  // Clock: Date.now() and new Date() stand still at the moment the page
  // loaded and move only when a test advances them, so no label depends on
  // how fast the machine runs the test.
  const RealDate = Date;
  const loadedAt = RealDate.now();
  let offset = 0;
  class StubDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(loadedAt + offset);
      else super(...args);
    }
    static now() {
      return loadedAt + offset;
    }
  }
  window.Date = StubDate;

  // Timers of the page run on that clock: each is due at a moment of it and
  // fires only when a test moves the clock past that moment (runClock) or
  // fires intervals of one period on purpose (fireIntervals).
  // Only the page's own script gets these timers: WebKit's driver runs its
  // script time-outs on the page's setTimeout, and those must stay real.
  // Their ids lie far above the engine's own.
  const real = {
    setTimeout: window.setTimeout.bind(window),
    setInterval: window.setInterval.bind(window),
    clearTimeout: window.clearTimeout.bind(window),
    clearInterval: window.clearInterval.bind(window),
  };
  const fromPage = () => /\/main\.js/.test(new Error().stack || '');
  let nextTimerId = 1e9;
  const addTimer = (kind, fn, ms) => {
    const period = Math.max(0, Number(ms) || 0);
    const id = nextTimerId++;
    timers.set(id, { id, kind, fn, ms: period, due: loadedAt + offset + period });
    return id;
  };
  window.setInterval = (fn, ms, ...rest) => (fromPage() ? addTimer('interval', fn, ms) : real.setInterval(fn, ms, ...rest));
  window.setTimeout = (fn, ms, ...rest) => (fromPage() ? addTimer('timeout', fn, ms) : real.setTimeout(fn, ms, ...rest));
  window.clearInterval = (id) => (timers.has(id) ? timers.delete(id) : real.clearInterval(id));
  window.clearTimeout = (id) => (timers.has(id) ? timers.delete(id) : real.clearTimeout(id));

  function fire(timer) {
    if (timer.kind === 'timeout') timers.delete(timer.id);
    else timer.due += Math.max(timer.ms, 1);
    timer.fn();
  }

  function pretendHidden(hidden) {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
  }
  // ?hidden: the page starts hidden, as in a window not shown yet.
  if (new URLSearchParams(window.location.search).has('hidden')) pretendHidden(true);

  function settle(call, how, value) {
    if (call.settled) throw new Error(`call ${call.command} already settled`);
    call.settled = true;
    if (how === 'resolve') call.resolve(clone(value));
    else call.reject(new Error(value));
  }

  function pendingOf(command) {
    const call = calls.find((c) => c.command === command && !c.settled);
    if (!call) throw new Error(`no pending ${command} call`);
    return call;
  }

  window.vantrelBridge = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const call = { command, args: clone(args), settled: false, resolve, reject };
        calls.push(call);
        if (automatic.has(command)) {
          const [how, value] = automatic.get(command);
          realSetTimeout(() => settle(call, how, value), 0);
        }
      });
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
    },
  };

  window.__stub = {
    // [{command, args, settled}] in call order, optionally of one command.
    calls(command) {
      return calls.filter((c) => command === undefined || c.command === command)
        .map(({ command: cmd, args, settled }) => ({ command: cmd, args, settled }));
    },
    pending(command) {
      return calls.filter((c) => !c.settled && (command === undefined || c.command === command)).length;
    },
    // Settle the oldest pending call of a command, then let the page react.
    async resolve(command, value) {
      settle(pendingOf(command), 'resolve', value);
      await tick();
      await tick();
    },
    // Settle with JSON text, as the shell's bridge does (the page parses
    // the reply itself); big reports then cross no second copy.
    async resolveText(command, text) {
      const call = pendingOf(command);
      if (call.settled) throw new Error(`call ${command} already settled`);
      call.settled = true;
      call.resolve(JSON.parse(text));
      await tick();
      await tick();
    },
    async reject(command, message) {
      settle(pendingOf(command), 'reject', message);
      await tick();
      await tick();
    },
    // Answer every later call of a command at once (null: stop doing so).
    auto(command, value) {
      if (value === null) automatic.delete(command);
      else automatic.set(command, ['resolve', value]);
    },
    autoReject(command, message) {
      automatic.set(command, ['reject', message]);
    },
    async emit(event, payload) {
      for (const h of handlers.get(event) || []) h(clone(payload));
      await tick();
      await tick();
    },
    listeners(event) {
      return (handlers.get(event) || []).length;
    },
    // Periods of the page's running intervals.
    intervalPeriods() {
      return [...timers.values()].filter((t) => t.kind === 'interval').map((t) => t.ms);
    },
    // Every timer the page has set and not cleared: kind, period, due in ms.
    timers() {
      return [...timers.values()].map((t) => ({ kind: t.kind, ms: t.ms, dueIn: t.due - (loadedAt + offset) }));
    },
    async fireIntervals(ms) {
      for (const t of [...timers.values()]) if (t.kind === 'interval' && t.ms === ms) t.fn();
      await tick();
      await tick();
    },
    // Moves the clock without firing timers.
    advanceClock(ms) {
      offset += ms;
    },
    // Moves the clock by ms, firing every timer that falls due on the way in
    // the order of its due time; returns the clock times (ms since load) at
    // which timers fired.
    async runClock(ms) {
      const end = offset + ms;
      const fired = [];
      for (;;) {
        let next = null;
        for (const t of timers.values()) if (next === null || t.due < next.due) next = t;
        if (next === null || next.due - loadedAt > end) break;
        offset = Math.max(offset, next.due - loadedAt);
        fired.push(offset);
        fire(next);
        await tick();
      }
      offset = end;
      await tick();
      await tick();
      return fired;
    },
    // Pretend the page is hidden or shown (document.hidden / visibilityState);
    // a change fires visibilitychange as the engine would.
    async setHidden(hidden) {
      const changed = document.hidden !== hidden;
      pretendHidden(hidden);
      if (changed) document.dispatchEvent(new Event('visibilitychange'));
      await tick();
      await tick();
    },
    tick,
    // A wait in real time, for engine work no page timer drives.
    wait: (ms) => new Promise((resolve) => realSetTimeout(resolve, ms)),
  };
})();
