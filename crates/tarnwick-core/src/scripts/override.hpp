#pragma once
// A project's own repository scripts, used in place of the repository's
// scripts file; stored in the project record under "scripts".

#include <optional>
#include <string>
#include <vector>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::scripts {

/// Each list is null (not overridden) or the commands to run in order.
struct ScriptsOverride {
  std::optional<std::vector<std::string>> setup;
  std::optional<std::vector<std::string>> teardown;
  std::optional<std::vector<std::string>> run;
  bool operator==(const ScriptsOverride&) const = default;
};

/// {"setup", "teardown", "run"} in this order; absent keys read as null.
void write_scripts_override(json::Writer& w, const ScriptsOverride& s);
auto read_scripts_override(json::Reader& r) -> ScriptsOverride;

}  // namespace tarnwick_core::scripts
