#pragma once
// The Settings dialog: a working copy of the settings (the form), its ten
// pages, the conversion of the form back into a settings record with the
// first problem that stops it, and the events the dialog hands its host.
// Nothing reaches the stored settings before Save, except the language and
// the theme, which the user sees at once.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/window/replay.hpp>
#include <tarnwick_app/settings/custom_agents_section.hpp>
#include <tarnwick_app/settings/fly_section.hpp>
#include <tarnwick_app/settings/plugins_section.hpp>
#include <tarnwick_app/settings/provider_section.hpp>
#include <tarnwick_app/voice/settings_section.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/notch_link/notch_link.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::settings_dialog {

namespace st = tarnwick_core::settings;
using tarnwick_core::lang::Lang;
using tarnwick_core::model::Agent;

/// The pages; the value is the page's number, the menu shows `MENU` order.
enum class SettingsPage : std::uint8_t {
  General = 0, Agents = 1, Cloud = 2, Terminal = 3, Files = 4, Notifications = 5, Voice = 6, Providers = 7,
  Plugins = 8, Notch = 9,
};
inline constexpr std::array<SettingsPage, 10> MENU = {
    SettingsPage::General,  SettingsPage::Agents, SettingsPage::Providers,     SettingsPage::Plugins,
    SettingsPage::Cloud,    SettingsPage::Terminal, SettingsPage::Files,       SettingsPage::Notifications,
    SettingsPage::Voice,    SettingsPage::Notch,
};
/// The page's menu label in the interface language.
std::string page_label(SettingsPage page);

/// One editable machine; `port` and `key` as typed.
struct HostRow {
  std::string id, name, host, user, port, key;
  static HostRow from_host(const st::CloudHost& host);
  /// `from_host(host) == *this`, without building the row.
  bool shows(const st::CloudHost& host) const;
  bool operator==(const HostRow&) const = default;
};

/// One line of the context-windows table, as typed.
struct WindowRow {
  std::string model, tokens;
  bool operator==(const WindowRow&) const = default;
};

/// The sign-in state of one machine: checking, or done with the signed-in
/// flag or a failure text.
struct LoginCheck {
  bool checking = false;
  std::variant<bool, std::string> result = false;
  bool operator==(const LoginCheck&) const = default;
};

/// The values being edited. Texts hold what was typed; choices hold the
/// settings' own optional values.
struct SettingsForm {
  std::string font_size;
  std::uint16_t zoom = 100;
  std::optional<bool> show_tmux_status;
  std::optional<bool> file_explorer;
  std::optional<bool> notifications, notification_sound;
  std::optional<bool> voice_enabled, voice_auto_send, voice_auto_read;
  std::optional<st::VoiceReadMode> voice_read_mode;
  std::optional<st::VoiceEngine> voice_engine;
  std::optional<std::string> voice_locale, voice_id, voice_model, voice_mac_voice;
  std::string auto_read_limit;
  std::optional<Lang> language;
  std::optional<st::UiTheme> ui_theme;
  std::optional<Agent> default_agent;
  std::optional<bool> default_worktree;
  std::vector<WindowRow> windows;
  std::optional<bool> debate_auto;
  std::vector<Agent> debate_reviewers;
  std::optional<bool> turn_status, telemetry, knowledge_base, writing_rule;
  std::vector<st::CustomAgent> custom_agents;
  provider_section::ProviderForm providers;
  std::vector<HostRow> hosts;
  std::optional<bool> notch;
  st::NotchSettings notch_settings;
  std::optional<tarnwick_core::office::World> office_world;
  bool operator==(const SettingsForm&) const = default;
};

/// The form of stored settings: zoom clamped to 50…200, numbers as decimal
/// text, the notch volume capped at 100 and its delays raised to 1.
SettingsForm form_of(const st::Settings& settings);

