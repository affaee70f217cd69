// The tray icon on Linux desktops. Two backends show the same picture,
// tooltip and menu:
//   - a StatusNotifierItem (with its menu over dbusmenu) whenever a
//     StatusNotifierWatcher is on the session bus;
//   - a classic XEmbed icon (GtkStatusIcon) while there is none, on X11.
// Only one is shown at a time. The item stays exported for the life of the
// process and registers with every watcher that appears, so a panel started
// (or restarted) after the tray picks the icon up, and the XEmbed icon steps
// in while no watcher is running; hosts of both kinds never see it twice.
#include "tray.h"

#include <gio/gio.h>

#include <functional>

#include "dbusmenu_menu.h"
#include "refresh_thread.h"
#include "status_icon.h"
#include "status_notifier_item.h"
#include "tray_menu.h"
#include "tray_pictures.h"
#include "tray_status.h"
#include "tray_tooltip.h"

namespace vantrel::shell {
namespace {

constexpr const char* kMenuPath = "/MenuBar";

// Runs `work` on the main loop. Idle sources of one priority run in the order
// they were added, so changes from one thread keep their order.
void on_main_thread(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class DesktopTray : public TrayIcon, public std::enable_shared_from_this<DesktopTray> {
 public:
  // The query may take up to the CLI's time limit: never on the main thread.
  explicit DesktopTray(App& app)
      : app_(app),
        refresh_([&app] { refresh_and_broadcast(app); },
                 [&app](const std::string& why) { broadcast_failed_refresh(app, why); }) {}

  bool build(std::string* error) {
    DecodedPicture start = decode_status_picture(vantrel::Health::grey);
    if (!start.picture) {
      *error = "tray: could not decode the start-up picture: " + start.error;
      return false;
    }
    picture_ = std::move(*start.picture);
    tooltip_ = std::string(kTrayStartupText);

    auto on_item = [this](std::string_view id) { handle_menu_item(id); };
    auto show = [this] { app_.show_main_window(); };

    GError* failure = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    std::string bus_problem;
    if (!connection_) {
      bus_problem = failure ? failure->message : "no session bus";
      g_clear_error(&failure);
    }
    bool watcher = false;
    if (connection_) {
      menu_ = std::make_unique<DbusMenu>(kMenuPath, tray_menu_items(), on_item);
      StatusNotifierItem::Handlers handlers;
      handlers.activate = show;
      handlers.watcher_changed = [this](bool present) { show_fallback(!present); };
      item_ = StatusNotifierItem::create(connection_, kMenuPath, picture_, tooltip_,
                                         std::move(handlers), error);
      if (!item_) return false;
      watcher = StatusNotifierItem::watcher_present(connection_);
    }
    if (StatusIcon::available()) {
      fallback_ = std::make_unique<StatusIcon>(tray_menu_items(), show, on_item);
      fallback_->set_picture(picture_);
      fallback_->set_tooltip(tooltip_);
      show_fallback(!watcher);
    } else if (!connection_) {
      *error = "tray: no session bus for a StatusNotifierItem (" + bus_problem +
               ") and no X11 display for a system tray icon";
      return false;
    }
    return true;
  }

  ~DesktopTray() override {
    if (connection_) g_object_unref(connection_);
  }

  void set_picture(TrayPicture picture) override {
    on_main_thread([self = shared_from_this(), picture = std::move(picture)]() mutable {
      if (self->fallback_) self->fallback_->set_picture(picture);
      if (self->item_) self->item_->set_picture(std::move(picture));
    });
  }

  void set_tooltip(std::string text) override {
    on_main_thread([self = shared_from_this(), text = std::move(text)]() mutable {
      if (self->fallback_) self->fallback_->set_tooltip(text);
      if (self->item_) self->item_->set_tooltip(std::move(text));
    });
  }

 private:
  void show_fallback(bool shown) {
    if (fallback_) fallback_->set_visible(shown && !quitting_);
  }

  void handle_menu_item(std::string_view id) {
    if (id == "open") {
      app_.show_main_window();
    } else if (id == "refresh") {
      refresh_.request();
    } else if (id == kTrayQuitId) {
      quit();
    }
    // header, scope_local, scope_federated: a status line and a scope hint.
  }

  void quit() {
    if (quitting_) return;
    quitting_ = true;
    // Take the icon off the panel at once, even if tearing down the window
    // takes a moment, and end the loop only after the menu's click has been
    // answered.
    if (fallback_) fallback_->set_visible(false);
    if (item_) item_->withdraw();
    on_main_thread([self = shared_from_this()] {
      if (self->connection_) g_dbus_connection_flush_sync(self->connection_, nullptr, nullptr);
      self->app_.quit();
    });
  }

  App& app_;
  RefreshThread refresh_;
  TrayPicture picture_;
  std::string tooltip_;
  GDBusConnection* connection_ = nullptr;
  std::unique_ptr<DbusMenu> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<StatusIcon> fallback_;
  bool quitting_ = false;
};

}  // namespace

std::shared_ptr<TrayIcon> setup_tray(App& app, std::string* error) {
  std::string problem;
  auto tray = std::make_shared<DesktopTray>(app);
  if (!tray->build(&problem)) {
    if (error) *error = problem;
    return nullptr;
  }
  return tray;
}

}  // namespace vantrel::shell
