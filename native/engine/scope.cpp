/*
 * Maps a Scope to its name; anything but federated gives "local".
 */
#include "scope.h"

namespace vantrel {

std::string_view scope_name(Scope scope) {
  return scope == Scope::federated ? "federated" : "local";
}

}  // namespace vantrel
