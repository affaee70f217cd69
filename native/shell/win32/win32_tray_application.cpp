// The tray mode on Windows does not exist yet: this build carries the
// self-test only, and says so instead of starting nothing silently.
#include <cstdio>

#include "tray_application.h"

namespace vantrel::shell {

int run_tray_application(int, char**) {
  std::fputs("vantrel-tray: this Windows build runs only the self-test (--selftest)\n", stderr);
  return 1;
}

}  // namespace vantrel::shell
