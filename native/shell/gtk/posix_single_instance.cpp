// The single-instance rule on Linux: the lock file and hand-over socket of
// posix_instance_guard.h, in the user's runtime directory (or a private
// folder of the cache directory), served from the main loop.
#include <glib.h>

#include <cstdio>

#include "handover_server.h"
#include "posix_instance_guard.h"
#include "posix_single_instance.h"
#include "restart_in_place.h"

namespace vantrel::shell {
namespace {

class PosixSingleInstance final : public SingleInstance {
 public:
  PosixSingleInstance(std::unique_ptr<InstanceGuard> guard, HandoverHandler on_handover)
      : guard_(std::move(guard)),
        server_(*guard_, [on_handover = std::move(on_handover)](const std::string& message) {
          Handover handover = read_handover_message(message);
          on_handover(std::move(handover.working_directory), std::move(handover.arguments));
        }) {}

  InstanceGuard& guard() { return *guard_; }

 private:
  std::unique_ptr<InstanceGuard> guard_;
  HandoverServer server_;  // goes before the guard whose socket it serves
};

}  // namespace

SingleInstance::Claim SingleInstance::claim(std::string_view id, int argc, char** argv,
                                            HandoverHandler on_handover) {
  InstanceDirectory directory =
      choose_instance_directory(g_get_user_runtime_dir(), g_get_user_cache_dir(), id);
  if (!directory.path) return {Outcome::unavailable, nullptr, directory.error};
  // Restarted in place: the lock was never let go.
  InstanceGuard::Claim claim;
  if (const std::string& kept = restart_mark().kept_instance; !kept.empty()) {
    claim = InstanceGuard::adopt(*directory.path, id, kept);
    if (claim.outcome != InstanceGuard::Outcome::primary) {
      std::fprintf(stderr, "tray: after the restart: %s; claiming it anew\n", claim.error.c_str());
    }
  }
  if (claim.outcome != InstanceGuard::Outcome::primary) {
    claim = InstanceGuard::claim(*directory.path, id, handover_message(argc, argv));
  }
  switch (claim.outcome) {
    case InstanceGuard::Outcome::primary:
      return {Outcome::primary,
              std::make_unique<PosixSingleInstance>(std::move(claim.guard), std::move(on_handover)),
              {}};
    case InstanceGuard::Outcome::handed_over:
      return {Outcome::handed_over, nullptr, {}};
    case InstanceGuard::Outcome::unreachable:
      return {Outcome::unreachable, nullptr, std::move(claim.error)};
    case InstanceGuard::Outcome::unavailable:
      break;
  }
  return {Outcome::unavailable, nullptr, std::move(claim.error)};
}

std::string keep_instance_across_exec(SingleInstance& instance) {
  auto* posix = dynamic_cast<PosixSingleInstance*>(&instance);
  return posix ? posix->guard().keep_across_exec() : std::string();
}

}  // namespace vantrel::shell
