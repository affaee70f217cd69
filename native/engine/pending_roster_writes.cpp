#include "pending_roster_writes.h"

namespace vantrel {

std::optional<PendingRosterWrites::Admission> PendingRosterWrites::admit() {
  std::size_t pending = count_.load();
  do {
    if (pending >= limit_) return std::nullopt;
  } while (!count_.compare_exchange_weak(pending, pending + 1));
  return Admission(&count_);
}

PendingRosterWrites& pending_roster_writes() {
  static PendingRosterWrites* writes = new PendingRosterWrites;  // used until the process ends
  return *writes;
}

RosterResult too_many_pending_roster_writes() {
  return RosterResult{std::nullopt,
                      "Too many roster changes are still pending, so this one was not made. "
                      "Try again when they have finished."};
}

}  // namespace vantrel
