#pragma once
// The native end of the page bridge on Windows: a page message checked and
// parsed (the core's bounded request parser), the command run on a worker
// (never on the UI thread), the reply posted back on the UI thread. The
// WebView2 view and the test build's stand-in both hand their messages here.
#include <functional>
#include <string>
#include <string_view>

#include "app.h"

namespace vantrel::shell {

class PageBridge {
 public:
  // `post` sends one JSON message to the page; UI thread.
  PageBridge(App& app, std::function<void(const std::string&)> post)
      : app_(app), post_(std::move(post)) {}

  // A message from the own origin's page. UI thread.
  void receive(std::string_view message);
  // An event for the page. UI thread.
  void emit(std::string_view event, std::string_view payload);

 private:
  App& app_;
  std::function<void(const std::string&)> post_;
};

}  // namespace vantrel::shell
