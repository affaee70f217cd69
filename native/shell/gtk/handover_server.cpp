#include "handover_server.h"

#include <glib-unix.h>
#include <unistd.h>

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
  // A real second start finishes within milliseconds: the one that has been
  // open longest is the one to give up.
  if (open_.size() >= kMaxOpen) close_connection(open_.front().get());

  auto connection = std::make_unique<Connection>(this, fd);
  Connection* c = connection.get();
  open_.push_back(std::move(connection));
  c->read_source = g_unix_fd_add(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* c = static_cast<Connection*>(data);
        const HandoverReader::Step step = c->reader.read_from(fd);
        if (step == HandoverReader::Step::more) return G_SOURCE_CONTINUE;
        HandoverServer* server = c->server;
        if (step == HandoverReader::Step::complete) {
          server->on_handover_(c->reader.message);
          HandoverReader::acknowledge(fd);
        }
        c->read_source = 0;  // removed by returning G_SOURCE_REMOVE
        server->close_connection(c);
        return G_SOURCE_REMOVE;
      },
      c);
  c->deadline.start(kDeadline, [c] { c->server->close_connection(c); });
}

void HandoverServer::close_connection(Connection* connection) {
  if (connection->read_source) g_source_remove(connection->read_source);
  ::close(connection->fd);
  open_.remove_if([connection](const auto& c) { return c.get() == connection; });
}

}  // namespace vantrel::shell
