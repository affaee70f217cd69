// The view commands' worker pool on GLib: each blocking command runs on
// GLib's shared thread pool (GTask), and its answer comes back on the main
// loop.
#include <gio/gio.h>

#include "command_worker.h"

namespace vantrel::shell {
namespace {

struct WorkerJob {
  App* app;
  BridgeRequest request;
  std::function<void(CommandAnswer)> done;
};

void work_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<WorkerJob*>(data);
  auto* answer = new CommandAnswer(answer_blocking_command(*job->app, job->request));
  g_task_return_pointer(task, answer, [](gpointer p) { delete static_cast<CommandAnswer*>(p); });
}

void on_worker_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<WorkerJob*>(data);
  auto* answer = static_cast<CommandAnswer*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  if (answer) {
    job->done(std::move(*answer));
    delete answer;
  } else {
    job->done({std::nullopt, "the command's task ended without an answer"});
  }
  delete job;
}

}  // namespace

void run_on_worker(App& app, BridgeRequest request, std::function<void(CommandAnswer)> done) {
  auto* job = new WorkerJob{&app, std::move(request), std::move(done)};
  GTask* task = g_task_new(nullptr, nullptr, on_worker_done, job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, work_in_thread);
  g_object_unref(task);
}

}  // namespace vantrel::shell
