#pragma once

namespace vantrel::shell {

// Makes a write to a closed standard stream fail quietly instead of ending
// the process.
void drop_writes_to_closed_streams();

}  // namespace vantrel::shell
