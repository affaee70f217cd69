#pragma once
// The view's files, built into the program and served from memory by exact
// request path. No GUI library here. On Linux they are stored Brotli-
// compressed (brotli_content.cpp); the Windows program keeps them as they
// are, in its resources (stored_content.cpp, win32_embedded_content.cpp):
// there is no Brotli decoder for it to link.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::shell {

struct ContentEntry {
  std::string_view path;            // "/index.html", "/fonts/OFL.txt", ...
  const unsigned char* compressed;  // as stored: a Brotli stream, or the file itself
  std::size_t compressed_size;
  std::size_t size;                 // length once decompressed
};

// The table built from src/: generated at build time, or on Windows read
// from the program's resources.
std::span<const ContentEntry> embedded_content();

// Media type by extension; "application/octet-stream" for anything else.
std::string_view media_type_for(std::string_view path);

// The entry's bytes, or nullopt when what is stored does not give exactly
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
