/*
 * Maps the window's interface state to and from a JSON record and works out the divider position
 * in force. One field table drives both directions: write_ui_state and read_ui_state hand it to
 * the generic record code, so a member missing from it is neither saved nor restored.
 */
#include <tarnwick_core/store/ui_state.hpp>

#include <algorithm>
#include <cmath>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using ui_state::UiState;

template <>
struct record<UiState> {
  static constexpr std::string_view name = "UiState";
  // Unknown names of the enumerations read as their defaults; other JSON kinds fail.
  static constexpr auto fields = std::tuple{
      field{"sidebar_visible", member<&UiState::sidebar_visible>, Need::Defaulted},
      field{"metrics_visible", member<&UiState::metrics_visible>, Need::Defaulted},
      field{"main_mode", member<&UiState::main_mode>, Need::Defaulted,
            Enum<ui_state::MainMode>{ui_state::MAIN_MODE_NAMES, "enum MainMode", ui_state::MainMode::Single}},
      field{"window_position", member<&UiState::window_position>, Need::Defaulted},
      field{"left_tab", member<&UiState::left_tab>, Need::Defaulted,
            Enum<ui_state::LeftTab>{ui_state::LEFT_TAB_NAMES, "enum LeftTab", ui_state::LeftTab::Sessions}},
      field{"right_tab", member<&UiState::right_tab>, Need::Defaulted,
            Enum<ui_state::RightTab>{ui_state::RIGHT_TAB_NAMES, "enum RightTab", ui_state::RightTab::Panel}},
      field{"doc_ratio", member<&UiState::doc_ratio>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::ui_state {

auto UiState::effective_doc_ratio() const -> float {
  // NaN needs its own test because each comparison with it is false, so std::clamp would hand it
  // back unchanged.
  if (!doc_ratio || std::isnan(*doc_ratio)) return 0.5f;
  // A stored 0.95 gives 0.8 and 0.05 gives 0.2; doc_ratio itself keeps the stored value.
  return std::clamp(*doc_ratio, 0.2f, 0.8f);
}

void write_ui_state(json::Writer& w, const UiState& u) { json::write_record(w, u); }
auto read_ui_state(json::Reader& r) -> UiState { return json::read_record<UiState>(r); }

}  // namespace tarnwick_core::ui_state
