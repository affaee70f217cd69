#include "webkit_launch_abort.h"

#include <glib.h>

#include <cstring>

namespace vantrel::shell {
namespace {

void (*launch_abort_action)(const char*) = nullptr;

// The message, if this is the launcher's fatal one.
const char* launch_abort_message(GLogLevelFlags level, const GLogField* fields, gsize count) {
  if ((level & G_LOG_LEVEL_ERROR) == 0) return nullptr;
  constexpr char kPrefix[] = "readPIDFromPeer:";
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].length != -1) continue;
    const char* message = static_cast<const char*>(fields[i].value);
    return message && std::strncmp(message, kPrefix, sizeof kPrefix - 1) == 0 ? message : nullptr;
  }
  return nullptr;
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count,
                           gpointer data) {
  if (launch_abort_action) {
    if (const char* message = launch_abort_message(level, fields, count)) launch_abort_action(message);
  }
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void on_web_process_launch_abort(void (*instead)(const char* message)) {
  launch_abort_action = instead;
  g_log_set_writer_func(write_log, nullptr, nullptr);
}

}  // namespace vantrel::shell
