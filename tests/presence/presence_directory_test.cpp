#include "presence_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account_home.h"
#include "runner_test_support.h"

namespace vantrel::presence {
namespace {

namespace fs = std::filesystem;

using testing::account_home;
using vantrel::testing::ScopedEnv;

TEST(PresenceDirectory, FollowsVantrelHomeElseTheAccountHome) {
  ASSERT_FALSE(account_home().empty()) << "this account has no home directory";
  const fs::path from_account = account_home() / ".vantrel" / "presence";
  struct Case {
    std::optional<std::string> vantrel_home;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, from_account},
      {"", from_account},  // empty counts as unset
      {"  ", fs::path("  ") / "presence"},  // white space counts as set
      {"/srv/no such dir/home", fs::path("/srv/no such dir/home") / "presence"},
  };
  // The environment must not be what decides the fallback.
  ScopedEnv env;
  env.set("HOME", "/home/not-the-account-home");
  env.set("USERPROFILE", "/home/not-the-account-home");
  for (const Case& c : cases) {
    if (c.vantrel_home) env.set("VANTREL_HOME", *c.vantrel_home);
    else env.unset("VANTREL_HOME");
    EXPECT_EQ(presence_directory(), std::optional(c.expected))
        << "VANTREL_HOME=" << c.vantrel_home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vantrel::presence
