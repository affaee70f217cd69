// PNG decoding with libspng (Linux).
#include <spng.h>

#include <memory>

#include "tray_pictures.h"

namespace vantrel::shell {
namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

DecodedPicture failure(int code) { return {std::nullopt, spng_strerror(code)}; }

}  // namespace

DecodedPicture decode_png(std::span<const std::uint8_t> png) {
  std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
  if (!ctx) return {std::nullopt, "out of memory"};
  // The pictures are tiny; refuse anything that claims to be huge instead of
  // allocating for it.
  spng_set_image_limits(ctx.get(), 1024, 1024);
  if (int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return failure(rc);
  spng_ihdr header{};
  if (int rc = spng_get_ihdr(ctx.get(), &header)) return failure(rc);
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return failure(rc);
  TrayPicture picture;
  picture.width = static_cast<int>(header.width);
  picture.height = static_cast<int>(header.height);
  picture.rgba.resize(size);
  if (int rc = spng_decode_image(ctx.get(), picture.rgba.data(), size, SPNG_FMT_RGBA8,
                                 SPNG_DECODE_TRNS)) {
    return failure(rc);
  }
  return {std::move(picture), {}};
}

}  // namespace vantrel::shell
