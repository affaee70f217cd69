#pragma once
// What the CLI's programs inherit of the program's environment (POSIX).
#include <string>
#include <vector>

namespace vantrel {

// Once at start-up, before any run and before other threads exist: names of
// variables the program put into its own environment for its own use. The
// runs' programs do not inherit them and get the environment the program was
// started with.
void leave_out_of_cli_environment(std::vector<std::string> names);

}  // namespace vantrel
