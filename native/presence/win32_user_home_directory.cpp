// The profile folder the system records for the account; USERPROFILE is not
// consulted.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "user_home_directory.h"

namespace vantrel::presence {

std::optional<std::filesystem::path> user_home_directory() {
  wchar_t* folder = nullptr;
  std::optional<std::filesystem::path> home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)) && folder != nullptr &&
      folder[0] != L'\0') {
    home = std::filesystem::path(folder);
  }
  CoTaskMemFree(folder);
  return home;
}

}  // namespace vantrel::presence
