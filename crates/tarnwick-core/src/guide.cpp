#include <tarnwick_core/guide.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::guide {

namespace {
constexpr std::array<std::string_view, 1> FIELDS = {"stage"};
constexpr json::StructSpec SPEC{"GuideState", FIELDS, 1, 1};
}  // namespace

auto stage_name(Stage s) -> std::string_view { return STAGE_NAMES[std::size_t(s)]; }

void write_stage(json::Writer& w, Stage s) { json::write_enum(w, STAGE_NAMES, s); }
auto read_stage(json::Reader& r) -> Stage { return json::read_enum<Stage>(r, STAGE_NAMES, "enum Stage"); }

void write_guide_state(json::Writer& w, const GuideState& g) {
  w.begin_object();
  w.key("stage");
  write_stage(w, g.stage);
  w.end_object();
}

auto read_guide_state(json::Reader& r) -> GuideState {
  GuideState g;
  json::read_struct(r, SPEC, [&](std::size_t) { g.stage = read_stage(r); });
  return g;
}

}  // namespace tarnwick_core::guide
