// The window's web inspector follows the developer-tools option alone, not
// the build type: a build with assertions (Debug, or configured without a
// build type) does not open it, a developer-tools build does even when
// optimised. Each probe is the same file compiled with that build's
// definitions.
#include <gtest/gtest.h>

bool inspector_in_a_debug_build();
bool inspector_without_any_definition();
bool inspector_in_an_optimised_developer_build();

TEST(WebInspector, OpensOnlyInADeveloperToolsBuild) {
  EXPECT_FALSE(inspector_in_a_debug_build());
  EXPECT_FALSE(inspector_without_any_definition());
  EXPECT_TRUE(inspector_in_an_optimised_developer_build());
}
