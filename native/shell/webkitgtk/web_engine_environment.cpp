#include "web_engine_environment.h"

#include <glib.h>

namespace vantrel::shell {
namespace {

std::vector<std::string>& added() {
  static std::vector<std::string> names;
  return names;
}

void set_unless_set(const char* name, const char* value) {
  if (g_getenv(name)) return;  // the user's choice
  g_setenv(name, value, TRUE);
  added().emplace_back(name);
}

}  // namespace

std::vector<std::string> prefer_light_web_engine() {
  // The page is a small list updated every few seconds at most: the
  // JavaScript engine's interpreter is quick enough for it, and its
  // just-in-time compilers cost the web process memory it never gives back.
  set_unless_set("JSC_useJIT", "0");
  // The page is drawn without hardware acceleration (see the view's
  // settings), so the DMA-BUF renderer has nothing to do; left on, WebKit
  // still sets up EGL and the graphics driver for it. With it off the page
  // takes the shared-memory path, on X11 and Wayland alike.
  set_unless_set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // WebKit's processes run many threads that each allocate a little; a
  // malloc arena per thread keeps memory that two shared ones would reuse.
  set_unless_set("MALLOC_ARENA_MAX", "2");
  return added();
}

const std::vector<std::string>& web_engine_variables() { return added(); }

}  // namespace vantrel::shell
