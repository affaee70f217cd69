#include "link_activation.h"

#include <glib.h>

namespace vantrel::shell {

std::optional<std::string> link_activation_extension_folder() {
  // The kernel's record of the executable, not argv[0] or the environment:
  // a module loaded into the page's process must not come from a folder
  // the user's environment or the page could point elsewhere.
  gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
  if (!executable) return std::nullopt;
  gchar* program_folder = g_path_get_dirname(executable);
  g_free(executable);

  std::optional<std::string> found;
  for (const char* relative : {"../lib/vantrel-tray/web-extensions", "web-extensions"}) {
    gchar* candidate = g_build_filename(program_folder, relative, nullptr);
    gchar* module = g_build_filename(candidate, "vantrel-link-activation.so", nullptr);
    if (g_file_test(module, G_FILE_TEST_IS_REGULAR)) found = candidate;
    g_free(module);
    g_free(candidate);
    if (found) break;
  }
  g_free(program_folder);
  return found;
}

}  // namespace vantrel::shell
