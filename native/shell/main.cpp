// vantrel-tray: the desktop tray of the Vantrel memory layer.
//
// Two modes, chosen before anything else happens:
//   --selftest  one local agents query printed as JSON; exit 1 when red.
//   otherwise   the single-instance tray application.
#include <cstring>

#include "captured_run.h"
#include "selftest.h"
#include "tray_application.h"

namespace {

bool has_selftest_switch(int argc, char** argv) {
  // Exact, case-sensitive, whole-argument match; the program path included.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--selftest") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  vantrel::prepare_process_for_cli_runs();
  if (has_selftest_switch(argc, argv)) return vantrel::shell::run_selftest();
  return vantrel::shell::run_tray_application(argc, argv);
}
