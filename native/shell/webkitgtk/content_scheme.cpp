#include "content_scheme.h"

#include <libsoup/soup.h>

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
  // Only our own host serves content; app://elsewhere/ is simply not found.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  bool own_host = parsed && g_strcmp0(g_uri_get_host(parsed), host_.c_str()) == 0;
  if (parsed) g_uri_unref(parsed);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!own_host || !path) {
    finish_with_status(request, SOUP_STATUS_NOT_FOUND, "Not Found");
    return;
  }

  ContentLookup found = find_content(content_, path);
  if (found.status == ContentLookup::Status::not_found) {
    finish_with_status(request, SOUP_STATUS_NOT_FOUND, "Not Found");
    return;
  }
  if (found.status == ContentLookup::Status::damaged) {
    finish_with_status(request, SOUP_STATUS_INTERNAL_SERVER_ERROR, "Internal Server Error");
    return;
  }

  gsize length = found.bytes.size();
  GBytes* bytes = g_bytes_new_take(g_memdup2(found.bytes.data(), length), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, SOUP_STATUS_OK, "OK");
  std::string media_type(found.media_type);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type",
                               media_type.starts_with("text/")
                                   ? (media_type + "; charset=utf-8").c_str()
                                   : media_type.c_str());
  if (media_type == "text/html") {
    soup_message_headers_replace(headers, "Content-Security-Policy", policy_.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership

  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace vantrel::shell
