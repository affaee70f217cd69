#include "link_permit.h"

#include <utility>

namespace vantrel::shell {

void LinkPermit::grant_any() {
  grant_ = Grant::any;
  link_.clear();
}

void LinkPermit::grant_link(std::string uri) {
  grant_ = Grant::one_link;
  link_ = std::move(uri);
}

bool LinkPermit::take(std::string_view uri) {
  if (grant_ == Grant::none || (grant_ == Grant::one_link && uri != link_)) return false;
  grant_ = Grant::none;
  link_.clear();
  return true;
}

}  // namespace vantrel::shell
