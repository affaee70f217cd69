// WebKitGTK's process launcher ends the whole program when a web process it
// is starting dies before reporting its pid: it waits for the pid on a socket
// and, on an early end of that socket, calls g_error ("readPIDFromPeer:
// Unexpected short read from PID socket"), which aborts. A web process that
// dies is otherwise the view's to reload; one that dies while being started
// (killed by the user or an out-of-memory killer during a reload) would take
// the tray with it.
//
// Upstream: readPIDFromPeer in WebKit's GLib process launcher. Remove this
// once the WebKitGTK we build against reports a failed launch there instead
// of aborting.
#pragma once

namespace vantrel::shell {

// Installs a GLib log writer that, on exactly that fatal message, runs
// `instead` (with the message) before GLib would abort, which still follows
// if `instead` returns. Every other message goes to GLib's default writer.
// `instead` must not log through GLib: that would abort at once.
void on_web_process_launch_abort(void (*instead)(const char* message));

}  // namespace vantrel::shell
