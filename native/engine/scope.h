#pragma once
#include <string_view>

namespace vantrel {

// Which agents a query covers: this machine, or this machine and its peers.
enum class Scope { local = 0, federated = 1 };

// "local" / "federated", as the messages name them.
std::string_view scope_name(Scope scope);

}  // namespace vantrel
