#include "single_flight.h"

#include <exception>
#include <string>

namespace vantrel {

namespace {

std::size_t slot_of(Scope scope) { return static_cast<std::size_t>(scope); }

}  // namespace

// Publishes however the leader's work ends: on a normal end its result, when
// the work threw a "leader panicked" result, so followers never wait forever.
class SingleFlight::PublishGuard {
 public:
  PublishGuard(SingleFlight& registry, Scope scope, std::shared_ptr<Flight> flight)
      : registry_(registry), scope_(scope), flight_(std::move(flight)) {}
  PublishGuard(const PublishGuard&) = delete;
  PublishGuard& operator=(const PublishGuard&) = delete;

  void keep(const AgentsResult& result) { result_ = result; }

  ~PublishGuard() {
    AgentsResult result = result_ ? std::move(*result_)
                                  : failed_result("Vantrel single-flight read task failed: leader panicked");
    std::lock_guard registry(registry_.registry_lock_);
    // The next query of this scope starts a new run: results are never
    // reused beyond the callers that overlapped this one.
    registry_.slots_[slot_of(scope_)].reset();
    {
      std::lock_guard flight(flight_->lock);
      flight_->result = std::move(result);
    }
    flight_->published.notify_all();
  }

 private:
  SingleFlight& registry_;
  Scope scope_;
  std::shared_ptr<Flight> flight_;
  std::optional<AgentsResult> result_;
};

AgentsResult SingleFlight::run(Scope scope, const std::function<AgentsResult()>& work) {
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard registry(registry_lock_);
    auto& slot = slots_[slot_of(scope)];
    if (!slot) {
      slot = std::make_shared<Flight>();
      leader = true;
    } else {
      ++slot->followers;
    }
    flight = slot;
  }

  if (!leader) {
    std::unique_lock lock(flight->lock);
    flight->published.wait(lock, [&] { return flight->result.has_value(); });
    return *flight->result;
  }

  std::string failure;
  try {
    PublishGuard guard(*this, scope, flight);
    AgentsResult result = work();
    guard.keep(result);
    return result;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  // The guard has published to the followers by now. This caller learns what
  // went wrong, as a task failure of its scope.
  return failed_result("Vantrel " + std::string(scope_name(scope)) + " read task failed: " + failure);
}

std::size_t SingleFlight::followers(Scope scope) {
  std::lock_guard registry(registry_lock_);
  const auto& slot = slots_[slot_of(scope)];
  return slot ? slot->followers : 0;
}

SingleFlight& agents_flights() {
  static SingleFlight registry;
  return registry;
}

}  // namespace vantrel
