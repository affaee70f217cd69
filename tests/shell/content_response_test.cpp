// Serving the own scheme, as every engine does it: the page's files by exact
// path on the own host only, the security policy with the page and nothing
// else, and addresses checked against the own origin without a URL library.
#include "content_response.h"

#include <gtest/gtest.h>

#include <string>

#include "page_address.h"

namespace vantrel::shell {
namespace {

// Handed to the responder and expected back unchanged; the policy column below spells out the same
// text, so the two must change together.
constexpr std::string_view kPolicy = "default-src 'self'";

// Compares names exactly and returns the first match. A missing header gives (none), which the
// table can expect like any value and which differs from a header that is present but empty.
std::string header(const ContentResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "(none)";
}

TEST(ContentResponse, ServesTheOwnHostsFilesWithThePolicyOnThePageOnly) {
  struct Case {
    const char* uri;
    int status;
    const char* content_type;
    const char* policy;
  };
  // A query or fragment does not affect which file is found, but the path counts as written: case
  // matters, .. is not resolved, and a bare / does not stand for index.html.
  const Case cases[] = {
      {"app://localhost/index.html", 200, "text/html; charset=utf-8", "default-src 'self'"},
      {"app://localhost/index.html?x=1#top", 200, "text/html; charset=utf-8", "default-src 'self'"},
      {"app://localhost/main.js", 200, "text/javascript; charset=utf-8", "(none)"},
      {"app://localhost/fonts/Geist-variable.woff2", 200, "font/woff2", "(none)"},
      {"app://localhost/", 404, "(none)", "(none)"},
      {"app://localhost", 404, "(none)", "(none)"},
      {"app://localhost/INDEX.html", 404, "(none)", "(none)"},
      {"app://localhost/../index.html", 404, "(none)", "(none)"},
      {"app://elsewhere/index.html", 404, "(none)", "(none)"},
      {"not an address", 404, "(none)", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    ContentResponse response =
        respond_to_content_request(embedded_content(), "localhost", kPolicy, c.uri);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(header(response, "Content-Type"), c.content_type);
    EXPECT_EQ(header(response, "Content-Security-Policy"), c.policy);
    if (c.status == 200) {
      EXPECT_FALSE(response.body.empty());
    } else {
      EXPECT_TRUE(response.body.empty());
    }
  }
}

TEST(PageAddress, OnlyTheExactOwnOriginCounts) {
  struct Case {
    const char* uri;
    bool own;
  };
  // Scheme and host match in any case, and the origin needs no path after it. The localhost.evil
  // address begins with the origin's text and the data address contains it, so neither a plain
  // prefix match nor a search would do. A port or a user name also makes an address foreign.
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost", true},
      {"APP://LocalHost/index.html?q#f", true},
      {"app://localhost:80/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://localhost.evil/index.html", false},
      {"app://evil/localhost", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"data:text/html,app://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_origin(c.uri, "app://localhost"), c.own) << c.uri;
  }
}

}  // namespace
}  // namespace vantrel::shell
