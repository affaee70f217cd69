#pragma once
// The data set under data/, compiled into the program so that it runs from
// anywhere without finding its files.
#include <string_view>

namespace vantrel::sample {

// The text of data/<name>, or an empty view for a name that is not there.
std::string_view sample_data_file(std::string_view name);

}  // namespace vantrel::sample
