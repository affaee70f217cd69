#pragma once
// The view's files, built into the program Brotli-compressed and served from
// memory by exact request path. No GUI library here.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::shell {

struct ContentEntry {
  std::string_view path;            // "/index.html", "/fonts/OFL.txt", ...
  const unsigned char* compressed;  // Brotli stream
  std::size_t compressed_size;
  std::size_t size;                 // length once decompressed
};

// The table generated at build time from src/.
std::span<const ContentEntry> embedded_content();

// Media type by extension; "application/octet-stream" for anything else.
std::string_view media_type_for(std::string_view path);

// The entry's bytes, or nullopt when the stream does not decode to exactly
// `size` bytes (Brotli has no checksum, so the length is the check).
std::optional<std::string> decompress_entry(const ContentEntry& entry);

struct ContentLookup {
  enum class Status { found, not_found, damaged };
  Status status = Status::not_found;
  std::string bytes;
  std::string_view media_type;
};

// Exact-match lookup of a request path, decompressed on every call.
ContentLookup find_content(std::span<const ContentEntry> table, std::string_view path);

}  // namespace vantrel::shell
