#include "bridge_transport.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json_write.h"

namespace vantrel::shell {
namespace {

std::string json_string(std::string_view text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // Text that is not UTF-8 cannot travel; say so rather than send nothing.
  if (!vantrel::write_json(writer, text)) return "\"(unreadable text)\"";
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string_view webview2_transport_script() {
  return R"JS((() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window.webkit) return;
  const post = webview.postMessage.bind(webview);
  const stringify = JSON.stringify;
  const pending = new Map();
  let next = 1;
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.event === 'string') {
      const dispatch = window.__vantrelBridgeDispatch;
      if (dispatch) dispatch(m.event, stringify(m.payload));
      return;
    }
    const call = pending.get(m.id);
    if (!call) return;
    pending.delete(m.id);
    if (typeof m.error === 'string') call.reject(new Error(m.error));
    else call.resolve(stringify(m.value));
  });
  const handler = Object.freeze({
    postMessage(text) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        post(id + ':' + String(text));
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ vantrel: handler }) }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
}

std::optional<PageCall> split_page_message(std::string_view message) {
  const std::size_t colon = message.find(':');
  // Up to 15 digits: a number JavaScript counts exactly.
  if (colon == 0 || colon == std::string_view::npos || colon > 15) return std::nullopt;
  PageCall call;
  for (std::size_t i = 0; i < colon; ++i) {
    if (message[i] < '0' || message[i] > '9') return std::nullopt;
    call.id = call.id * 10 + static_cast<std::uint64_t>(message[i] - '0');
  }
  call.request = message.substr(colon + 1);
  return call;
}

std::string reply_message(std::uint64_t id, const CommandAnswer& answer) {
  if (!answer.json) return error_message(id, answer.error);
  return "{\"id\":" + std::to_string(id) + ",\"value\":" + *answer.json + "}";
}

std::string error_message(std::uint64_t id, std::string_view error) {
  return "{\"id\":" + std::to_string(id) + ",\"error\":" + json_string(error) + "}";
}

std::string event_message(std::string_view event, std::string_view payload) {
  return "{\"event\":" + json_string(event) + ",\"payload\":" + std::string(payload) + "}";
}

}  // namespace vantrel::shell
