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
// twice. The item and its menu live on a session bus connection of their
// own: when the bus drops it, the program says so, the XEmbed icon stands in
// where it can, and the item comes back once the bus can be reached again.
// What the clicks do is the tray controller's.
//
// Whether the icon is shown is one of three answers: shown; none (the
// watcher has answered, no host shows items and no XEmbed tray runs); or
// unknown (the watcher has not answered yet, an XEmbed tray is taking the
// icon in, or a panel that showed it has just gone and may be restarting).
// With none at start the window opens instead, and while it is none closing
// the window quits (nothing else would be left to reach it by); the program
// says so once on standard error and keeps watching.
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "dbusmenu_menu.h"
#include "gtk_tray_menu.h"
#include "platform_tray.h"
#include "session_bus_link.h"
#include "status_icon.h"
#include "status_notifier_item.h"
#include "tray_menu.h"
#include "ui_thread.h"

namespace vantrel::shell {
namespace {

constexpr const char* kMenuPath = "/MenuBar";
// A panel restart (GNOME Shell's, a bar reloading its configuration) takes
// the icon away for a few seconds: until this has passed, its going means
// "unknown", not "none".
constexpr std::chrono::milliseconds kPanelReturn{10000};

class DesktopTray final : public PlatformTray {
 public:
  DesktopTray(App& app, StatusPicture picture, std::string tooltip, TrayClicks clicks)
      : app_(app),
        clicks_(std::move(clicks)),
        picture_(std::move(picture)),
        tooltip_(std::move(tooltip)) {}

