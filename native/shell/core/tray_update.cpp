#include "tray_update.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "tray_tooltip.h"

namespace vantrel::shell {

void update_tray(TrayState& state, const vantrel::AgentsResult& result,
                 const StatusPictureDecoder& decode) {
  std::shared_ptr<TrayIcon> icon;
  {
    // Only the clone happens under the lock: decoding and the icon calls
    // below must never hold up another thread's update.
    std::lock_guard<std::mutex> hold(state.lock);
    icon = state.tray;
  }
  if (!icon) return;

  DecodedStatusPicture decoded = decode(result.health);
  if (decoded.picture) {
    icon->set_picture(std::move(*decoded.picture));
  } else {
    const std::string line = "tray: failed to decode icon for " +
                             std::string(vantrel::health_title(result.health)) + ": " +
                             decoded.error + "\n";
    std::fputs(line.c_str(), stderr);
  }
  icon->set_tooltip(tray_tooltip(result));
}

}  // namespace vantrel::shell
