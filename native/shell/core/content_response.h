#pragma once
// The answer to a request of the web view for the own scheme, whatever the
// engine: the embedded file with its media type (and, for the page, the
// content security policy), or an error status. Nothing is read from disk.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content_table.h"

namespace vantrel::shell {

struct ContentResponse {
  int status = 404;
  std::string_view reason = "Not Found";
  std::string_view media_type = "text/plain";
  std::string body;
  // Content-Type (with the charset of a text) and, for an HTML document,
  // Content-Security-Policy. None for an error.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers `uri` (such as "app://localhost/index.html") from `table`: a path
// found on `host` is 200 with its bytes, a damaged entry 500, anything else
// 404 (another host included).
ContentResponse respond_to_content_request(std::span<const ContentEntry> table,
                                           std::string_view host,
                                           std::string_view content_security_policy,
                                           std::string_view uri);

}  // namespace vantrel::shell
