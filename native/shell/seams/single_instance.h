#pragma once
// The single-instance rule: one tray per user and session, keyed by the
// application id. A second start hands its working directory and arguments
// to the running instance and ends. Each platform's application room
// implements it (on Linux a lock file and a socket, on Windows a named mutex
// and a window message).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

class SingleInstance {
 public:
  enum class Outcome {
    primary,      // this process is the instance; it receives hand-overs
    handed_over,  // another instance runs and has taken our start: end now
    unreachable,  // another instance runs but did not take it; see `error`
    unavailable,  // no claim could be made either way; see `error`
  };
  // A second start's working directory and arguments.
  using HandoverHandler =
      std::function<void(std::string working_directory, std::vector<std::string> arguments)>;

  struct Claim {
    Outcome outcome = Outcome::unavailable;
    std::unique_ptr<SingleInstance> instance;  // set for `primary`; holds the claim
    std::string error;
  };

  // Claims `id` for this process, started with `argc` and `argv`. While the
  // returned instance lives, every hand-over of a later start reaches
  // `on_handover` on the UI thread. Call on the UI thread, before the loop
  // runs.
  static Claim claim(std::string_view id, int argc, char** argv, HandoverHandler on_handover);

  virtual ~SingleInstance() = default;
};

}  // namespace vantrel::shell
