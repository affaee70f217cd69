#pragma once
// The four status pictures, embedded as PNG bytes and decoded on every
// update (nothing is cached: a decode costs microseconds).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "health.h"
#include "tray_state.h"

namespace vantrel::shell {

struct DecodedPicture {
  std::optional<TrayPicture> picture;  // set on success
  std::string error;                   // the decoder's complaint otherwise
};

// The embedded PNG of a level (generated at build time from icons/*.png).
std::span<const std::uint8_t> status_picture_png(vantrel::Health health);

DecodedPicture decode_png(std::span<const std::uint8_t> png);
DecodedPicture decode_status_picture(vantrel::Health health);

}  // namespace vantrel::shell
