#pragma once
// The tray icon of one platform. It shows the menu of tray_menu_items(), the
// picture and the tooltip it is given, and reports what the user clicks; what
// a click does is the tray controller's (tray_controller.h). Each platform's
// tray room implements this header. UI thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "tray_state.h"

namespace vantrel::shell {

class PlatformTray {
 public:
  virtual ~PlatformTray() = default;

  // Shows a new picture or tooltip; called only when it differs from the
  // one shown.
  virtual void show_picture(const StatusPicture& picture) = 0;
  virtual void show_tooltip(const std::string& text) = 0;

  // Takes the icon off the panel at once: the application is quitting. What
  // must still reach the desktop (the answer to the click that chose quit)
  // may be posted to the UI thread from here; it runs before the loop ends.
  virtual void withdraw() = 0;
};

// What the user did to the icon, for the controller.
struct TrayClicks {
  std::function<void(std::string_view item_id)> menu_item;  // an enabled item was chosen
  std::function<void()> activate;                           // the icon's primary click (released)
};

// Builds the platform's icon with `picture` and `tooltip` and the menu.
// Returns null and fills `error` when anything cannot be created.
std::unique_ptr<PlatformTray> create_platform_tray(App& app, const StatusPicture& picture,
                                                   const std::string& tooltip, TrayClicks clicks,
                                                   std::string* error);

}  // namespace vantrel::shell
