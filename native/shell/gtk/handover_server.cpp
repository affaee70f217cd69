#include "handover_server.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantrel::shell {

struct HandoverServer::Connection {
  Connection(HandoverServer* s, int f) : server(s), fd(f) {}

  HandoverServer* server;
  int fd;
  HandoverReader reader;
  guint read_source = 0;
  UiTimer deadline;
};

HandoverServer::HandoverServer(const InstanceGuard& guard, Handler on_handover)
    : guard_(guard), on_handover_(std::move(on_handover)) {
  listen();
}

HandoverServer::~HandoverServer() {
  if (listen_source_) g_source_remove(listen_source_);
  while (!open_.empty()) close_connection(open_.front().get());
}

void HandoverServer::listen() {
  listen_source_ = g_unix_fd_add(
      guard_.listen_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<HandoverServer*>(data)->accept_pending();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void HandoverServer::accept_pending() {
  while (true) {
    int fd = guard_.accept_connection();
    if (fd >= 0) {
      open_connection(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    // Out of descriptors, most likely: the pending connection stays queued
    // and the socket stays readable. Stop listening for a moment instead of
    // spinning on it.
    g_source_remove(listen_source_);
    listen_source_ = 0;
    pause_.start(kPauseAfterFailure, [this] { listen(); });
    return;
  }
}

void HandoverServer::open_connection(int fd) {
  auto connection = std::make_unique<Connection>(this, fd);
  Connection* c = connection.get();
  open_.push_back(std::move(connection));
  // A second start sends its request right after connecting: it is usually
  // here already, and is served before any other connection is looked at.
  if (advance(c)) return;
  if (open_.size() > kMaxOpen) make_room();
  if (std::find_if(open_.begin(), open_.end(), [c](const auto& o) { return o.get() == c; }) ==
      open_.end()) {
    return;  // it was the one to give way
  }
  c->read_source = g_unix_fd_add(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* c = static_cast<Connection*>(data);
        const guint source = c->read_source;
        c->read_source = 0;  // removed by returning G_SOURCE_REMOVE if it closes
        if (c->server->advance(c)) return G_SOURCE_REMOVE;
        c->read_source = source;
        return G_SOURCE_CONTINUE;
      },
      c);
  c->deadline.start(kDeadline, [c] { c->server->close_connection(c); });
}

bool HandoverServer::advance(Connection* connection) {
  const HandoverReader::Step step = connection->reader.read_from(connection->fd);
  if (step == HandoverReader::Step::more) return false;
  if (step == HandoverReader::Step::complete) {
    on_handover_(connection->reader.message);
    HandoverReader::acknowledge(connection->fd);
  }
  close_connection(connection);
  return true;
}

void HandoverServer::make_room() {
  // Requests that arrived since their connections were last read.
  for (auto it = open_.begin(); it != open_.end();) {
    Connection* c = (it++)->get();  // advance() may close it
    advance(c);
  }
  while (open_.size() > kMaxOpen) {
    // The oldest that has not sent a byte; failing that, the oldest. A real
    // start sends all it has at once, so either is no start that spoke.
    auto idle = std::find_if(open_.begin(), open_.end(),
                             [](const auto& c) { return c->reader.message.empty(); });
    close_connection(idle != open_.end() ? idle->get() : open_.front().get());
  }
}

void HandoverServer::close_connection(Connection* connection) {
  if (connection->read_source) g_source_remove(connection->read_source);
  ::close(connection->fd);
  open_.remove_if([connection](const auto& c) { return c.get() == connection; });
}

}  // namespace vantrel::shell
