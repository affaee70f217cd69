// The UI thread on GLib: the default main context, which GTK's loop runs.
#include <glib.h>

#include "ui_thread.h"

namespace vantrel::shell {

void post_to_ui_thread(std::function<void()> work) {
  // An idle source, never g_main_context_invoke (which would run the work
  // inside the call on the UI thread): sources of one priority are
  // dispatched in the order they were attached, which gives the order
  // guarantee across threads.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void UiTimer::start(std::chrono::milliseconds delay, std::function<void()> action) {
  cancel();
  action_ = std::move(action);
  source_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        fire(static_cast<UiTimer*>(data));
        return G_SOURCE_REMOVE;
      },
      this);
}

void UiTimer::cancel() {
  if (source_) g_source_remove(static_cast<guint>(source_));
  source_ = 0;
  action_ = nullptr;
}

}  // namespace vantrel::shell
