#pragma once
// Serves the embedded content to the web view on the application's own
// scheme (app://localhost/...), from memory only: WebKitGTK's side of
// respond_to_content_request().
#include <webkit2/webkit2.h>

#include <span>
#include <string>
#include <string_view>

#include "content_table.h"

namespace vantrel::shell {

class ContentScheme {
 public:
  ContentScheme(std::span<const ContentEntry> content, std::string_view host,
                std::string_view content_security_policy);
  ContentScheme(const ContentScheme&) = delete;
  ContentScheme& operator=(const ContentScheme&) = delete;

  // Registers the scheme on `context`; this object must outlive it.
  void register_on(WebKitWebContext* context, std::string_view scheme);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  void answer(WebKitURISchemeRequest* request);

  std::span<const ContentEntry> content_;
  std::string host_;
  std::string policy_;
};

}  // namespace vantrel::shell
