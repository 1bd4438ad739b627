/*
 * Converts the guided mode's state to and from JSON. The record below routes the stage field
 * through read_stage and write_stage, which use the words of STAGE_NAMES.
 */
#include <tarnwick_core/project/guide.hpp>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using guide::GuideState;

template <>
struct record<GuideState> {
  static constexpr std::string_view name = "GuideState";
  static constexpr auto fields = std::tuple{
      field{"stage", member<&GuideState::stage>, Need::Required, via<guide::read_stage, guide::write_stage>},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::guide {

// The enum value is the index, so Deploy (3) gives "deploy"; both lists must keep the same order.
auto stage_name(Stage s) -> std::string_view { return STAGE_NAMES[std::size_t(s)]; }

void write_stage(json::Writer& w, Stage s) { json::write_enum(w, STAGE_NAMES, s); }
auto read_stage(json::Reader& r) -> Stage { return json::read_enum<Stage>(r, STAGE_NAMES, "enum Stage"); }

void write_guide_state(json::Writer& w, const GuideState& g) { json::write_record(w, g); }
auto read_guide_state(json::Reader& r) -> GuideState { return json::read_record<GuideState>(r); }

}  // namespace tarnwick_core::guide
