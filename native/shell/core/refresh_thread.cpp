#include "refresh_thread.h"

#include <system_error>
#include <thread>

namespace vantrel::shell {

RefreshThread::RefreshThread(Work refresh, FailureReport report_failure, Starter start)
    : refresh_(std::move(refresh)),
      report_failure_(std::move(report_failure)),
      start_(std::move(start)) {}

void RefreshThread::start_detached(Work work) { std::thread(std::move(work)).detach(); }

void RefreshThread::request() {
  if (state_->busy.exchange(true)) return;  // joins the refresh under way
  try {
    start_([state = state_, refresh = refresh_] {
      // Cleared when the refresh has ended, however it ended: the next click
      // must be able to start one again.
      struct Done {
        State& state;
        ~Done() { state.busy.store(false); }
      } done{*state};
      refresh();
    });
  } catch (const std::system_error& failure) {
    // Out of threads for the moment: this click fails like a refresh whose
    // CLI could not run, and the next one tries again.
    state_->busy.store(false);
    report_failure_(failure.what());
  }
}

}  // namespace vantrel::shell
