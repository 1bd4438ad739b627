#pragma once
// The user's whole configuration of the desktop program, stored under
// "settings" in state.json, with its nested records (custom agents, cloud
// hosts, Fly.io machines, notch settings).

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/office/office_look.hpp>
#include <tarnwick_core/settings/onboarding.hpp>
#include <tarnwick_core/provider/settings.hpp>

namespace tarnwick_core::settings {

/// Why the saved default reviewers cannot be used.
struct ReviewerListProblem {
  enum class Kind : std::uint8_t {
    TooMany,      ///< more than 3 entries; `count` holds how many
    NotReviewer,  ///< `agent` is outside Claude Code, Codex, Cursor, Grok and Antigravity
    Twice,        ///< `agent` repeats an earlier entry
  };
  Kind kind = Kind::TooMany;
  std::size_t count = 0;
  model::Agent agent = model::Agent::ClaudeCode;
  bool operator==(const ReviewerListProblem&) const = default;
};

enum class VoiceReadMode : std::uint8_t { Full, Summary };
enum class VoiceEngine : std::uint8_t { Mac, Elevenlabs };
enum class AppMode : std::uint8_t { Vibecoding, Development };
/// Interface theme: Mono = 0, Glass = 1, Solar = 2.
enum class UiTheme : std::uint8_t { Mono = 0, Glass = 1, Solar = 2 };
enum class DictationKey : std::uint8_t { RightCommand, RightControl, Fn, RightOption };
enum class AlertsTo : std::uint8_t { Macos, Both, Notch };

inline constexpr std::array<std::string_view, 2> VOICE_READ_MODE_NAMES = {"full", "summary"};
inline constexpr std::array<std::string_view, 2> VOICE_ENGINE_NAMES = {"mac", "elevenlabs"};
inline constexpr std::array<std::string_view, 2> APP_MODE_NAMES = {"vibecoding", "development"};
inline constexpr std::array<std::string_view, 3> UI_THEME_NAMES = {"mono", "glass", "solar"};
inline constexpr std::array<std::string_view, 4> DICTATION_KEY_NAMES = {"right_command", "right_control", "fn",
                                                                        "right_option"};
inline constexpr std::array<std::string_view, 3> ALERTS_TO_NAMES = {"macos", "both", "notch"};

/// A user-defined agent command line.
struct CustomAgent {
  std::string id;
  std::string name;
  std::string command;
  std::optional<std::string> prompt_flag;  ///< e.g. "-p"; none: no rules passed
  office::Look look;
  bool operator==(const CustomAgent&) const = default;
};

/// The Fly.io machine behind a cloud host.
struct FlyMachine {
  std::string app;
  std::string machine_id;
  std::string volume_id;
  std::string region;
  bool operator==(const FlyMachine&) const = default;
};

/// A Fly.io machine whose creation has started.
struct FlyPending {
  std::string app;
  std::string region;
  std::string started_at;
  bool operator==(const FlyPending&) const = default;
};

/// A Linux machine reached with ssh.
struct CloudHost {
  std::string id;
  std::string name;
  std::string ssh_host;
  std::string ssh_user;
  std::uint16_t ssh_port = 22;
  std::optional<std::string> identity_file;  ///< path of the key file, never the key
  std::optional<FlyMachine> fly;
  bool operator==(const CloudHost&) const = default;
};

/// Behaviour of the notch companion program.
struct NotchSettings {
  bool sound = true;
  std::uint8_t volume_percent = 60;
  bool open_on_hover = false;
  std::uint32_t close_after_s = 15;
  std::uint32_t hide_after_min = 3;
  std::string display = "notch";
  std::string placement = "notch";
  bool alerts = false;
  bool dictation_key_enabled = false;
  DictationKey dictation_key = DictationKey::RightOption;
  AlertsTo alerts_to = AlertsTo::Notch;
  bool operator==(const NotchSettings&) const = default;
};

/// The settings record; members in written order. Defaults are a fresh installation.
struct Settings {
  std::optional<model::Agent> default_agent;
  std::optional<bool> default_worktree;
  std::optional<std::uint16_t> terminal_font_size;  ///< null: 13 points
  std::optional<bool> show_tmux_status = false;
  std::optional<bool> file_explorer;
  std::uint16_t zoom_percent = 100;
  std::map<std::string, std::uint64_t> context_windows;
  std::optional<bool> notifications;
  std::optional<bool> notification_sound;
  std::optional<bool> voice_enabled;
  std::optional<std::string> voice_locale;
  std::optional<bool> voice_auto_send;
  std::optional<std::string> voice_id;
  std::optional<std::string> voice_model;
  std::optional<bool> voice_auto_read;
  std::optional<std::uint32_t> voice_auto_read_limit;
  std::optional<VoiceReadMode> voice_read_mode;
  std::optional<VoiceEngine> voice_engine;
  std::optional<std::string> voice_mac_voice;
  std::vector<CloudHost> cloud_hosts;
  std::vector<FlyPending> fly_pending;
  std::optional<bool> telemetry;
  std::optional<bool> turn_status;
  std::optional<office::World> office_world;
  onboarding::OnboardingState onboarding;
  std::optional<AppMode> app_mode;
  std::optional<lang::Lang> language;
  std::optional<bool> debate_auto;
  std::vector<model::Agent> debate_reviewers = {model::Agent::ClaudeCode, model::Agent::Codex,
                                                model::Agent::Antigravity};
  std::optional<bool> knowledge_base;
  std::optional<bool> writing_rule;
  std::optional<std::string> kb_opencode_model;
  std::optional<UiTheme> ui_theme;
  std::optional<bool> notch;
  NotchSettings notch_settings;
  std::vector<CustomAgent> custom_agents;
  provider::ProviderSettings providers;
  std::map<std::string, std::string> plugins_trust;  ///< plug-in name -> approved folder hash

