#pragma once
// The desktop's appearance preferences on Windows, read anew on every
// WM_SETTINGCHANGE: the apps' colour scheme (Settings > Personalisation >
// Colours), high contrast, and whether the system animates (reduced motion
// when it does not).
#include "window_view.h"

namespace vantrel::shell {

DesktopPreferences read_desktop_preferences();

}  // namespace vantrel::shell
