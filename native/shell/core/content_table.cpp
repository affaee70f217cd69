#include "content_table.h"

namespace vantrel::shell {

std::string_view media_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view media_type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
      {".woff2", "font/woff2"}, {".txt", "text/plain"},
  };
  for (const auto& type : kTypes) {
    if (path.ends_with(type.extension)) return type.media_type;
  }
  return "application/octet-stream";
}

ContentLookup find_content(std::span<const ContentEntry> table, std::string_view path) {
  for (const auto& entry : table) {
    if (entry.path != path) continue;
    auto bytes = decompress_entry(entry);
    if (!bytes) return {ContentLookup::Status::damaged, {}, {}};
    return {ContentLookup::Status::found, std::move(*bytes), media_type_for(path)};
  }
  return {};
}

}  // namespace vantrel::shell
