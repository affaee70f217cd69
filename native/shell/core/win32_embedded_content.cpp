// The view's files on Windows: RCDATA resources of the program
// (win32/vantrel-tray.rc), stored as they are.
#include <windows.h>

#include <array>

#include "content_table.h"
#include "embedded_content_ids.h"

namespace vantrel::shell {
namespace {

std::array<ContentEntry, std::size(kEmbeddedContentIds)> load_table() {
  std::array<ContentEntry, std::size(kEmbeddedContentIds)> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const EmbeddedContentId& id = kEmbeddedContentIds[i];
    table[i].path = id.path;
    // A resource stays mapped for the life of the process.
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id.resource),
                                 MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) continue;  // looked up, it is "damaged": never silently empty
    table[i].compressed = static_cast<const unsigned char*>(bytes);
    table[i].compressed_size = SizeofResource(nullptr, found);
    table[i].size = table[i].compressed_size;
  }
  return table;
}

}  // namespace

std::span<const ContentEntry> embedded_content() {
  static const auto table = load_table();
  return table;
}

}  // namespace vantrel::shell
