#include "presence_directory.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vantrel::presence {
namespace {

namespace fs = std::filesystem;

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

fs::path account_home() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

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
      {"/srv/no such dir/home", "/srv/no such dir/home/presence"},
  };
  // $HOME must not be what decides the fallback.
  ScopedEnv home("HOME", "/home/not-the-account-home");
  for (const Case& c : cases) {
    ScopedEnv vantrel_home("VANTREL_HOME", c.vantrel_home);
    EXPECT_EQ(presence_directory(), std::optional(c.expected))
        << "VANTREL_HOME=" << c.vantrel_home.value_or("(unset)");
  }
}

TEST(PresenceDirectory, NoneForAnAccountWithoutHome) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become a user without a passwd entry";
  uid_t stranger = 54'321;
  while (getpwuid(stranger) != nullptr) ++stranger;
  ScopedEnv vantrel_home("VANTREL_HOME", std::nullopt);
  ScopedEnv home("HOME", "/root");
  // In a child: it gives up root for good.
  EXPECT_EXIT(
      {
        if (setuid(stranger) != 0) std::_Exit(2);
        std::_Exit(presence_directory().has_value() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantrel::presence
