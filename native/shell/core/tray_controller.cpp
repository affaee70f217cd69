#include "tray_controller.h"

#include "tray_menu.h"
#include "tray_pictures.h"
#include "tray_status.h"
#include "tray_tooltip.h"
#include "ui_thread.h"

namespace vantrel::shell {

std::shared_ptr<TrayController> TrayController::create(App& app, std::string* error) {
  std::shared_ptr<TrayController> controller(new TrayController(app));
  std::string problem;
  if (!controller->build(&problem)) {
    if (error) *error = problem;
    return nullptr;
  }
  return controller;
}

TrayController::TrayController(App& app)
    : app_(app),
      refresh_([&app] { refresh_and_broadcast(app); },
               [&app](const std::string& why) { broadcast_failed_refresh(app, why); }) {}

bool TrayController::build(std::string* error) {
  DecodedStatusPicture start = decode_status_picture(vantrel::Health::grey);
  if (!start.picture) {
    *error = "tray: could not decode the start-up picture: " + start.error;
    return false;
  }
  picture_ = std::move(*start.picture);
  tooltip_ = std::string(kTrayStartupText);

  // The controller lives as long as the process (TrayState keeps it), and
  // the platform's icon lives inside it: `this` outlives every click.
  TrayClicks clicks;
  clicks.menu_item = [this](std::string_view id) { menu_item_chosen(id); };
  clicks.activate = [this] { app_.show_main_window(); };
  platform_ = create_platform_tray(app_, picture_, tooltip_, std::move(clicks), error);
  return platform_ != nullptr;
}

void TrayController::set_picture(StatusPicture picture) {
  post_to_ui_thread([self = shared_from_this(), picture = std::move(picture)]() mutable {
    // Every refresh sets the picture again; an unchanged one would only make
    // the icon send every host the whole pixmap for nothing.
    if (picture == self->picture_) return;
    self->picture_ = std::move(picture);
    if (!self->quitting_) self->platform_->show_picture(self->picture_);
  });
}

void TrayController::set_tooltip(std::string text) {
  post_to_ui_thread([self = shared_from_this(), text = std::move(text)]() mutable {
    if (text == self->tooltip_) return;
    self->tooltip_ = std::move(text);
    if (!self->quitting_) self->platform_->show_tooltip(self->tooltip_);
  });
}

void TrayController::menu_item_chosen(std::string_view id) {
  if (id == "open") {
    app_.show_main_window();
  } else if (id == "refresh") {
    refresh_.request();
  } else if (id == kTrayQuitId) {
    quit();
  }
  // header, scope_local, scope_federated: a status line and a scope hint.
}

void TrayController::quit() {
  if (quitting_) return;
  quitting_ = true;
  // Take the icon off the panel at once, even if tearing down the window
  // takes a moment, and end the loop only after the menu's click has been
  // answered: posted work runs after this handler has returned, and after
  // whatever the icon posted while withdrawing.
  platform_->withdraw();
  post_to_ui_thread([&app = app_] { app.quit(); });
}

}  // namespace vantrel::shell
