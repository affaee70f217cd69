#pragma once
// The Linux single-instance claim's part in a restart in place
// (restart_in_place.h): the old image keeps its lock and hand-over socket
// open across the exec, and the new image's claim adopts them instead of
// claiming anew. A second start in between finds the lock held and waits for
// the new image to take its hand-over.
#include <string>

#include "single_instance.h"

namespace vantrel::shell {

// Leaves `instance`'s lock and socket open across the coming exec; what the
// new image's claim is to adopt (RestartMark::kept_instance). Empty when
// `instance` holds no such lock.
std::string keep_instance_across_exec(SingleInstance& instance);

}  // namespace vantrel::shell
