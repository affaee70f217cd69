/*
 * Assembles the JavaScript that gives the page its bridge from a common head, one engine's
 * transport and a common tail. In the page, invoke() checks a call, stores its promise callbacks
 * in pending under a fresh id and posts the call as JSON. receive() takes the host's messages: an
 * answer removes its id from pending and settles that promise, an event goes to its listeners. The
 * pieces are not complete scripts on their own, since the head stops inside connect() and the tail
 * closes it.
 */
#include "bridge_script.h"

namespace vantrel::shell {
namespace {

// The argument checks mirror parse_bridge_request so that a bad call fails in
// the page with the same message and never reaches native code. Everything
// the bridge needs is captured here, before the page's own script runs, so
// the page cannot redirect it later by replacing globals. Each call carries
// an id; its answer comes back with that id, whatever order the answers
// arrive in.
constexpr std::string_view kScriptBeforeTransport = R"JS((() => {
  'use strict';
  if (window.vantrelBridge) return;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const hasOwn = Object.prototype.hasOwnProperty;
  const encoder = new TextEncoder();
  const utf8Length = (text) => encoder.encode(text).length;
  const MAX_MESSAGE_BYTES = 64 * 1024;
  const NO_ARGS = [];
  const COMMANDS = {
    get_agents: NO_ARGS,
    get_agents_federated: NO_ARGS,
    get_roster: NO_ARGS,
    show_main_window: NO_ARGS,
    set_agent_enabled: [['agentId', 'string'], ['enabled', 'boolean']],
  };
  const listeners = new Map();
  const pending = new Map();  // id -> { resolve, reject } of each call not yet answered
  let nextId = 1;

  function dispatch(event, value) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const h of handlers.slice()) {
      // One failing listener must not keep the event from the others.
      try { h(value); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  // A message from the host: {id, result} or {id, error} answers a call,
  // {event, payload} is an event.
  function receive(text) {
    const message = parse(text);
    if (hasOwn.call(message, 'event')) {
      dispatch(message.event, message.payload);
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (hasOwn.call(message, 'error')) call.reject(new Error(message.error));
    else call.resolve(message.result);
  }

  // The transport: returns the function that posts a message to the host
  // (it may answer with a promise of the reply), and has the host's
  // messages reach receive(); null where this engine's bridge is missing.
  function connect() {
)JS";

// The reply's text goes through receive(), which settles the call by id. The promise returned to
// invoke() matters only for failure: a refusal, or a reply that does not parse, ends in its catch
// and rejects the call if it is still pending. Events arrive outside any reply, so receive is also
// set on window, as a property that can be neither overwritten nor deleted.
constexpr std::string_view kWebKitTransport = R"JS(
    const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.vantrel;
    if (!handler) return null;
    const send = handler.postMessage.bind(handler);
    Object.defineProperty(window, '__vantrelBridgeReceive', {
      value: receive, writable: false, configurable: false, enumerable: false,
    });
    return (text) => send(text).then(receive);
)JS";

// postMessage returns nothing here, so invoke() attaches no catch and the call stays pending until
// a message event brings its id. The event's data must be JSON text, because receive() parses it.
constexpr std::string_view kWebView2Transport = R"JS(
    const webview = window.chrome && window.chrome.webview;
    if (!webview) return null;
    const send = webview.postMessage.bind(webview);
    webview.addEventListener('message', (event) => receive(event.data));
    return send;
)JS";

// Without a transport the script stops before it defines window.vantrelBridge. Only own properties
// count in the checks, so 'toString' is an unknown command; invoke('set_agent_enabled', {agentId:
// 'a1'}) rejects with "set_agent_enabled: missing argument enabled" and uses up no id. The size is
// measured in UTF-8 bytes, as on the native side: 'é' has length 1 but counts as 2. The call
// enters pending before it is posted, so that its answer finds it there.
constexpr std::string_view kScriptAfterTransport = R"JS(  }
  const post = connect();
  if (!post) return;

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
    const id = nextId++;
    let message;
    try {
      message = stringify({ id, command, args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(new Error(command + ': arguments are not JSON: ' + e.message));
    }
    // The host refuses such a message before it can read the call's id.
    if (utf8Length(message) > MAX_MESSAGE_BYTES) {
      return Promise.reject(new Error('malformed bridge request'));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        const sent = post(message);
        // A transport with replies may refuse the message in its reply.
        if (sent) sent.catch((e) => { if (pending.delete(id)) reject(e); });
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: handler must be a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
  }

  Object.defineProperty(window, 'vantrelBridge', {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_script(BridgeTransport transport) {
  std::string script(kScriptBeforeTransport);
  // Any value other than webkit_message_handler selects the WebView2 text, so a further transport
  // needs its own case here.
  script += transport == BridgeTransport::webkit_message_handler ? kWebKitTransport
                                                                 : kWebView2Transport;
  script += kScriptAfterTransport;
  return script;
}

std::string_view bridge_receive_call() {
  // The property name must match the one the WebKit transport defines on window. Where the bridge
  // was not set up, the test makes the call do nothing.
  return "const receive = window.__vantrelBridgeReceive; if (receive) receive(message);";
}

}  // namespace vantrel::shell
