// Placeholder until the desktop application lands: the tray mode is not
// available yet, so say so plainly instead of pretending to be the tray.
#include "tray_application.h"

#include <cstdio>

namespace vantrel::shell {

int run_tray_application(int, char**) {
  std::fputs("vantrel-tray: the tray mode is not built yet; run with --selftest\n", stderr);
  return 2;
}

}  // namespace vantrel::shell
