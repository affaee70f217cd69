// The Linux (and other POSIX) mapping of the CLI's install places:
//
//   user's home              $HOME (blank counts as absent)
//   per-user program         ~/.local/bin/vantrel   (where `pip install --user`
//                                                    and pipx put scripts)
//   per-version installs     $PYENV_ROOT/versions/<version>/bin/vantrel,
//                            PYENV_ROOT defaulting to ~/.pyenv
//
// The per-version installs stand in for Windows' per-version user installs
// (APPDATA/Python/PythonXY/Scripts): one directory per interpreter version,
// each with its own scripts directory. Version names are visited in descending byte order, as there
// (so "3.9.18" comes before "3.13.1", just as Python39 before Python313).
// Programs have no suffix and paths use "/".
#include "environment.h"
#include "install_locations.h"
#include "utf8_text.h"

namespace vantrel {

std::optional<std::filesystem::path> user_home_directory() {
  auto home = environment_variable("HOME");
  if (!home || is_blank(*home)) return std::nullopt;
  return std::filesystem::path(*home);
}

std::filesystem::path user_program_in(const std::filesystem::path& home) {
  return home / ".local" / "bin" / cli_program_name;
}

std::optional<VersionedInstalls> versioned_installs(
    const std::optional<std::filesystem::path>& home) {
  std::filesystem::path root;
  // pyenv itself treats an empty PYENV_ROOT as unset.
  if (auto pyenv_root = environment_variable("PYENV_ROOT"); pyenv_root && !pyenv_root->empty()) {
    root = *pyenv_root;
  } else if (home) {
    root = *home / ".pyenv";
  } else {
    return std::nullopt;
  }
  return VersionedInstalls{root / "versions", std::filesystem::path("bin") / cli_program_name};
}

}  // namespace vantrel
