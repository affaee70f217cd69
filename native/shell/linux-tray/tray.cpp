// The tray icon on Linux desktops. Two backends show the same picture,
// tooltip and menu:
//   - a StatusNotifierItem (with its menu over dbusmenu, or a GTK menu for
//     hosts that ask for ContextMenu) whenever a StatusNotifierItem host is
//     registered with the session bus's watcher;
//   - a classic XEmbed icon (GtkStatusIcon) while there is no such host, on
//     X11: a watcher alone shows nothing.
// Only one is shown at a time. The item stays exported for the life of the
// process and registers with every watcher and host that appears, so a panel
// started (or restarted) after the tray picks the icon up, and the XEmbed
// icon steps in while no host is running; hosts of both kinds never see it
// twice. With no tray of either kind the program says so once on standard
// error, keeps watching, and closing its window quits it (nothing else would
// be left to reach it by). What the clicks do is the tray controller's.
#include <gio/gio.h>

#include <cstdio>
#include <functional>

#include "dbusmenu_menu.h"
#include "gtk_tray_menu.h"
#include "platform_tray.h"
#include "status_icon.h"
#include "status_notifier_item.h"
#include "tray_menu.h"
#include "ui_thread.h"

namespace vantrel::shell {
namespace {

constexpr const char* kMenuPath = "/MenuBar";

class DesktopTray final : public PlatformTray {
 public:
  DesktopTray(App& app, StatusPicture picture, std::string tooltip, TrayClicks clicks)
      : app_(app),
        clicks_(std::move(clicks)),
        picture_(std::move(picture)),
        tooltip_(std::move(tooltip)) {}

  bool build(std::string* error) {
    auto on_item = [this](std::string_view id) { clicks_.menu_item(id); };
    auto show = [this] { clicks_.activate(); };
    gtk_menu_ = std::make_unique<GtkTrayMenu>(tray_menu_items(), on_item);

    GError* failure = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    std::string bus_problem;
    if (!connection_) {
      bus_problem = failure ? failure->message : "no session bus";
      g_clear_error(&failure);
      host_known_ = true;  // no bus, so no StatusNotifierItem host ever
    }
    if (connection_) {
      menu_ = std::make_unique<DbusMenu>(kMenuPath, tray_menu_items(), on_item);
      StatusNotifierItem::Handlers handlers;
      handlers.activate = show;
      handlers.context_menu = [this] { gtk_menu_->popup_at_pointer(); };
      handlers.host_changed = [this](bool present) {
        host_known_ = true;
        sni_host_ = present;
        follow_hosts();
      };
      handlers.settled = [this] { app_.tray_ready(); };
      item_ = StatusNotifierItem::create(connection_, kMenuPath, picture_, tooltip_,
                                         std::move(handlers), error);
      if (!item_) return false;
    }
    can_embed_ = StatusIcon::available();
    if (!can_embed_ && !connection_) {
      *error = "tray: no session bus for a StatusNotifierItem (" + bus_problem +
               ") and no X11 display for a system tray icon";
      return false;
    }
    follow_hosts();
    if (!connection_) app_.tray_ready();  // nothing to wait for
    return true;
  }

  ~DesktopTray() override {
    if (connection_) g_object_unref(connection_);
  }

  void show_picture(const StatusPicture& picture) override {
    picture_ = picture;  // for an XEmbed icon created later
    if (fallback_) fallback_->set_picture(picture);
    if (item_) item_->set_picture(picture);
  }

  void show_tooltip(const std::string& text) override {
    tooltip_ = text;
    if (fallback_) fallback_->set_tooltip(text);
    if (item_) item_->set_tooltip(text);
  }

  void withdraw() override {
    if (withdrawn_) return;
    withdrawn_ = true;
    if (fallback_) fallback_->set_visible(false);
    if (item_) item_->withdraw();
    // The bus carries the answer to the click that chose quit and the
    // name's release: both go out before the loop ends.
    if (connection_) {
      post_to_ui_thread([connection = G_DBUS_CONNECTION(g_object_ref(connection_))] {
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
      });
    }
  }

 private:
  // The XEmbed icon only while no StatusNotifierItem host shows the item
  // (and, until the watcher has answered, neither: never both at once). It is
  // created the first time it is needed: with a host from the start it never
  // is, and its X window and GTK machinery cost nothing.
  void follow_hosts() {
    const bool wanted = host_known_ && !sni_host_ && !withdrawn_;
    if (wanted && !fallback_ && can_embed_) {
      StatusIcon::Handlers handlers;
      handlers.left_click = [this] { clicks_.activate(); };
      handlers.embedded_changed = [this](bool) { tell_app_whether_shown(); };
      fallback_ = std::make_unique<StatusIcon>(*gtk_menu_, std::move(handlers));
      fallback_->set_picture(picture_);
      fallback_->set_tooltip(tooltip_);
    }
    if (fallback_) fallback_->set_visible(wanted);
    tell_app_whether_shown();
    if (host_known_ && !sni_host_ && !StatusIcon::tray_present() && !told_no_tray_) {
      told_no_tray_ = true;
      std::fputs(
          "tray: no system tray was found, so the icon is not shown; it appears as soon as "
          "a panel with a StatusNotifierItem host or an XEmbed system tray starts (on GNOME, "
          "install and enable the AppIndicator extension). Meanwhile start vantrel-tray again "
          "to open its window; closing the window quits.\n",
          stderr);
    }
  }

  void tell_app_whether_shown() {
    const bool shown = sni_host_ || (fallback_ && fallback_->embedded());
    app_.set_tray_shown(shown);
  }

  App& app_;
  TrayClicks clicks_;
  StatusPicture picture_;
  std::string tooltip_;
  GDBusConnection* connection_ = nullptr;
  std::unique_ptr<GtkTrayMenu> gtk_menu_;
  std::unique_ptr<DbusMenu> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<StatusIcon> fallback_;  // created when first needed
  bool can_embed_ = false;                // an X11 display: XEmbed is possible
  bool withdrawn_ = false;
  bool host_known_ = false;  // the watcher (or its absence) has answered
  bool sni_host_ = false;
  bool told_no_tray_ = false;
};

}  // namespace

std::unique_ptr<PlatformTray> create_platform_tray(App& app, const StatusPicture& picture,
                                                   const std::string& tooltip, TrayClicks clicks,
                                                   std::string* error) {
  auto tray = std::make_unique<DesktopTray>(app, picture, tooltip, std::move(clicks));
  if (!tray->build(error)) return nullptr;
  return tray;
}

}  // namespace vantrel::shell
