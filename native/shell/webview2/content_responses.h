#pragma once
// What the web view is answered for a request under the program's own origin
// (app://localhost/...): the embedded file with its media type, the content
// security policy on the page, or "not found" for every other path. No
// WebView2 type here, so the scripted stand-in of the Windows test build
// fetches through exactly this code.
#include <span>
#include <string>
#include <string_view>

#include "content_table.h"

namespace vantrel::shell {

struct ContentResponse {
  int status = 404;
  std::string reason = "Not Found";
  // "Name: value" lines separated by CRLF, as WebView2 takes them.
  std::string headers;
  std::string body;
};

class ContentResponder {
 public:
  // `origin` such as "app://localhost"; `policy` goes on HTML documents.
  ContentResponder(std::span<const ContentEntry> content, std::string origin, std::string policy)
      : content_(content), origin_(std::move(origin)), policy_(std::move(policy)) {}

  // `uri` as the web view requests it, such as "app://localhost/main.js?v=1".
  ContentResponse respond(std::string_view uri) const;

 private:
  std::span<const ContentEntry> content_;
  std::string origin_;
  std::string policy_;
};

}  // namespace vantrel::shell
