#pragma once
// The four status pictures, each drawn at 16, 22, 24 and 32 pixels,
// embedded as PNG bytes and decoded on every update (nothing is cached: a
// decode costs microseconds).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "health.h"
#include "tray_state.h"

namespace vantrel::shell {

// The sizes every status picture is drawn at, smallest first. 32 is the
// picture itself; the smaller ones are drawn for their size, not scaled.
inline constexpr std::array<int, 4> kStatusPictureSizes = {16, 22, 24, 32};

struct DecodedPicture {
  std::optional<TrayPicture> picture;  // set on success
  std::string error;                   // the decoder's complaint otherwise
};

struct DecodedStatusPicture {
  std::optional<StatusPicture> picture;  // every size, smallest first, on success
  std::string error;                     // the decoder's complaint otherwise
};

// The embedded PNG of a level at one of kStatusPictureSizes (generated at
// build time from icons/*.png); empty for any other size.
std::span<const std::uint8_t> status_picture_png(vantrel::Health health, int size = 32);

DecodedPicture decode_png(std::span<const std::uint8_t> png);
DecodedStatusPicture decode_status_picture(vantrel::Health health);

// The size of `picture` to show in a square of `room` pixels: the largest
// that fits (a larger one would be clipped), or the smallest when none does,
// for the caller to scale down; the largest when `room` is not positive.
// Null for an empty picture.
const TrayPicture* size_for_room(const StatusPicture& picture, int room);

}  // namespace vantrel::shell
