/*
 * Turns a request address into a full response: the address is split, its host compared, its path
 * looked up in the table and the outcome mapped to a status. The response starts out as a 404, so
 * the early returns for a bad address, another host or an unknown path leave it untouched.
 */
#include "content_response.h"

#include "page_address.h"

namespace vantrel::shell {

ContentResponse respond_to_content_request(std::span<const ContentEntry> table,
                                           std::string_view host,
                                           std::string_view content_security_policy,
                                           std::string_view uri) {
  ContentResponse response;
  // Only our own host serves content; app://elsewhere/ is simply not found.
  const std::optional<PageAddress> address = split_page_address(uri);
  if (!address || address->host != host) return response;

  ContentLookup found = find_content(table, address->path);
  if (found.status == ContentLookup::Status::not_found) return response;
  if (found.status == ContentLookup::Status::damaged) {
    response.status = 500;
    response.reason = "Internal Server Error";
    return response;
  }
  response.status = 200;
  response.reason = "OK";
  response.media_type = found.media_type;
  response.body = std::move(found.bytes);
  std::string content_type(found.media_type);
  // Only the header value gets the charset: "text/html" becomes "text/html; charset=utf-8" there,
  // while media_type stays bare.
  if (content_type.starts_with("text/")) content_type += "; charset=utf-8";
  response.headers.emplace_back("Content-Type", std::move(content_type));
  if (found.media_type == "text/html") {
    response.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
  }
  return response;
}

}  // namespace vantrel::shell
