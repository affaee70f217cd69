#pragma once
// The fixed configuration the application is built from: identity, the main
// window's definition, the embedded content and the page's security policy.
#include <span>
#include <string>
#include <string_view>

#include "app_identity.h"
#include "content_table.h"

namespace vantrel::shell {

struct WindowDefinition {
  std::string_view label = "main";
  std::string_view start_document = "index.html";
  std::string_view title = "Vantrel";
  // The installed hicolor icon, named after the application id so the
  // window, the menu entry and the taskbar show the same picture.
  std::string_view icon_name = "dev.vantrel.tray";
  int width = 380;
  int height = 600;
  int min_width = 340;
  int min_height = 460;
  int max_width = 520;  // height is not limited
  bool centred = true;
  bool visible_at_start = false;
  bool decorated = true;
  bool resizable = true;
};

// What the main window's page may reach: its own origin's content and the
// five commands; no other window and no remote page gets anything.
struct WindowCapability {
  std::string_view origin = "app://localhost";
};

struct AppConfig {
  AppIdentity identity;
  WindowDefinition main_window;
  std::span<const ContentEntry> content;
  std::string_view content_security_policy;
  std::string_view scheme = "app";
  std::string_view host = "localhost";
  WindowCapability capability;

  // "app://localhost/index.html"
  std::string start_uri() const;
};

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

AppConfig build_app_config();

// Builds the record on a short-lived thread with an 8 MiB stack and waits for
// it. Returns false and fills `error` when the thread cannot be started.
bool build_app_config_on_config_thread(AppConfig& config, std::string* error);

}  // namespace vantrel::shell
