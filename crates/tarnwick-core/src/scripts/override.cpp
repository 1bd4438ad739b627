/*
 * Describes the three optional script lists to the generic JSON record code, so that writing and
 * reading share one field table.
 */
#include <tarnwick_core/scripts/override.hpp>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using scripts::ScriptsOverride;

template <>
struct record<ScriptsOverride> {
  static constexpr std::string_view name = "ScriptsOverride";
  // A defaulted list stays null, which differs from a stored empty list: the empty one still
  // overrides and leaves no commands.
  static constexpr auto fields = std::tuple{
      field{"setup", member<&ScriptsOverride::setup>, Need::Defaulted},
      field{"teardown", member<&ScriptsOverride::teardown>, Need::Defaulted},
      field{"run", member<&ScriptsOverride::run>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::scripts {

void write_scripts_override(json::Writer& w, const ScriptsOverride& s) { json::write_record(w, s); }
auto read_scripts_override(json::Reader& r) -> ScriptsOverride { return json::read_record<ScriptsOverride>(r); }

}  // namespace tarnwick_core::scripts
