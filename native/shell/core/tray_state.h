#pragma once
// The shell's one record of shared native state: the tray icon handle.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::shell {

// A decoded status picture: straight-alpha RGBA, row-major, 4 bytes a pixel.
struct TrayPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  bool operator==(const TrayPicture&) const = default;
};

// One status picture drawn at each size a tray may show it, smallest first;
// hosts and the XEmbed icon pick the size they need instead of scaling.
using StatusPicture = std::vector<TrayPicture>;

// What the tray's users need of the icon. Callable from any thread: the
// implementation carries each change out on the main thread, in call order.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_picture(StatusPicture picture) = 0;
  virtual void set_tooltip(std::string text) = 0;
};

struct TrayState {
  // Held only to store the handle (once) and to clone it (each update),
  // never across a CLI run or a call into the icon.
  std::mutex lock;
  std::shared_ptr<TrayIcon> tray;  // empty until tray set-up stores it
};

}  // namespace vantrel::shell
