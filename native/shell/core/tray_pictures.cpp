#include "tray_pictures.h"

#include <cstdlib>

namespace vantrel::shell {

DecodedStatusPicture decode_status_picture(vantrel::Health health) {
  StatusPicture sizes;
  for (int size : kStatusPictureSizes) {
    DecodedPicture one = decode_png(status_picture_png(health, size));
    if (!one.picture) return {std::nullopt, std::move(one.error)};
    sizes.push_back(std::move(*one.picture));
  }
  return {std::move(sizes), {}};
}

const TrayPicture* nearest_size(const StatusPicture& picture, int size) {
  if (picture.empty()) return nullptr;
  if (size <= 0) return &picture.back();
  const TrayPicture* best = nullptr;
  for (const TrayPicture& candidate : picture) {
    const int distance = std::abs(candidate.width - size);
    if (!best || distance < std::abs(best->width - size) ||
        (distance == std::abs(best->width - size) && candidate.width > best->width)) {
      best = &candidate;
    }
  }
  return best;
}

}  // namespace vantrel::shell
