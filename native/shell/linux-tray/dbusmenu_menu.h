#pragma once
// The tray menu exported over D-Bus (com.canonical.dbusmenu) for the
// StatusNotifierItem's host to show. Main thread only.
//
// The menu never changes, so the exporter is a small table of our own items
// rather than a general menu library: every reply is built from that table,
// so none can grow with what a caller asks for, and a request listing more
// ids, property names or events than any host sends is refused outright.
#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tray_menu.h"

namespace vantrel::shell {

class DbusMenu {
 public:
  using ItemHandler = std::function<void(std::string_view id)>;

  // The most entries one request may list: far more than any host asks for
  // (a handful of items and properties at a time), few enough that any
  // request is answered at once.
  static constexpr std::size_t kMostEntries = 16384;

  // Exports `items` at `object_path` on `connection`. `on_item` receives the
  // id of each enabled item the user chooses. Null with `error` set when the
  // object cannot be exported.
  static std::unique_ptr<DbusMenu> create(GDBusConnection* connection, std::string object_path,
                                          const std::vector<TrayMenuItem>& items,
                                          ItemHandler on_item, std::string* error);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // How many calls hosts have made on the menu so far: a host that shows the
  // item reads its menu.
  std::size_t calls() const { return calls_; }

 private:
  // One entry of the exported menu; its number is its index in nodes_, the
  // root is 0.
  struct Node {
    const TrayMenuItem* item = nullptr;  // none for the root
    std::vector<int> children;
  };
  // Which of the properties the menu knows a request asks for.
  using PropertyMask = unsigned;

  DbusMenu(GDBusConnection* connection, std::string object_path, ItemHandler on_item);
  int add_node(const TrayMenuItem* item);
  void add_items(int parent, const std::vector<TrayMenuItem>& items);
  bool is_node(int id) const { return id >= 0 && static_cast<std::size_t>(id) < nodes_.size(); }

  static void on_method_call(GDBusConnection*, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const char* sender, const char* path,
                                   const char* interface, const char* property, GError** error,
                                   gpointer self);
  void call(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation);

  GVariant* property(int id, std::string_view name) const;
  GVariant* properties(int id, PropertyMask wanted) const;
  GVariant* layout(int id, int depth, PropertyMask wanted) const;
  // The user chose `id` (a "clicked" event); false for no such item.
  bool clicked(int id);
  // Tells hosts the state of check item `id` again, soon.
  void announce_check_state_soon(int id);

  GDBusConnection* connection_;
  std::string object_path_;
  ItemHandler on_item_;
  std::vector<Node> nodes_;
  guint registration_id_ = 0;
  guint announce_source_ = 0;
  int announce_id_ = 0;
  std::size_t calls_ = 0;
};

}  // namespace vantrel::shell
