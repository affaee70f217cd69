#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "standard_streams.h"

namespace vantrel::shell {

void drop_writes_to_closed_streams() {
  // Windows has no SIGPIPE: a write to a pipe nobody reads already fails
  // with an error. What is left is the C runtime's text mode, which would
  // turn every "\n" into "\r\n"; the output is the same bytes as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vantrel::shell
