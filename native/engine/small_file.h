#pragma once
// Reading a small configuration file without trusting what lies at its path.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

// The whole content of the regular file at `path` (a link that leads to one
// counts), or nothing when it is missing, is anything but a regular file (a
// directory, a FIFO, a device), cannot be read, or holds more than
// `max_bytes`. Never blocks on what it opens and never reads past the limit.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t max_bytes);

}  // namespace vantrel
