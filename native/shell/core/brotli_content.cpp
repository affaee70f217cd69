// Entries stored as Brotli streams (the generated table of the Linux build).
#include <brotli/decode.h>

#include "content_table.h"

namespace vantrel::shell {

std::optional<std::string> decompress_entry(const ContentEntry& entry) {
  // One spare byte: a stream that decodes to more than `size` fails with
  // "insufficient output" instead of being cut short silently.
  std::string out(entry.size + 1, '\0');
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  out.resize(decoded);
  return out;
}

}  // namespace vantrel::shell