  bool build(std::string* error) {
    auto on_item = [this](std::string_view id) { clicks_.menu_item(id); };
    gtk_menu_ = std::make_unique<GtkTrayMenu>(tray_menu_items(), on_item);

    std::string bus_problem;
    SessionBusLink::Handlers link_handlers;
    link_handlers.lost = [this](const std::string& why) { lost_bus(why); };
    link_handlers.reconnected = [this](GDBusConnection* connection) {
      if (withdrawn_) return;
      std::string problem;
      if (!export_item(connection, &problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return;
      }
      std::fputs("tray: reconnected to the session bus\n", stderr);
    };
    bus_ = SessionBusLink::connect(std::move(link_handlers), &bus_problem);
    if (!bus_) host_known_ = true;  // no bus, so no StatusNotifierItem host ever
    if (bus_ && !export_item(bus_->connection(), error)) return false;
    can_embed_ = StatusIcon::available();
    if (!can_embed_ && !bus_) {
      *error = "tray: no session bus for a StatusNotifierItem (" + bus_problem +
               ") and no X11 display for a system tray icon";
      return false;
    }
    follow_hosts();
    if (!bus_) app_.tray_ready();  // nothing to wait for
    return true;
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
    if (GDBusConnection* bus = bus_ ? bus_->connection() : nullptr) {
      post_to_ui_thread([connection = G_DBUS_CONNECTION(g_object_ref(bus))] {
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
      });
    }
  }

 private:
  // The menu and the item on `connection`, registering with its watcher.
  bool export_item(GDBusConnection* connection, std::string* error) {
    auto on_item = [this](std::string_view id) { clicks_.menu_item(id); };
    menu_ = DbusMenu::create(connection, kMenuPath, tray_menu_items(), on_item, error);
    if (!menu_) return false;
    StatusNotifierItem::Handlers handlers;
    handlers.activate = [this] { clicks_.activate(); };
    // Where the menu cannot be shown (Wayland without the layer shell), the
    // window is the way to the same actions.
    handlers.context_menu = [this](int x, int y) {
      if (!gtk_menu_->popup_for_host(x, y)) clicks_.activate();
    };
    handlers.host_changed = [this](bool present) {
      host_known_ = true;
      sni_host_ = present;
      follow_hosts();
    };
    handlers.settled = [this] { app_.tray_ready(); };
    handlers.menu_calls = [this] { return menu_ ? menu_->calls() : std::size_t{0}; };
    item_ = StatusNotifierItem::create(connection, kMenuPath, picture_, tooltip_,
                                       std::move(handlers), error);
    return item_ != nullptr;
  }

  // The bus dropped the item's connection: no host shows it any more.
  void lost_bus(const std::string& why) {
    std::fprintf(stderr,
                 "tray: lost the session bus connection (%s); the icon comes back when it can "
                 "connect again\n",
                 why.c_str());
    item_.reset();
    menu_.reset();
    host_known_ = true;
    sni_host_ = false;
    told_no_tray_ = false;
    follow_hosts();
    app_.tray_ready();  // the page need not wait for a watcher that will not answer
  }

  // The XEmbed icon only while no StatusNotifierItem host shows the item
  // (and, until the watcher has answered, neither: never both at once). It is
  // created the first time it is needed: with a host from the start it never
  // is, and its X window and GTK machinery cost nothing.
  void follow_hosts() {
    const bool wanted = host_known_ && !sni_host_ && !withdrawn_;
    if (wanted && !fallback_ && can_embed_) {
      StatusIcon::Handlers handlers;
      handlers.left_click = [this] { clicks_.activate(); };
      handlers.embedded_changed = [this](bool) { tell_app_presence(); };
      fallback_ = std::make_unique<StatusIcon>(*gtk_menu_, std::move(handlers));
      fallback_->set_picture(picture_);
      fallback_->set_tooltip(tooltip_);
    }
    if (fallback_) fallback_->set_visible(wanted);
    tell_app_presence();
  }

  void tell_app_presence() {
    using Presence = App::TrayPresence;
    const bool shown = sni_host_ || (fallback_ && fallback_->embedded());
    if (shown) {
      panel_return_.cancel();
    } else if (presence_ == Presence::shown) {
      panel_return_.start(kPanelReturn, [this] { tell_app_presence(); });
    }
    // An XEmbed tray is there but has not taken the icon in yet: it will.
    const bool coming = !host_known_ || panel_return_.pending() ||
                        (can_embed_ && StatusIcon::tray_present());
    const Presence now = shown ? Presence::shown : coming ? Presence::unknown : Presence::none;
    if (now == presence_) return;
    const bool first_answer = !answered_ && now != Presence::unknown;
    if (now != Presence::unknown) answered_ = true;
    presence_ = now;
    if (now == Presence::none && !told_no_tray_) {
      told_no_tray_ = true;
      std::fputs(first_answer
                     ? "tray: no system tray was found, so the window is shown instead of an "
                       "icon; closing it quits Vantrel. The icon appears as soon as a panel "
                       "with a StatusNotifierItem host or an XEmbed system tray starts (on "
                       "GNOME, install and enable the AppIndicator extension).\n"
                     : "tray: no system tray was found any more, so the icon is not shown; it "
                       "appears again as soon as a panel with a StatusNotifierItem host or an "
                       "XEmbed system tray starts. Meanwhile start vantrel-tray again to open "
                       "its window; closing the window quits.\n",
                 stderr);
    }
    app_.set_tray_presence(now);
  }

  App& app_;
  TrayClicks clicks_;
  StatusPicture picture_;
  std::string tooltip_;
  std::unique_ptr<GtkTrayMenu> gtk_menu_;
  std::unique_ptr<DbusMenu> menu_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<StatusIcon> fallback_;  // created when first needed
  // Declared last, so it goes first: the item and the menu above need no
  // calls from it while they are torn down.
  std::unique_ptr<SessionBusLink> bus_;
  bool can_embed_ = false;                // an X11 display: XEmbed is possible
  bool withdrawn_ = false;
  bool host_known_ = false;  // the watcher (or its absence) has answered
  bool sni_host_ = false;
  bool told_no_tray_ = false;
  App::TrayPresence presence_ = App::TrayPresence::unknown;
  bool answered_ = false;  // presence_ has been shown or none once
  UiTimer panel_return_;   // runs while a panel that showed the icon may return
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
