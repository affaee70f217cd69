#include "page_address.h"

#include <algorithm>
#include <cctype>

namespace vantrel::shell {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<PageAddress> split_page_address(std::string_view uri) {
  const std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  PageAddress address;
  address.scheme = uri.substr(0, colon);
  std::string_view rest = uri.substr(colon + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  address.authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  address.path = rest.substr(0, rest.find_first_of("?#"));

  std::string_view host = address.authority;
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host = host.substr(at + 1);
  }
  // A colon inside brackets belongs to an IPv6 address, not to the port.
  const std::size_t bracket = host.rfind(']');
  const std::size_t port = host.rfind(':');
  if (port != std::string_view::npos && (bracket == std::string_view::npos || port > bracket)) {
    host = host.substr(0, port);
  }
  address.host = host;
  return address;
}

bool has_origin(std::string_view uri, std::string_view origin) {
  const std::optional<PageAddress> address = split_page_address(uri);
  if (!address || address->host.empty()) return false;
  if (address->authority.find('@') != std::string_view::npos) return false;
  const std::size_t scheme_length = address->scheme.size() + 3;
  return origin.size() == scheme_length + address->authority.size() &&
         same_ignoring_case(origin.substr(0, address->scheme.size()), address->scheme) &&
         origin.substr(address->scheme.size(), 3) == "://" &&
         same_ignoring_case(origin.substr(scheme_length), address->authority);
}

}  // namespace vantrel::shell