  /// The settings of a fresh installation.
  static auto default_settings() -> Settings { return Settings{}; }
  /// Zoom factor in force: clamp(zoom_percent, 50, 200) / 100.
  auto zoom_factor() const -> float;
  /// Terminal font size in force: the stored size, else 13.
  auto font_size() const -> std::uint16_t { return terminal_font_size.value_or(13); }
  /// Theme in force: the stored one, else Solar.
  auto theme() const -> UiTheme { return ui_theme.value_or(UiTheme::Solar); }
  /// The saved default reviewers when usable (at most 3, each one of the five
  /// reviewer agents, none twice; an empty list is usable), else the first reason.
  auto checked_debate_reviewers() const -> std::expected<std::vector<model::Agent>, ReviewerListProblem>;
  bool operator==(const Settings&) const = default;
};

/// Problems of a custom agent, in checking order.
enum class CustomAgentProblem : std::uint8_t { Name, Command, PromptFlag };
/// Longest custom agent name, in characters.
inline constexpr std::size_t MAX_AGENT_NAME = 40;
/// The first problem found (name, command, prompt flag), or none.
auto validate_custom_agent(const CustomAgent& agent) -> std::optional<CustomAgentProblem>;
/// The problem's text in the interface language.
auto problem_text(CustomAgentProblem p) -> std::string;

void write_settings(json::Writer& w, const Settings& s);
auto read_settings(json::Reader& r) -> Settings;
void write_custom_agent(json::Writer& w, const CustomAgent& a);
auto read_custom_agent(json::Reader& r) -> CustomAgent;
void write_cloud_host(json::Writer& w, const CloudHost& h);
auto read_cloud_host(json::Reader& r) -> CloudHost;
void write_notch_settings(json::Writer& w, const NotchSettings& n);
auto read_notch_settings(json::Reader& r) -> NotchSettings;
void write_ui_theme(json::Writer& w, UiTheme t);
auto read_ui_theme(json::Reader& r) -> UiTheme;
/// The reader engine or read mode: null, and a name outside the two
/// accepted ones (with one WARN line in the log), read as unset, so one bad
/// value never makes the whole state file unreadable; a value that is
/// neither a string nor null is a type error.
auto read_voice_engine(json::Reader& r) -> std::optional<VoiceEngine>;
void write_voice_engine(json::Writer& w, const std::optional<VoiceEngine>& e);
auto read_voice_read_mode(json::Reader& r) -> std::optional<VoiceReadMode>;
void write_voice_read_mode(json::Writer& w, const std::optional<VoiceReadMode>& m);

}  // namespace tarnwick_core::settings
