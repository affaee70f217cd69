#pragma once
// Whether the window's web inspector may open. It is a tool for working on
// the program: the build defines VANTREL_DEVELOPER_TOOLS=1 only when it is
// configured with that option (off by default, and such a build refuses to
// install). The build type plays no part: a Debug build, or one configured
// without a build type, has it off like every build a user installs, and so
// does code compiled without the definition at all.

namespace vantrel::shell {

// Internal linkage: each file sees the definition it was compiled with.
#if defined(VANTREL_DEVELOPER_TOOLS) && VANTREL_DEVELOPER_TOOLS
constexpr bool web_inspector_enabled = true;
#else
constexpr bool web_inspector_enabled = false;
#endif

}  // namespace vantrel::shell
