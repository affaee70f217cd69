#include "selftest.h"

#include <cstdio>

namespace vantrel::shell {

int run_selftest() {
  std::fputs("selftest: not built yet\n", stderr);
  return 1;
}

}  // namespace vantrel::shell