/// Why the form does not convert, in checking order.
struct SettingsProblem {
  enum class Kind : std::uint8_t {
    FontSizeNotNumber, FontSizeRange, WindowModelMissing, WindowTokensNotNumber, WindowTokensZero,
    WindowModelRepeated, MachineNameMissing, MachineRepeated, MachineHost, MachineUser, MachinePort,
    MachineKeyMissing, MachinePublicKey, MachineKeyPath, SessionOnRemovedMachine, SessionOnChangedMachine,
    AutoReadLimitMissing, AutoReadLimitInvalid, DebateNoReviewer, TooManyReviewers, NotReviewer,
    ReviewerTwice, Other,
  };
  Kind kind = Kind::Other;
  std::size_t row = 0;   ///< row problems: counted from 1; TooManyReviewers: the count
  std::string name;      ///< a machine, model or session name; the provider check's message
  Agent agent = Agent::ClaudeCode;  ///< the reviewer problems
  bool operator==(const SettingsProblem&) const = default;
  /// The message in the interface language.
  std::string text() const;
  /// The page that holds the problem.
  SettingsPage page() const;
};

/// The reviewer-capable agents, in the order the boxes show them.
inline constexpr std::array<Agent, 5> REVIEWERS = {Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::Grok,
                                                   Agent::Antigravity};
inline constexpr std::size_t MAX_REVIEWERS = 3;
inline constexpr std::uint16_t MIN_FONT = 8, MAX_FONT = 32;

/// A whole number field: trimmed, empty is none, digits only; false in
/// `first` when the text is invalid or does not fit `max`.
std::pair<bool, std::optional<std::uint64_t>> parse_whole(std::string_view text, std::uint64_t max);
/// The context-windows rows as the settings map, or the first problem.
std::variant<std::map<std::string, std::uint64_t>, SettingsProblem> parse_windows(const std::vector<WindowRow>& rows);
/// The reading engine the auto-read limit is checked against; none: undecided.
std::variant<std::optional<std::uint32_t>, SettingsProblem> parse_auto_read_limit(const SettingsForm& form,
                                                                                 std::optional<st::VoiceEngine> engine);
/// The sign-in status text of a result (none: checking).
std::string login_text(const std::optional<std::variant<bool, std::string>>& result);

/// What the dialog knew when it opened, besides the form; the sessions on
/// the machines follow the Workspace while it is open (set_in_use).
struct Opened {
  std::vector<st::CloudHost> hosts;                         ///< cloud hosts as stored
  std::vector<std::pair<std::string, std::string>> in_use;  ///< (host id, session name)
  std::vector<st::FlyPending> fly_pending;
  bool operator==(const Opened&) const = default;
};

/// The form converted into a settings record (onboarding, app mode, the
/// OpenCode model and the plug-in approvals left at their defaults: the
/// host takes them from the stored record), or the first problem. `home`
/// is the value of HOME.
std::variant<st::Settings, SettingsProblem> convert(const SettingsForm& form, const Opened& opened,
                                                    const std::optional<std::string>& home);

/// The notch program's last report about its hooks.
using HooksStatus = std::optional<std::pair<bool, std::optional<std::string>>>;

