// Entries stored as they are (the Windows program's resources).
#include "content_table.h"

namespace vantrel::shell {

std::optional<std::string> decompress_entry(const ContentEntry& entry) {
  if (!entry.compressed || entry.compressed_size != entry.size) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(entry.compressed), entry.size);
}

}  // namespace vantrel::shell
