#include "content_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "content_response.h"

namespace vantrel::shell {
namespace {

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

}  // namespace

ContentScheme::ContentScheme(std::span<const ContentEntry> content, std::string_view host,
                             std::string_view content_security_policy)
    : content_(content), host_(host), policy_(content_security_policy) {}

void ContentScheme::register_on(WebKitWebContext* context, std::string_view scheme) {
  webkit_web_context_register_uri_scheme(context, std::string(scheme).c_str(), on_request, this,
                                         nullptr);
}

void ContentScheme::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<ContentScheme*>(self)->answer(request);
}

void ContentScheme::answer(WebKitURISchemeRequest* request) {
  ContentResponse found = respond_to_content_request(
      content_, host_, policy_, webkit_uri_scheme_request_get_uri(request));
  if (found.status != 200) {
    finish_with_status(request, found.status, std::string(found.reason).c_str());
    return;
  }
  gsize length = found.body.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(found.body.data(), length), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, SOUP_STATUS_OK, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(found.media_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : found.headers) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership

  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace vantrel::shell
