#include "content_responses.h"

namespace vantrel::shell {
namespace {

bool same_origin_prefix(std::string_view uri, std::string_view origin) {
  // The scheme and host of a URI are case-insensitive; the path is not.
  if (uri.size() <= origin.size() || uri[origin.size()] != '/') return false;
  for (std::size_t i = 0; i < origin.size(); ++i) {
    char a = uri[i], b = origin[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

ContentResponse ContentResponder::respond(std::string_view uri) const {
  ContentResponse response;  // not found
  response.headers = "Content-Type: text/plain";
  if (!same_origin_prefix(uri, origin_)) return response;
  std::string_view path = uri.substr(origin_.size());
  path = path.substr(0, path.find_first_of("?#"));

  ContentLookup found = find_content(content_, path);
  if (found.status == ContentLookup::Status::not_found) return response;
  if (found.status == ContentLookup::Status::damaged) {
    response.status = 500;
    response.reason = "Internal Server Error";
    return response;
  }
  const std::string media_type(found.media_type);
  response.status = 200;
  response.reason = "OK";
  response.headers = "Content-Type: " + media_type;
  if (media_type.starts_with("text/")) response.headers += "; charset=utf-8";
  if (media_type == "text/html") response.headers += "\r\nContent-Security-Policy: " + policy_;
  response.body = std::move(found.bytes);
  return response;
}

}  // namespace vantrel::shell
