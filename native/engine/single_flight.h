#pragma once
// Coalescing of overlapping agents queries: per scope, one run at a time,
// whose result every caller that arrived meanwhile shares.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "agents_result.h"
#include "scope.h"

namespace vantrel {

class SingleFlight {
 public:
  // Leads a new flight for `scope`, running `work`, or follows the flight
  // already under way and returns a copy of its result. Never throws: when
  // `work` throws, the followers receive the "leader panicked" result and the
  // leader's caller a red result naming the failure.
  AgentsResult run(Scope scope, const std::function<AgentsResult()>& work);

  // Callers currently waiting on the flight of `scope` (0 without a flight).
  std::size_t followers(Scope scope);

 private:
  struct Flight {
    std::mutex lock;
    std::condition_variable published;
    std::optional<AgentsResult> result;
    std::size_t followers = 0;  // guarded by the registry lock
  };
  class PublishGuard;

  // Lock order: the registry lock before a flight's lock, never the reverse.
  std::mutex registry_lock_;
  std::array<std::shared_ptr<Flight>, 2> slots_;
};

// The one registry behind query_agents.
SingleFlight& agents_flights();

}  // namespace vantrel
