// The view commands' workers on Windows: a thread per command, the answer
// handed back on the UI thread.
#include "command_worker.h"

#include <system_error>
#include <thread>

#include "ui_thread.h"

namespace vantrel::shell {

void run_on_worker(App& app, BridgeRequest request, std::function<void(CommandAnswer)> done) {
  try {
    std::thread([&app, request = std::move(request), done]() mutable {
      CommandAnswer answer = answer_blocking_command(app, request);
      post_to_ui_thread([done = std::move(done), answer = std::move(answer)]() mutable {
        done(std::move(answer));
      });
    }).detach();
  } catch (const std::system_error& failure) {
    done({std::nullopt, std::string("cannot start a worker: ") + failure.what()});
  }
}

}  // namespace vantrel::shell
