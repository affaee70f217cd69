// The Windows mapping of the CLI's install places:
//
//   user's home              %USERPROFILE% (blank counts as absent)
//   per-user program         %USERPROFILE%\.local\bin\vantrel.exe
//   per-version installs     %APPDATA%\Python\<PythonXY>\Scripts\vantrel.exe,
//                            visited in descending byte order of the entry
//                            names (Python39 before Python313)
//
// APPDATA counts as set even when empty. The bare name "vantrel" is found by
// CreateProcess, which adds ".exe" and searches the tray's own folder and the
// current folder before PATH.
#include "environment.h"
#include "install_locations.h"
#include "path_text.h"
#include "utf8_text.h"

namespace vantrel {

namespace {
constexpr const char* program_file = "vantrel.exe";
}

std::optional<std::filesystem::path> user_home_directory() {
  auto home = environment_variable("USERPROFILE");
  if (!home || is_blank(*home)) return std::nullopt;
  return path_from_utf8(*home);
}

std::filesystem::path user_program_in(const std::filesystem::path& home) {
  return home / ".local" / "bin" / program_file;
}

std::optional<VersionedInstalls> versioned_installs(const std::optional<std::filesystem::path>&) {
  auto app_data = environment_variable("APPDATA");
  if (!app_data) return std::nullopt;
  return VersionedInstalls{path_from_utf8(*app_data) / "Python",
                           std::filesystem::path("Scripts") / program_file};
}

}  // namespace vantrel
