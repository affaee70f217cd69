#pragma once
// Running a piece of work on a thread with a stack of a chosen size.
#include <cstddef>
#include <functional>
#include <string>

namespace vantrel::shell {

// Runs `work` on a new thread with `stack_bytes` of stack and waits for it to
// end. Returns false and fills `error` when the thread cannot be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work,
                              std::string* error);

}  // namespace vantrel::shell
