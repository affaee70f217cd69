#pragma once
// Addresses of the page, taken apart without a URL library: every web view
// host checks the page's messages and navigations against the own origin
// (such as "app://localhost") and serves the own scheme's requests by path.
#include <optional>
#include <string_view>

namespace vantrel::shell {

struct PageAddress {
  std::string_view scheme;     // "app"
  std::string_view authority;  // "localhost", "user@host:8080"
  std::string_view host;       // the authority without user and port
  std::string_view path;       // "/index.html": no query, no fragment
};

// The parts of "scheme://authority/path?query#fragment"; nullopt for an
// address without "scheme://" (about:blank, data:...).
std::optional<PageAddress> split_page_address(std::string_view uri);

// True when `uri` has exactly the origin `origin` (scheme://host[:port], no
// user), scheme and host compared without regard to case.
bool has_origin(std::string_view uri, std::string_view origin);

}  // namespace vantrel::shell
