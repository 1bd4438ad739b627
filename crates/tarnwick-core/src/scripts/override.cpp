#include <tarnwick_core/scripts/override.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::scripts {

namespace {
constexpr std::array<std::string_view, 3> FIELDS = {"setup", "teardown", "run"};
constexpr json::StructSpec SPEC{"ScriptsOverride", FIELDS, 0, 0};

void write_list(json::Writer& w, const std::optional<std::vector<std::string>>& list) {
  if (list) w.strings(*list); else w.null();
}
}  // namespace

void write_scripts_override(json::Writer& w, const ScriptsOverride& s) {
  w.begin_object();
  w.key("setup");
  write_list(w, s.setup);
  w.key("teardown");
  write_list(w, s.teardown);
  w.key("run");
  write_list(w, s.run);
  w.end_object();
}

auto read_scripts_override(json::Reader& r) -> ScriptsOverride {
  ScriptsOverride s;
  std::optional<std::vector<std::string>>* fields[] = {&s.setup, &s.teardown, &s.run};
  json::read_struct(r, SPEC, [&](std::size_t i) {
    if (r.take_null()) fields[i]->reset();
    else *fields[i] = json::read_strings(r);
  });
  return s;
}

}  // namespace tarnwick_core::scripts
