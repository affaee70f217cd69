#pragma once
// The page's calls, whatever web view carries them. A web view host
// (web_view_host.h) feeds in every message its page posts; the dispatcher
// checks where it comes from and what it asks (bridge_request.h), runs the
// command (show_main_window at once, the others on a worker,
// command_worker.h) and hands the answer back to the host, keyed by the id
// the page gave the call (bridge_message.h). No GUI library here.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "bridge_message.h"

namespace vantrel::shell {

class BridgeDispatcher {
 public:
  // Takes the answer to one message to the page; UI thread.
  using ReplySink = std::function<void(const BridgeReply& reply)>;

  // Only a page of `origin` (such as "app://localhost") may call commands.
  BridgeDispatcher(App& app, std::string origin);
  BridgeDispatcher(const BridgeDispatcher&) = delete;
  BridgeDispatcher& operator=(const BridgeDispatcher&) = delete;

  // One message from the page at `document_uri`: `text` is empty when the
  // page posted something other than text. `reply` is called exactly once,
  // on the UI thread: within this call for a refusal, after the window has
  // been shown for show_main_window, and when the worker has answered for
  // the others. UI thread.
  void receive(std::optional<std::string_view> text, std::string_view document_uri,
               ReplySink reply);

 private:
  App& app_;
  std::string origin_;
};

}  // namespace vantrel::shell
