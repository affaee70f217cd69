#include "bridge_script.h"

namespace vantrel::shell {

// The argument checks mirror parse_bridge_request so that a bad call fails in
// the page with the same message and never reaches native code. Everything
// the bridge needs is captured here, before the page's own script runs, so
// the page cannot redirect it later by replacing globals.
std::string_view bridge_script() {
  return R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.vantrel;
  if (!handler || window.vantrelBridge) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;
  const NO_ARGS = [];
  const COMMANDS = {
    get_agents: NO_ARGS,
    get_agents_federated: NO_ARGS,
    get_roster: NO_ARGS,
    show_main_window: NO_ARGS,
    set_agent_enabled: [['agentId', 'string'], ['enabled', 'boolean']],
  };
  const listeners = new Map();

  function problemWith(command, args) {
    if (typeof command !== 'string' || !hasOwn.call(COMMANDS, command)) {
      return 'unknown command: ' + String(command);
    }
    const given = (args !== null && typeof args === 'object') ? args : {};
    for (const [name, type] of COMMANDS[command]) {
      if (!hasOwn.call(given, name) || given[name] === undefined) {
        return command + ': missing argument ' + name;
      }
      if (typeof given[name] !== type) {
        return command + ': argument ' + name + ' must be a ' + type;
      }
    }
    return null;
  }

  function invoke(command, args) {
    const problem = problemWith(command, args);
    if (problem) return Promise.reject(new Error(problem));
    let message;
    try {
      message = stringify({ command, args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(new Error(command + ': arguments are not JSON: ' + e.message));
    }
    return post(message).then((reply) => parse(reply));
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }

  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    const value = parse(payload);
    for (const h of handlers.slice()) {
      // One failing listener must not keep the event from the others.
      try { h(value); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  Object.defineProperty(window, 'vantrelBridge', {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, '__vantrelBridgeDispatch', {
    value: dispatch, writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
}

std::string_view bridge_dispatch_call() {
  return "const d = window.__vantrelBridgeDispatch; if (d) d(name, payload);";
}

}  // namespace vantrel::shell
