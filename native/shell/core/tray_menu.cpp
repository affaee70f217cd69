#include "tray_menu.h"

#include "tray_tooltip.h"

namespace vantrel::shell {

const std::vector<TrayMenuItem>& tray_menu_items() {
  using Kind = TrayMenuItem::Kind;
  static const std::vector<TrayMenuItem> items = {
      {Kind::plain, "header", kTrayStartupText, false, false, {}},
      {Kind::separator, "", "", true, false, {}},
      {Kind::plain, "open", "Open Vantrel", true, false, {}},
      {Kind::submenu, "", "Scope", true, false,
       {
           {Kind::check, "scope_local", "This machine", true, true, {}},
           {Kind::plain, "scope_federated", "Federated: all peers  (Configure a peer to enable)",
            false, false, {}},
       }},
      {Kind::plain, "refresh", "Refresh", true, false, {}},
      {Kind::separator, "", "", true, false, {}},
      {Kind::plain, kTrayQuitId, "Quit Vantrel", true, false, {}},
  };
  return items;
}

}  // namespace vantrel::shell