/// One open Settings dialog; everything it holds is its own.
struct SettingsDialog {
  SettingsForm form;
  SettingsPage page = SettingsPage::General;
  std::optional<Lang> language_at_open;
  Opened opened;
  std::optional<std::string> message;  ///< a host job's failure, under the pages
  std::map<std::string, LoginCheck> login_checks;
  std::uint64_t in_use_at = 0;  ///< the store generation `opened.in_use` was last taken at
  std::unique_ptr<custom_agents_section::CustomAgentsSection> custom_agents_section =
      std::make_unique<custom_agents_section::CustomAgentsSection>();
  std::unique_ptr<provider_section::ProviderSection> provider_section =
      std::make_unique<provider_section::ProviderSection>();
  /// The Plugins page; the Workspace fills its approvals and runs its search.
  std::unique_ptr<plugins_section::PluginsSection> plugins_section = std::make_unique<plugins_section::PluginsSection>();
  /// The Cloud page's Fly.io account, fresh at each opening; the host copies the jobs' state into it.
  std::unique_ptr<fly_section::FlySection> fly_section = std::make_unique<fly_section::FlySection>();
  HooksStatus hooks_status;
  /// The Voice page; the Workspace makes it when the dialog opens.
  std::unique_ptr<voice::settings_section::VoiceSection> voice_section;
  /// The last conversion and what it was made from: the form is converted
  /// again (key files looked up again) only when it or `opened` changed.
  struct Converted {
    SettingsForm form;
    Opened opened;
    std::variant<st::Settings, SettingsProblem> result;
  };
  std::optional<Converted> converted;
  /// Whether the form had changed since that conversion when it was last
  /// converted (at the start of `show`): an edit since the last frame.
  bool edited = false;
  /// The Cloud page draws only the machine rows in view; the others take the
  /// height a drawn row of their shape had (no login row, the login row, and
  /// it with its status line) at the same font size.
  struct HostRows {
    float font_size = 0;
    std::array<float, 3> height{};  ///< by shape; 0 until one was drawn
    std::string live;               ///< the row that held the focus last frame: it and its neighbours are drawn
    std::size_t drawn = 0;          ///< rows drawn in the last frame
  };
  HostRows host_rows;
  /// The dialog as last drawn: a frame that brings no input and nothing new
  /// from outside puts it back (see `run_settings`).
  platform::window::replay::Replay drawn;
  /// The General page draws only its blocks and context-window rows in view;
  /// one out of view takes the height it had when last drawn. The heights
  /// are measured again when the font size, the page's width, the language
  /// or whether there are rows at all changes.
  struct GeneralBlocks {
    std::array<float, 4> key{};      ///< font size, width, Spanish, no rows
    std::array<float, 8> height{};   ///< by block; 0 until drawn
    float row = 0;                   ///< a context-window row; 0 until one was drawn
    std::optional<std::size_t> live;  ///< the row that held the focus last frame: it and its neighbours are drawn
    std::size_t drawn = 0;           ///< blocks and rows drawn in the last frame
  };
  GeneralBlocks general_blocks;
  std::optional<SettingsPage> shown_page;  ///< the page drawn last frame, for the slide-in
  float slide = 1;                         ///< the slide-in's progress, 0…1
  float slide_from = -1;                   ///< -1: from above (a page lower in the menu), 1: from below
};

/// A new dialog on `page` over stored settings and the sessions that run on
/// a stored cloud host.
SettingsDialog open(const st::Settings& settings, std::vector<std::pair<std::string, std::string>> in_use,
                    SettingsPage page);
/// The sessions that run on a cloud host now, of those the dialog opened
/// with; true when that changed what it shows.
bool set_in_use(SettingsDialog& d, std::vector<std::pair<std::string, std::string>> in_use);

/// The conversion of the dialog's form, made again only when the form or
/// what the dialog opened with changed since the last call.
const std::variant<st::Settings, SettingsProblem>& converted(SettingsDialog& dialog);

/// What the dialog hands its host, at most one per frame.
struct SettingsEvent {
  enum class Kind { Cancel, Save, SignIn, CheckLogin, Hooks, Fly, PemmaSettings };
  Kind kind = Kind::Cancel;
  std::shared_ptr<st::Settings> settings;  ///< Save
  std::string host_id;                     ///< SignIn, CheckLogin
  tarnwick_core::notch_link::HooksAction hooks = tarnwick_core::notch_link::HooksAction::Install;
  std::optional<fly_section::FlyAction> fly;  ///< Fly
  std::string section;                        ///< PemmaSettings: the section Pemma's window opens on
};

/// Draws one frame of the dialog's body (inside the host's modal) and
/// returns its event; `close` is the host's close request (Escape or the
/// backdrop), which is Cancel when nothing else happened. Cancel puts the
/// language of the opening back. `sessions` are counted by the Agents page.
std::optional<SettingsEvent> show(SettingsDialog& dialog, bool close,
                                  const std::vector<tarnwick_core::model::Session>& sessions);

// The widgets, for the pages and their tests.

/// A row of equal buttons over (value, label); true on a click.
template <typename T>
bool segmented_clicked(const std::vector<std::pair<T, std::string>>& options, T& value);
/// The zoom's "−", label, "+" and "100%" row.
void zoom_field(std::uint16_t& zoom);
/// The reviewer check boxes over the form's list.
void reviewer_boxes(std::vector<Agent>& reviewers);
/// The interface language combo; applies a new choice at once. True when it changed.
bool language_selector(std::optional<Lang>& language);

}  // namespace tarnwick::settings_dialog
