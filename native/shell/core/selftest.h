#pragma once

namespace vantrel::shell {

// One local agents query, its result as indented JSON on stdout and a summary
// line on stderr. Returns the exit status: 1 when red, else 0. Touches no GUI.
int run_selftest();

}  // namespace vantrel::shell
