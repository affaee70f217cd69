/*
 * Supplies the shell's fixed configuration and joins its address parts into the page's start
 * address.
 */
#include "app_config.h"

#include "stack_thread.h"

namespace vantrel::shell {

std::string AppConfig::start_uri() const {
  return std::string(scheme) + "://" + std::string(host) + "/" +
         std::string(main_window.start_document);
}

AppConfig build_app_config() {
  AppConfig config;
  config.content = embedded_content();
  config.content_security_policy = kContentSecurityPolicy;
  return config;
}

bool build_app_config_on_config_thread(AppConfig& config, std::string* error) {
  constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
  // The lambda writes through a reference to the caller's config, which must stay alive until this
  // call returns.
  return run_on_thread_with_stack(
      kConfigThreadStack, [&config] { config = build_app_config(); }, error);
}

}  // namespace vantrel::shell
