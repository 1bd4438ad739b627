#pragma once
// The selected session's top bar: which session it is (project, title,
// status chip, agent and branch) and its quick actions. It draws from
// borrowed state and reports at most one action per frame, carried out by
// `Workspace::handle_topbar` on the selected session.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/store/ui_state.hpp>

namespace tarnwick::topbar {

struct ResumeSession {};
struct DeleteSession {};
struct ShowUpdate {};
struct ShowTerminal {};
struct ShowChanges {};
struct ShowKnowledgeBase {};
/// A built-in agent, or a custom agent by its id.
struct SwitchAgent {
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::Codex;
  std::optional<std::string> custom_id;
};
struct Dictate {};
struct ReadAloud {};
struct ToggleAppMode {};
struct RunProject {};

/// One action of the top bar, in this order.
using TopbarAction = std::variant<ResumeSession, DeleteSession, ShowUpdate, ShowTerminal, ShowChanges, ShowKnowledgeBase,
                                  SwitchAgent, Dictate, ReadAloud, ToggleAppMode, RunProject>;

/// The knowledge-base button: absent, selected, or shown unselected.
enum class KbButton : std::uint8_t { Off, Showing, Other };

/// Which main-area view shows the selected session.
struct Views {
  std::optional<std::uint64_t> changed_files;  ///< only while its diff view is open and loaded
  bool diff_open = false;
  bool plan_open = false;
  KbButton kb = KbButton::Off;
};

/// One voice button: running, and why it cannot be used (when it cannot).
struct VoiceButton {
  bool active = false;
  std::optional<std::string> reason;
};
struct VoiceButtons {
  VoiceButton dictation;
  VoiceButton read;
};

/// What the bar is drawn from; everything is borrowed for the frame.
struct TopbarInput {
  std::string_view project_name;
  const tarnwick_core::model::Session& session;
  const titles::Titles& titles;
  std::optional<app::Status> status;
  std::optional<std::string> update_version;  ///< given only while the sidebar is hidden
  Views views;
  const std::optional<std::vector<tarnwick_core::model::Agent>>& installed_agents;
  const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents;
  const std::optional<std::vector<std::string>>& available_custom;
  std::optional<VoiceButtons> voice;
  std::optional<tarnwick_core::settings::AppMode> app_mode;
  tarnwick_core::ui_state::MainMode main_mode = tarnwick_core::ui_state::MainMode::Single;
  bool has_run_script = false;
};

/// What the agent switcher offers.
struct AgentOptions {
  enum class Kind : std::uint8_t { NoSwitcher, Detecting, OnCloud, Offered };
  Kind kind = Kind::NoSwitcher;
  std::vector<tarnwick_core::model::Agent> offered;  ///< installed kinds other than the session's own
  bool operator==(const AgentOptions&) const = default;
};
AgentOptions agent_options(const tarnwick_core::model::Session& session,
                           const std::optional<std::vector<tarnwick_core::model::Agent>>& installed);

/// "claude", "codex", "terminal" … or the custom agent's name, then " · " and
/// the branch or "project root".
std::string subtitle_text(const tarnwick_core::model::Session& session,
                          const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents);

/// The chip's word and the state-mark row it shows.
struct Chip {
  std::string word;
  std::uint8_t row = 7;
  bool operator==(const Chip&) const = default;
};
/// `agent_missing`: the session's agent program was looked for and is not
/// installed; its pane, alive, shows only the line that says so, and the
/// chip says so in place of "Active".
Chip chip(std::optional<app::Status> status, bool agent_missing = false);
/// The session's agent was looked for among the installed ones and is not
/// there: a built-in kind missing from `installed`, or a custom agent missing
/// from `custom_found`. Never for a terminal or a session on a cloud machine,
/// nor before the look-up ends.
bool agent_missing(const tarnwick_core::model::Session& session,
                   const std::optional<std::vector<tarnwick_core::model::Agent>>& installed,
                   const std::optional<std::vector<std::string>>& custom_found);
/// The chip's fill: the tint at 15 % laid over the card fill.
theme::Rgba chip_fill(theme::Rgba tint, theme::Rgba card_fill);

/// The widths the status area gives the project name, the title and the
/// subtitle: the title is cut last and the subtitle goes first.
struct Shares {
  float project = 0;
  float title = 0;
  float subtitle = 0;
  bool operator==(const Shares&) const = default;
};
struct Widths {
  float project = 0, title = 0, subtitle = 0, separator = 0, chip_word = 0;
};
Shares shares(float available, const Widths& widths, float gap, float logo);

/// The width of the text on one line in the current font.
float text_width(std::string_view text);
/// Draws the text on one line cut to `max_width` with "…", the whole text as
/// its tooltip when cut (or `tooltip` when given); true when hovered.
bool truncated(std::string_view text, float max_width, theme::Rgba colour, std::string_view tooltip = {});

/// What the bar reports: the chosen action and its lower edge (screen y).
struct Shown {
  std::optional<TopbarAction> action;
  float bottom = 0;
};
/// Draws the bar in the current window at the cursor, as wide as the window;
/// `title_bar` runs right after the bar's background (the last item then),
/// which moves the window when dragged.
Shown show(const TopbarInput& input, const std::function<void()>& title_bar = {});

}  // namespace tarnwick::topbar
