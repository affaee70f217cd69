#include "page_bridge.h"

#include "bridge_request.h"
#include "bridge_transport.h"
#include "command_worker.h"

namespace vantrel::shell {

void PageBridge::receive(std::string_view message) {
  std::optional<PageCall> call = split_page_message(message);
  if (!call) return;  // not a call: nobody waits for an answer
  ParsedBridgeRequest parsed = parse_bridge_request(call->request);
  if (!parsed.request) {
    post_(error_message(call->id, parsed.error));
    return;
  }
  if (parsed.request->command == BridgeCommand::show_main_window) {
    app_.show_main_window();
    post_(reply_message(call->id, {std::string("null"), {}}));
    return;
  }
  run_on_worker(app_, std::move(*parsed.request),
                [post = post_, id = call->id](CommandAnswer answer) {
                  post(reply_message(id, answer));
                });
}

void PageBridge::emit(std::string_view event, std::string_view payload) {
  post_(event_message(event, payload));
}

}  // namespace vantrel::shell
