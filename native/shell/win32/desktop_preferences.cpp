/*
 * Reads three user settings from the registry and the system; one that cannot be read keeps its
 * default.
 */
#include "desktop_preferences.h"

#include <windows.h>

namespace vantrel::shell {

DesktopPreferences read_desktop_preferences() {
  DesktopPreferences preferences;
  // The registry value says light, the field says dark: 0 gives true, and 1 gives false.
  DWORD light = 1;
  DWORD size = sizeof light;
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) == ERROR_SUCCESS) {
    preferences.dark = light == 0;
  }
  HIGHCONTRASTW contrast{};
  // The call needs the structure's size filled in beforehand.
  contrast.cbSize = sizeof contrast;
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0)) {
    preferences.high_contrast = (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
  }
  BOOL animates = TRUE;
  if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animates, 0)) {
    preferences.reduced_motion = !animates;
  }
  return preferences;
}

}  // namespace vantrel::shell
