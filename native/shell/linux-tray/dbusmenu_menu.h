#pragma once
// The tray menu exported over D-Bus (com.canonical.dbusmenu) for the
// StatusNotifierItem's host to show. Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tray_menu.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace vantrel::shell {

class DbusMenu {
 public:
  using ItemHandler = std::function<void(std::string_view id)>;

  // Exports `items` at `object_path` on the session bus. `on_item` receives
  // the id of each enabled item the user chooses.
  DbusMenu(std::string object_path, const std::vector<TrayMenuItem>& items, ItemHandler on_item);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

 private:
  void add_items(DbusmenuMenuitem* parent, const std::vector<TrayMenuItem>& items);
  static void on_item_activated(DbusmenuMenuitem* item, unsigned timestamp, void* self);
  void announce_check_state(DbusmenuMenuitem* item, const TrayMenuItem& spec);

  ItemHandler on_item_;
  DbusmenuServer* server_ = nullptr;
  // dbusmenu numbers its items itself; this maps its numbers back to ours.
  std::map<int, const TrayMenuItem*> items_by_number_;
  std::vector<DbusmenuMenuitem*> connected_;  // one reference each
};

}  // namespace vantrel::shell
