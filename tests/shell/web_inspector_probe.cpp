// Compiled once per build setting below (tests/shell/CMakeLists.txt), each
// time under its own function name: the inspector decision as that build
// sees it.
#include "web_inspector.h"

bool WEB_INSPECTOR_PROBE() { return vantrel::shell::web_inspector_enabled; }
