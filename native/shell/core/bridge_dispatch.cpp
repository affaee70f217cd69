#include "bridge_dispatch.h"

#include <memory>

#include "bridge_request.h"
#include "command_worker.h"
#include "page_address.h"
#include "ui_thread.h"

namespace vantrel::shell {

BridgeDispatcher::BridgeDispatcher(App& app, std::string origin)
    : app_(app), origin_(std::move(origin)) {}

void BridgeDispatcher::receive(std::optional<std::string_view> text, std::string_view document_uri,
                               ReplySink reply) {
  // Commands are for our own page only, whatever else might end up loaded.
  if (!has_origin(document_uri, origin_)) {
    reply({std::nullopt, std::nullopt, "commands are not available here"});
    return;
  }
  if (!text) {
    reply({std::nullopt, std::nullopt, "malformed bridge request"});
    return;
  }
  ParsedBridgeRequest parsed = parse_bridge_request(*text);
  const std::optional<std::uint64_t> id = parsed.id;
  if (!parsed.request) {
    reply({id, std::nullopt, std::move(parsed.error)});
    return;
  }
  if (parsed.request->command == BridgeCommand::show_main_window) {
    // Answered once the window has been shown: the show is posted to the UI
    // thread, and the answer after it.
    app_.show_main_window();
    post_to_ui_thread([id, reply = std::move(reply)] { reply({id, std::string("null"), {}}); });
    return;
  }
  run_command(app_, std::move(*parsed.request),
                [id, reply = std::move(reply)](CommandAnswer answer) {
                  reply({id, std::move(answer.json), std::move(answer.error)});
                });
}

}  // namespace vantrel::shell
