/*
 * Parses the tray configuration through a table with a single field. parse_tray_config decodes
 * into a local TrayConfig and returns either that or the decoder's message, never both.
 */
#include "tray_config.h"

#include "json_decoder.h"

namespace vantrel {

template <>
const json::RecordSchema& json::schema_of<TrayConfig>() {
  static constexpr json::FieldSpec fields[] = {
      json::field<&TrayConfig::cli_path>("cli_path"),
  };
  static const json::RecordSchema schema = json::record_schema<TrayConfig>(fields);
  return schema;
}

TrayConfigParse parse_tray_config(std::string_view text) {
  TrayConfig config;
  if (auto problem = json::decode(text, config)) return {std::nullopt, std::move(*problem)};
  return {std::move(config), {}};
}

}  // namespace vantrel
