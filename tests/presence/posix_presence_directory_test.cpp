// The presence directory for an account the system has no home for.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "presence_directory.h"
#include "runner_test_support.h"

namespace vantrel::presence {
namespace {

TEST(PresenceDirectory, NoneForAnAccountWithoutHome) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become a user without a passwd entry";
  uid_t stranger = 54'321;
  while (getpwuid(stranger) != nullptr) ++stranger;
  vantrel::testing::ScopedEnv env;
  env.unset("VANTREL_HOME");
  env.set("HOME", "/root");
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
