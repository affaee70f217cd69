#pragma once
// The tray's own connection to the session bus, apart from the one the
// application shares with GLib: whatever happens to the tray's connection
// (the bus drops it, the bus restarts) leaves the application's alone. When
// the connection is lost the link says why and connects again, at growing
// intervals, until the bus answers; each new connection is handed on, so
// the tray can put its icon back. Main thread only.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::shell {

class SessionBusLink {
 public:
  struct Handlers {
    // The connection was lost (`why` says how); the tray's objects on it are
    // gone with it.
    std::function<void(const std::string& why)> lost;
    // A new connection after a loss.
    std::function<void(GDBusConnection* connection)> reconnected;
  };

  static constexpr std::chrono::milliseconds kFirstRetry{500};
  static constexpr std::chrono::milliseconds kLongestRetry{30000};

  // Connects at once. Null with `error` set when there is no session bus to
  // connect to; then nothing is retried.
  static std::unique_ptr<SessionBusLink> connect(Handlers handlers, std::string* error);
  ~SessionBusLink();
  SessionBusLink(const SessionBusLink&) = delete;
  SessionBusLink& operator=(const SessionBusLink&) = delete;

  // The current connection; null between a loss and the next connection.
  GDBusConnection* connection() const { return connection_; }

 private:
  explicit SessionBusLink(Handlers handlers);
  void adopt(GDBusConnection* connection);
  void drop_connection();
  static void on_closed(GDBusConnection*, gboolean remote_peer_vanished, GError* error,
                        gpointer self);
  void retry_later();
  void try_connecting();
  static void on_connected(GObject*, GAsyncResult* result, gpointer self);

  Handlers handlers_;
  GDBusConnection* connection_ = nullptr;
  gulong closed_handler_ = 0;
  GCancellable* cancellable_;
  guint retry_source_ = 0;
  std::chrono::milliseconds next_retry_ = kFirstRetry;
};

}  // namespace vantrel::shell
