#include "session_bus_link.h"

#include <algorithm>

namespace vantrel::shell {
namespace {

constexpr auto kConnectionFlags = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

}  // namespace

std::unique_ptr<SessionBusLink> SessionBusLink::connect(Handlers handlers, std::string* error) {
  GError* failure = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
  GDBusConnection* connection =
      address ? g_dbus_connection_new_for_address_sync(address, kConnectionFlags, nullptr,
                                                       nullptr, &failure)
              : nullptr;
  g_free(address);
  if (!connection) {
    if (error) *error = failure ? failure->message : "no session bus";
    g_clear_error(&failure);
    return nullptr;
  }
  std::unique_ptr<SessionBusLink> link(new SessionBusLink(std::move(handlers)));
  link->adopt(connection);
  return link;
}

SessionBusLink::SessionBusLink(Handlers handlers)
    : handlers_(std::move(handlers)), cancellable_(g_cancellable_new()) {}

SessionBusLink::~SessionBusLink() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (retry_source_) g_source_remove(retry_source_);
  drop_connection();
}

void SessionBusLink::adopt(GDBusConnection* connection) {
  connection_ = connection;
  // A connection of our own exits nothing when it closes (only the shared
  // bus connections of GLib do), but say so plainly.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  closed_handler_ = g_signal_connect(connection_, "closed", G_CALLBACK(on_closed), this);
  next_retry_ = kFirstRetry;
}

void SessionBusLink::drop_connection() {
  if (!connection_) return;
  g_signal_handler_disconnect(connection_, closed_handler_);
  closed_handler_ = 0;
  g_object_unref(connection_);
  connection_ = nullptr;
}

void SessionBusLink::on_closed(GDBusConnection*, gboolean, GError* error, gpointer self) {
  auto* link = static_cast<SessionBusLink*>(self);
  const std::string why = error ? error->message : "the connection was closed";
  link->drop_connection();
  if (link->handlers_.lost) link->handlers_.lost(why);
  link->retry_later();
}

void SessionBusLink::retry_later() {
  retry_source_ = g_timeout_add(
      static_cast<guint>(next_retry_.count()),
      [](gpointer data) -> gboolean {
        auto* link = static_cast<SessionBusLink*>(data);
        link->retry_source_ = 0;
        link->try_connecting();
        return G_SOURCE_REMOVE;
      },
      this);
  next_retry_ = std::min(next_retry_ * 2, kLongestRetry);
}

void SessionBusLink::try_connecting() {
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) {
    retry_later();
    return;
  }
  // Asynchronous: a bus that is slow to answer must not hold up the window.
  g_dbus_connection_new_for_address(address, kConnectionFlags, nullptr, cancellable_,
                                    &SessionBusLink::on_connected, this);
  g_free(address);
}

void SessionBusLink::on_connected(GObject*, GAsyncResult* result, gpointer self) {
  GError* failure = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &failure);
  if (!connection) {
    const bool cancelled = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(failure);
    if (!cancelled) static_cast<SessionBusLink*>(self)->retry_later();  // else `self` is gone
    return;
  }
  auto* link = static_cast<SessionBusLink*>(self);
  link->adopt(connection);
  if (link->handlers_.reconnected) link->handlers_.reconnected(connection);
}

}  // namespace vantrel::shell
