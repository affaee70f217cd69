// The embedded view content: what the program serves must be exactly the
// files of src/, and a damaged entry must never be served as content.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "content_table.h"

namespace vantrel::shell {
namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(VIEW_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string brotli(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(EmbeddedContent, ServesEachViewFileByteForByteWithItsMediaType) {
  struct Case {
    const char* path;
    const char* media_type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/main.js", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/fonts/Geist-variable.woff2", "font/woff2"},
      {"/fonts/GeistMono-variable.woff2", "font/woff2"},
      {"/fonts/OFL.txt", "text/plain"},
  };
  EXPECT_EQ(embedded_content().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ContentLookup found = find_content(embedded_content(), c.path);
    ASSERT_EQ(found.status, ContentLookup::Status::found);
    EXPECT_EQ(found.media_type, c.media_type);
    EXPECT_EQ(found.bytes, read_source_file(std::string(c.path).substr(1)));
  }
}

TEST(EmbeddedContent, AnswersNotFoundForAnyPathOutsideTheTable) {
  const char* paths[] = {
      "",           "/",          "index.html",         "/INDEX.HTML", "/index.html/",
      "/index.htm", "//index.html", "/fonts/../index.html", "/fonts/",   "/src/main.js",
      "/main.js.map",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(find_content(embedded_content(), path).status, ContentLookup::Status::not_found);
  }
}

TEST(EmbeddedContent, RefusesAnEntryThatDoesNotDecodeToItsRecordedLength) {
  const std::string text = "<!doctype html><title>t</title>" + std::string(500, 'x');
  const std::string packed = brotli(text);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const std::string truncated = packed.substr(0, packed.size() / 2);

  struct Case {
    const char* name;
    ContentEntry entry;
    bool decodes;
  };
  const Case cases[] = {
      {"intact", {"/a.html", bytes(packed), packed.size(), text.size()}, true},
      {"longer than recorded", {"/a.html", bytes(packed), packed.size(), text.size() - 1}, false},
      {"shorter than recorded", {"/a.html", bytes(packed), packed.size(), text.size() + 1}, false},
      {"truncated stream", {"/a.html", bytes(truncated), truncated.size(), text.size()}, false},
      {"not brotli", {"/a.html", bytes(text), text.size(), text.size()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decompress_entry(c.entry);
    EXPECT_EQ(decoded.has_value(), c.decodes);
    if (decoded) {
      EXPECT_EQ(*decoded, text);
    }
    ContentLookup found = find_content(std::span<const ContentEntry>(&c.entry, 1), "/a.html");
    EXPECT_EQ(found.status,
              c.decodes ? ContentLookup::Status::found : ContentLookup::Status::damaged);
    if (!c.decodes) {
      EXPECT_TRUE(found.bytes.empty());
    }
  }
}

}  // namespace
}  // namespace vantrel::shell
