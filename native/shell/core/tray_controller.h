#pragma once
// What the tray does, whatever draws it: the start-up picture and tooltip,
// the menu's items turned into actions (Open shows the window, Refresh
// requests the one-at-a-time refresh thread, Quit withdraws the icon and ends
// the loop), the primary click, and the picture and tooltip updates from any
// thread carried out on the UI thread. A platform tray (platform_tray.h)
// only draws and reports clicks.
#include <memory>
#include <string>
#include <string_view>

#include "app.h"
#include "platform_tray.h"
#include "refresh_thread.h"
#include "tray_state.h"

namespace vantrel::shell {

class TrayController : public TrayIcon, public std::enable_shared_from_this<TrayController> {
 public:
  // Builds the platform's icon showing the grey start-up picture and the
  // start-up tooltip. UI thread. Returns null and fills `error` when the
  // picture does not decode or the icon cannot be created.
  static std::shared_ptr<TrayController> create(App& app, std::string* error);

  // Any thread; carried out on the UI thread in call order. A picture or
  // tooltip equal to the one shown is not sent to the icon again.
  void set_picture(StatusPicture picture) override;
  void set_tooltip(std::string text) override;

 private:
  explicit TrayController(App& app);
  bool build(std::string* error);
  void menu_item_chosen(std::string_view id);
  void quit();

  App& app_;
  // The query may take up to the CLI's time limit: never on the UI thread.
  RefreshThread refresh_;
  std::unique_ptr<PlatformTray> platform_;
  StatusPicture picture_;  // what the icon shows
  std::string tooltip_;
  bool quitting_ = false;
};

}  // namespace vantrel::shell
