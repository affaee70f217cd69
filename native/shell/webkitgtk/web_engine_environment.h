#pragma once
// Settings for WebKit's processes that WebKitGTK takes only from the
// environment.
#include <string>
#include <vector>

namespace vantrel::shell {

// Puts the settings into the program's environment, which WebKit reads and
// its processes inherit; a variable the user has set keeps the user's value.
// Call before WebKit starts and before any other thread exists. Returns the
// names of the variables it added: programs started for the user (the CLI, a
// browser for a link) must not inherit them.
std::vector<std::string> prefer_light_web_engine();

// What prefer_light_web_engine() added; empty before it ran.
const std::vector<std::string>& web_engine_variables();

}  // namespace vantrel::shell
