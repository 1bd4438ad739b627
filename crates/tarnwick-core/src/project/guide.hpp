#pragma once
// The guided mode that leads a session started from the guided new project
// through its steps.

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::guide {

/// The steps, in order.
enum class Stage : std::uint8_t { Idea, Build, Preview, Deploy, Domain, Mobile };
inline constexpr std::array<std::string_view, 6> STAGE_NAMES = {"idea", "build", "preview", "deploy", "domain", "mobile"};
auto stage_name(Stage s) -> std::string_view;

/// The step a session is at.
struct GuideState {
  Stage stage = Stage::Idea;
  bool operator==(const GuideState&) const = default;
};

void write_stage(json::Writer& w, Stage s);
auto read_stage(json::Reader& r) -> Stage;
/// {"stage": ...}; "stage" is required.
void write_guide_state(json::Writer& w, const GuideState& g);
auto read_guide_state(json::Reader& r) -> GuideState;

}  // namespace tarnwick_core::guide
