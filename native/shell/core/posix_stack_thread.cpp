#include <pthread.h>

#include <cstring>

#include "stack_thread.h"

namespace vantrel::shell {
namespace {

void* run_work(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work,
                              std::string* error) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_work, &work);
  pthread_attr_destroy(&attr);
  if (rc == 0) rc = pthread_join(thread, nullptr);
  if (rc != 0) {
    if (error) *error = std::string("cannot start the configuration thread: ") + std::strerror(rc);
    return false;
  }
  return true;
}

}  // namespace vantrel::shell
