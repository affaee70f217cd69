#pragma once
// Serves the hand-overs of second starts on the instance guard's socket from
// the main loop. A second start connects, sends its working directory and
// arguments and waits for the acknowledgement, all within milliseconds: a
// request that has arrived is served as soon as its connection is accepted.
// A connection that does not finish within a short deadline is dropped, and
// at most a few wait at once; when more arrive, the one idle longest gives
// way (a start it belonged to connects again), so idle connections can
// neither exhaust the tray's descriptors nor keep it busy, and a burst of
// starts is served whole.
#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "posix_instance_guard.h"
#include "ui_thread.h"

namespace vantrel::shell {

class HandoverServer {
 public:
  static constexpr std::size_t kMaxOpen = 8;
  static constexpr std::chrono::milliseconds kDeadline{2000};
  // After a failed accept (out of descriptors): listen again after this.
  static constexpr std::chrono::milliseconds kPauseAfterFailure{250};

  // `on_handover` runs on the main thread with each complete hand-over's
  // message. `guard` must outlive this object.
  using Handler = std::function<void(const std::string& message)>;
  HandoverServer(const InstanceGuard& guard, Handler on_handover);
  ~HandoverServer();
  HandoverServer(const HandoverServer&) = delete;
  HandoverServer& operator=(const HandoverServer&) = delete;

 private:
  struct Connection;

  void listen();
  void accept_pending();
  void open_connection(int fd);
  // Reads what the connection has sent; serves and closes it once its
  // request is complete, closes it when it failed. True when it is closed.
  bool advance(Connection* connection);
  // Frees a place among the open connections: those whose requests have
  // arrived are served, and if none has, the idlest gives way.
  void make_room();
  void close_connection(Connection* connection);

  const InstanceGuard& guard_;
  Handler on_handover_;
  guint listen_source_ = 0;
  UiTimer pause_;
  std::list<std::unique_ptr<Connection>> open_;  // oldest first
};

}  // namespace vantrel::shell
