#pragma once
// Work handed to the UI thread from any thread. Each platform's application
// loop runs it, in the order it was posted.
#include <functional>

namespace vantrel::shell {

// Runs `work` on the UI thread, after everything posted before it. Work
// posted before the loop runs waits for it; work still queued when the loop
// has ended is dropped.
void post_to_ui_thread(std::function<void()> work);

}  // namespace vantrel::shell
