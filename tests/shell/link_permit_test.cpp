// The rule for opening external links: one opening per user action, and an
// activation that names its link opens that link only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link_permit.h"

namespace vantrel::shell {
namespace {

// One step of a sequence: a press ("press"), the page's report of an
// activated link ("activated URI"), or a navigation asking to open a link
// ("open URI").
struct Step {
  const char* kind;
  const char* uri;
};

TEST(LinkPermit, OpensOneLinkPerUserAction) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> opened;
  };
  const char* a = "https://example.com/a";
  const char* b = "https://example.com/b";
  const Case cases[] = {
      {"nothing done by the user opens nothing", {{"open", a}}, {}},
      {"a press opens the first link asked for, once",
       {{"press", ""}, {"open", b}, {"open", a}},
       {b}},
      {"an assistive activation opens its link, once",
       {{"activated", a}, {"open", a}, {"open", a}},
       {a}},
      {"a script's click on another link during an activation opens nothing, and the "
       "activated link still opens",
       {{"activated", a}, {"open", b}, {"open", a}},
       {a}},
      {"a press and the trusted click it causes are one action",
       {{"press", ""}, {"activated", a}, {"open", b}, {"open", a}, {"open", a}},
       {a}},
      {"a press after an unused activation frees the grant for any link",
       {{"activated", a}, {"press", ""}, {"open", b}},
       {b}},
      {"a second activation needs a second navigation",
       {{"activated", a}, {"open", a}, {"activated", a}, {"open", a}},
       {a, a}},
      {"the address must match exactly", {{"activated", a}, {"open", "https://example.com/a/"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkPermit permit;
    std::vector<std::string> opened;
    for (const Step& step : c.steps) {
      const std::string kind = step.kind;
      if (kind == "press") permit.grant_any();
      if (kind == "activated") permit.grant_link(step.uri);
      if (kind == "open" && permit.take(step.uri)) opened.push_back(step.uri);
    }
    EXPECT_EQ(opened, c.opened);
  }
}

}  // namespace
}  // namespace vantrel::shell
