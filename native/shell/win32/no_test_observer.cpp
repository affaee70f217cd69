/*
 * Gives the two observer calls empty bodies, so they do nothing.
 */
#include "test_observer.h"

namespace vantrel::shell {

void observe_tray_tooltip(const std::wstring&) {}
void observe_open_menu(HWND, HMENU) {}

}  // namespace vantrel::shell
