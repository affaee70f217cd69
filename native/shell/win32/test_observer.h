#pragma once
// What the Windows test build watches of the shell, where nothing outside
// the process can see it: the tooltip the icon was given and where the open
// menu's items are. The program links the silent version
// (no_test_observer.cpp); the test build records them.
#include <windows.h>

#include <string>

namespace vantrel::shell {

void observe_tray_tooltip(const std::wstring& tooltip);
void observe_open_menu(HWND owner, HMENU menu);

}  // namespace vantrel::shell
