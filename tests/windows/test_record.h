#pragma once
// The Windows test build's record: one JSON object a line, appended to
// %VANTREL_TEST_DIR%\record.jsonl and flushed at once, so the bench reads
// what the program did as it happens.
#include <string>
#include <string_view>

#include "json_quoted.h"

namespace vantrel::shell::testing {

// `json` is one complete JSON object. Any thread.
void record(const std::string& json);
// %VANTREL_TEST_DIR%, or empty when unset.
std::wstring test_dir();

}  // namespace vantrel::shell::testing
