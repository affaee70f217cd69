#pragma once
// What the fixture CLI needs from the operating system.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::fixture {

// The program's arguments as UTF-8, the program itself first.
std::vector<std::string> arguments(int argc, char** argv);

// Standard output and standard error carry bytes exactly as written.
void use_binary_streams();

// Starts this program again as `program --sleep <seconds>`, keeping the
// standard streams: a descendant that outlives its parent, as a real
// leftover would. The new process's id, or the error text.
std::variant<std::int64_t, std::string> start_sleeping_copy(const std::string& seconds,
                                                            bool break_away);

// Sends the signal named `signal` ("STOP" or "KILL") to this program's
// parent, whatever the parent is. The error text when it cannot.
std::optional<std::string> signal_parent(const std::string& signal);

// Tries to start a session of its own, leaving its process group, as a
// program that detaches itself does. The error text when it cannot.
std::optional<std::string> leave_session();

// This program's process id and its parent's.
std::string process_ids();

// Appends `line` to the file at `path` (UTF-8) in one write at its end, so
// that lines of several copies running at once never overwrite each other.
void append_line(const std::string& path, const std::string& line);

}  // namespace vantrel::fixture
