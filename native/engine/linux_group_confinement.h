#pragma once
// Keeps a process and everything it starts in its process group for good.
//
// The run's keeper ends whatever the CLI leaves behind, but the CLI can kill
// its keeper (it is the CLI's parent, of the same user). Then the orphans it
// adopted, and the CLI's own children, pass to init, and only a kill of the
// CLI's process group can still reach them. A descendant that called
// setsid() or setpgid() would be outside that group. So the CLI runs under a
// seccomp filter, inherited by every descendant and never removable, that
// turns both calls into no-ops: the group kill always reaches all of them.
//
// The filter needs no privileges, only no_new_privs (which also means a
// set-user-ID program started by the CLI gains nothing: the CLI reads a
// memory layer of its own user and needs no more).
namespace vantrel {

// Installs the filter on the calling thread and everything it starts from
// now on. Only async-signal-safe calls: for a forked child before its exec.
// False when the kernel refused it or the architecture is not known here.
bool confine_to_process_group();

}  // namespace vantrel
