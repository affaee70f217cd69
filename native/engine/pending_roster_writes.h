#pragma once
// Roster writes asked for and not yet answered, held to a fixed number.
// Every write is a blocking task of its own and is never merged with another
// (each is one change the user made and gets its own answer), so without a
// bound a page could queue work without end. A write beyond the bound is
// refused with a message, never dropped: the page puts the box back and
// says why, and the user can make the change again.
#include <atomic>
#include <cstddef>
#include <optional>

#include "roster.h"

namespace vantrel {

// Well above what a person toggles while the CLI answers.
inline constexpr std::size_t max_pending_roster_writes = 16;

class PendingRosterWrites {
 public:
  // One admitted write; it counts as pending until this is destroyed.
  class Admission {
   public:
    Admission(Admission&& other) noexcept : count_(other.count_) { other.count_ = nullptr; }
    Admission& operator=(Admission&& other) noexcept {
      if (this != &other) {
        release();
        count_ = other.count_;
        other.count_ = nullptr;
      }
      return *this;
    }
    ~Admission() { release(); }

   private:
    void release() {
      if (count_) count_->fetch_sub(1);
      count_ = nullptr;
    }

    friend class PendingRosterWrites;
    explicit Admission(std::atomic<std::size_t>* count) : count_(count) {}
    std::atomic<std::size_t>* count_;
  };

  explicit PendingRosterWrites(std::size_t limit = max_pending_roster_writes) : limit_(limit) {}
  PendingRosterWrites(const PendingRosterWrites&) = delete;
  PendingRosterWrites& operator=(const PendingRosterWrites&) = delete;

  // Admits one more write, or none while `limit` are pending. Any thread;
  // the object must outlive its admissions.
  std::optional<Admission> admit();

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> count_{0};
};

// The program's one count.
PendingRosterWrites& pending_roster_writes();

// The answer to a write that was not admitted.
RosterResult too_many_pending_roster_writes();

}  // namespace vantrel
