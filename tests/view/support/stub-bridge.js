// Stub of the native bridge for the view's tests, loaded before main.js.
// Every invoke is recorded and stays pending until the test settles it
// (or an automatic answer is set); events are pushed by the test. Timers of
// the page are recorded instead of run, so tests fire them on purpose; the
// clock can be moved forward. Test code drives it through window.__stub.
'use strict';
(function () {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const calls = [];
  const handlers = new Map();
  const automatic = new Map();
  const intervals = [];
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

  window.setInterval = function (fn, ms) {
    intervals.push({ fn, ms: Number(ms) });
    return intervals.length;
  };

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
    intervalPeriods() {
      return intervals.map((i) => i.ms);
    },
    async fireIntervals(ms) {
      for (const i of intervals) if (i.ms === ms) i.fn();
      await tick();
      await tick();
    },
    advanceClock(ms) {
      offset += ms;
    },
    // Pretend the page is hidden or shown (document.hidden / visibilityState).
    setHidden(hidden) {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    },
    tick,
  };
})();
