#pragma once
// Who the program is: fixed at build time, in one place.
#include <string_view>

namespace vantrel::shell {

struct AppIdentity {
  std::string_view product_name = "Vantrel";
  std::string_view version = "0.4.0";
  std::string_view package_name = "vantrel-tray";
  std::string_view description =
      "Vantrel Desktop Tray — read-only visibility into the local cross-agent memory layer";
  // Keys the single-instance guard; also the D-Bus name and object path.
  std::string_view application_id = "dev.vantrel.tray";
};

inline constexpr AppIdentity kAppIdentity{};

}  // namespace vantrel::shell
