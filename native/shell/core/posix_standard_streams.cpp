#include <csignal>

#include "standard_streams.h"

namespace vantrel::shell {

void drop_writes_to_closed_streams() {
  // A write to a pipe nobody reads raises SIGPIPE; ignored, it fails with
  // EPIPE instead. Children started later get the default back.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace vantrel::shell
