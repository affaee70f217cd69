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

const TrayPicture* size_for_room(const StatusPicture& picture, int room) {
  if (picture.empty()) return nullptr;
  if (room <= 0) return &picture.back();
  const TrayPicture* best = &picture.front();  // smallest first: scaled down when nothing fits
  for (const TrayPicture& candidate : picture) {
    if (candidate.width <= room && candidate.height <= room) best = &candidate;
  }
  return best;
}

}  // namespace vantrel::shell
