/*
 * Maps the settings structures to and from JSON and checks values that need more than the right
 * type. The record specialisations tie JSON keys to members, and the read and write functions
 * further down hand whole structures to the json templates that use those tables. Two optional
 * voice enumerations have readers of their own, which turn an unknown name into an unset value and
 * a warning. The checks on debate reviewers and custom agents are separate functions that the
 * reading code here does not call, so a loaded value has not been through them.
 */
#include <tarnwick_core/settings/settings.hpp>
#include <tarnwick_core/debate_pick/debate_pick.hpp>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include <platform/utf8.hpp>
#include <tarnwick_core/store/applog.hpp>

#include <tarnwick_core/json/json_record.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::json {

using settings::CloudHost;
using settings::CustomAgent;
using settings::FlyMachine;
using settings::FlyPending;
using settings::NotchSettings;
using settings::Settings;

// The key strings are the names in stored JSON and do not depend on the member names: a member can
// be renamed freely, while a changed key no longer matches data already written.
template <>
struct record<CustomAgent> {
  static constexpr std::string_view name = "CustomAgent";
  // prompt_flag is the one key not marked Required, in line with validate_custom_agent, which
  // accepts an agent without a flag.
  static constexpr auto fields = std::tuple{
      field{"id", member<&CustomAgent::id>, Need::Required},
      field{"name", member<&CustomAgent::name>, Need::Required},
      field{"command", member<&CustomAgent::command>, Need::Required},
      field{"prompt_flag", member<&CustomAgent::prompt_flag>, Need::Optional},
      field{"look", member<&CustomAgent::look>, Need::Required, via<office::read_look, office::write_look>},
  };
};

template <>
struct record<FlyMachine> {
  static constexpr std::string_view name = "FlyMachine";
  static constexpr auto fields = std::tuple{
      field{"app", member<&FlyMachine::app>, Need::Required},
      field{"machine_id", member<&FlyMachine::machine_id>, Need::Required},
      field{"volume_id", member<&FlyMachine::volume_id>, Need::Required},
      field{"region", member<&FlyMachine::region>, Need::Required},
  };
};

template <>
struct record<FlyPending> {
  static constexpr std::string_view name = "FlyPending";
  static constexpr auto fields = std::tuple{
      field{"app", member<&FlyPending::app>, Need::Required},
      field{"region", member<&FlyPending::region>, Need::Required},
      field{"started_at", member<&FlyPending::started_at>, Need::Required},
  };
};

template <>
struct record<CloudHost> {
  static constexpr std::string_view name = "CloudHost";
  // Hosts already stored lack any key added later, which matters when choosing the Need of a new
  // field. Only identity_file and fly are Optional at present.
  static constexpr auto fields = std::tuple{
      field{"id", member<&CloudHost::id>, Need::Required},
      field{"name", member<&CloudHost::name>, Need::Required},
      field{"ssh_host", member<&CloudHost::ssh_host>, Need::Required},
      field{"ssh_user", member<&CloudHost::ssh_user>, Need::Required},
      field{"ssh_port", member<&CloudHost::ssh_port>, Need::Required},
      field{"identity_file", member<&CloudHost::identity_file>, Need::Optional},
      field{"fly", member<&CloudHost::fly>, Need::Optional},
  };
};

template <>
struct record<NotchSettings> {
  static constexpr std::string_view name = "NotchSettings";
  // Every key is Defaulted here, unlike in the agent and host tables, where most keys are
  // Required.
  static constexpr auto fields = std::tuple{
      field{"sound", member<&NotchSettings::sound>, Need::Defaulted},
      field{"volume_percent", member<&NotchSettings::volume_percent>, Need::Defaulted},
      field{"open_on_hover", member<&NotchSettings::open_on_hover>, Need::Defaulted},
      field{"close_after_s", member<&NotchSettings::close_after_s>, Need::Defaulted},
      field{"hide_after_min", member<&NotchSettings::hide_after_min>, Need::Defaulted},
      field{"display", member<&NotchSettings::display>, Need::Defaulted},
      field{"placement", member<&NotchSettings::placement>, Need::Defaulted},
      field{"alerts", member<&NotchSettings::alerts>, Need::Defaulted},
      field{"dictation_key_enabled", member<&NotchSettings::dictation_key_enabled>, Need::Defaulted},
      field{"dictation_key", member<&NotchSettings::dictation_key>, Need::Defaulted,
            Enum<settings::DictationKey>{settings::DICTATION_KEY_NAMES, "enum DictationKey"}},
      field{"alerts_to", member<&NotchSettings::alerts_to>, Need::Defaulted,
            Enum<settings::AlertsTo>{settings::ALERTS_TO_NAMES, "enum AlertsTo"}},
  };
};

template <>
struct record<Settings> {
  static constexpr std::string_view name = "Settings";
  // One read and write pair serves both default_agent and the vector debate_reviewers, so an agent
  // is spelt the same way in both.
  static constexpr auto AGENT = via<model::read_agent, model::write_agent>;
  // voice_read_mode and voice_engine use the pairs defined below because null and unknown names
  // have to come back as unset. app_mode and language have no such fallback in this code.
  static constexpr auto fields = std::tuple{
      field{"default_agent", member<&Settings::default_agent>, Need::Defaulted, AGENT},
      field{"default_worktree", member<&Settings::default_worktree>, Need::Defaulted},
      field{"terminal_font_size", member<&Settings::terminal_font_size>, Need::Defaulted},
      field{"show_tmux_status", member<&Settings::show_tmux_status>, Need::Defaulted},
      field{"file_explorer", member<&Settings::file_explorer>, Need::Defaulted},
      field{"zoom_percent", member<&Settings::zoom_percent>, Need::Defaulted},
      field{"context_windows", member<&Settings::context_windows>, Need::Defaulted},
      field{"notifications", member<&Settings::notifications>, Need::Defaulted},
      field{"notification_sound", member<&Settings::notification_sound>, Need::Defaulted},
      field{"voice_enabled", member<&Settings::voice_enabled>, Need::Defaulted},
      field{"voice_locale", member<&Settings::voice_locale>, Need::Defaulted},
      field{"voice_auto_send", member<&Settings::voice_auto_send>, Need::Defaulted},
      field{"voice_id", member<&Settings::voice_id>, Need::Defaulted},
      field{"voice_model", member<&Settings::voice_model>, Need::Defaulted},
      field{"voice_auto_read", member<&Settings::voice_auto_read>, Need::Defaulted},
      field{"voice_auto_read_limit", member<&Settings::voice_auto_read_limit>, Need::Defaulted},
      field{"voice_read_mode", member<&Settings::voice_read_mode>, Need::Defaulted,
            via<settings::read_voice_read_mode, settings::write_voice_read_mode>},
      field{"voice_engine", member<&Settings::voice_engine>, Need::Defaulted,
            via<settings::read_voice_engine, settings::write_voice_engine>},
      field{"voice_mac_voice", member<&Settings::voice_mac_voice>, Need::Defaulted},
      field{"cloud_hosts", member<&Settings::cloud_hosts>, Need::Defaulted},
      field{"fly_pending", member<&Settings::fly_pending>, Need::Defaulted},
      field{"telemetry", member<&Settings::telemetry>, Need::Defaulted},
      field{"turn_status", member<&Settings::turn_status>, Need::Defaulted},
      field{"office_world", member<&Settings::office_world>, Need::Defaulted,
            via<office::read_world, office::write_world>},
      field{"onboarding", member<&Settings::onboarding>, Need::Defaulted,
            via<onboarding::read_onboarding, onboarding::write_onboarding>},
      field{"app_mode", member<&Settings::app_mode>, Need::Defaulted,
            Enum<settings::AppMode>{settings::APP_MODE_NAMES, "enum AppMode"}},
      field{"language", member<&Settings::language>, Need::Defaulted, via<lang::read_lang, lang::write_lang>},
      field{"debate_auto", member<&Settings::debate_auto>, Need::Defaulted},
      field{"debate_reviewers", member<&Settings::debate_reviewers>, Need::Defaulted, AGENT},
      field{"knowledge_base", member<&Settings::knowledge_base>, Need::Defaulted},
      field{"writing_rule", member<&Settings::writing_rule>, Need::Defaulted},
      field{"kb_opencode_model", member<&Settings::kb_opencode_model>, Need::Defaulted},
      field{"ui_theme", member<&Settings::ui_theme>, Need::Defaulted,
            via<settings::read_ui_theme, settings::write_ui_theme>},
      field{"notch", member<&Settings::notch>, Need::Defaulted},
      field{"notch_settings", member<&Settings::notch_settings>, Need::Defaulted},
      field{"custom_agents", member<&Settings::custom_agents>, Need::Defaulted},
      field{"providers", member<&Settings::providers>, Need::Defaulted,
            via<provider::read_provider_settings, provider::write_provider_settings>},
      field{"plugins_trust", member<&Settings::plugins_trust>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::settings {

namespace {

using json::Reader;
using json::Writer;

// Counts Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters: "ñ"
  // is C3 B1, and only C3 adds to n.
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Decodes the code points of UTF-8 text (invalid bytes read as U+FFFD).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // The leading bits give the sequence length: 110 means 2, 1110 means 3, 11110 means 4. A byte
    // that cannot start a sequence gets 0, and the size test keeps a sequence cut off at the end
    // from being read past s. Both cases give one U+FFFD and advance a single byte.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + std::size_t(len) > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask strips the length bits from the first byte, and each later byte adds six bits. For
    // "ñ", C3 & 1F is 3, and 3 << 6 | 31 (hex) gives U+00F1.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

// Takes code points because 80 to 9F are controls as code points but ordinary continuation bytes
// in UTF-8: a test on bytes would refuse "À" (C3 80).
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Includes spaces outside ASCII, such as U+00A0 and U+3000, so a command made only of those counts
// as blank. The zero width space U+200B is not among them.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Explicit ranges do not depend on the C locale and accept negative char values, which
// std::isalnum does not.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Limits the value at the point of use and leaves zoom_percent as stored: 30 gives 0.5, 125 gives
// 1.25 and 250 gives 2.0.
auto Settings::zoom_factor() const -> float {
  return float(std::clamp<unsigned>(zoom_percent, 50, 200)) / 100.0f;
}

// Reports the first problem found, in a fixed order: length, then agents that cannot review, then
// repeats. On success the caller gets a copy in the stored order; an empty list passes.
auto Settings::checked_debate_reviewers() const -> std::expected<std::vector<model::Agent>, ReviewerListProblem> {
  using K = ReviewerListProblem::Kind;
  const auto& list = debate_reviewers;
  // Only TooMany carries the count; the other two kinds leave it 0 and name the agent.
  if (list.size() > debate::MAX_REVIEWERS) return std::unexpected(ReviewerListProblem{K::TooMany, list.size()});
  for (const model::Agent agent : list) {
    if (!debate_pick::is_reviewer(agent)) return std::unexpected(ReviewerListProblem{K::NotReviewer, 0, agent});
  }
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Searches only the entries before it, and find returns it when none is equal. For A, B, A the
    // third step finds the first A and reports A. The length test above keeps this nested search
    // short.
    if (std::find(list.begin(), it, *it) != it) return std::unexpected(ReviewerListProblem{K::Twice, 0, *it});
  }
  return list;
}

void write_ui_theme(Writer& w, UiTheme t) { json::write_enum(w, UI_THEME_NAMES, t); }
// An unknown theme name is left to json::read_enum, without the unset fallback that the voice
// settings have.
auto read_ui_theme(Reader& r) -> UiTheme { return json::read_enum<UiTheme>(r, UI_THEME_NAMES, "enum UiTheme"); }

namespace {

// An optional enumeration whose unknown names read as unset, with a warning.
template <class E, std::size_t N>
auto read_tolerant(Reader& r, const std::array<std::string_view, N>& names, std::string_view key,
                   std::string_view what) -> std::optional<E> {
  // null is a normal stored value: write_optional_enum writes it for an unset setting, so it gives
  // no warning.
  if (r.take_null()) return std::nullopt;
  // The tolerance covers unknown names only. A number or an object here is reported to the reader
  // as a wrong type.
  if (r.peek() != json::Kind::String) {
    r.invalid_type(what);
    return std::nullopt;
  }
  // The position in names becomes the enumerator, so the array has to follow the enumerators in
  // order from 0.
  const std::string name = r.read_string();
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return E(i);
  // The unknown name is not kept: once read as unset, the setting is written back as null. The
  // message quotes the first two names, so names needs at least two entries.
  const std::string line = fmt::format("settings: {} \"{}\" is not \"{}\" or \"{}\"; read as unset", key,
                                       platform::utf8::lossy(name), names[0], names[1]);
  // A log that cannot be written does not stop the settings from being read; the failure goes to
  // stderr and the setting still reads as unset.
  if (auto logged = applog::log(applog::Level::Warn, line); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
  return std::nullopt;
}

template <class E, std::size_t N>
void write_optional_enum(Writer& w, const std::array<std::string_view, N>& names, const std::optional<E>& e) {
  // Mirrors read_tolerant: the enumerator with value 1 writes names[1], which reads back as 1.
  if (e) w.string(names[std::size_t(*e)]);
  else w.null();
}

}  // namespace

auto read_voice_engine(Reader& r) -> std::optional<VoiceEngine> {
  // The key passed here only labels the warning; keep it equal to the key in the Settings table so
  // the log points at the right setting.
  return read_tolerant<VoiceEngine>(r, VOICE_ENGINE_NAMES, "voice_engine", "enum VoiceEngine");
}
void write_voice_engine(Writer& w, const std::optional<VoiceEngine>& e) { write_optional_enum(w, VOICE_ENGINE_NAMES, e); }
auto read_voice_read_mode(Reader& r) -> std::optional<VoiceReadMode> {
  return read_tolerant<VoiceReadMode>(r, VOICE_READ_MODE_NAMES, "voice_read_mode", "enum VoiceReadMode");
}
void write_voice_read_mode(Writer& w, const std::optional<VoiceReadMode>& m) {
  write_optional_enum(w, VOICE_READ_MODE_NAMES, m);
}

// These wrappers use the json templates after the specialisations above, as C++ requires a
// specialisation to be declared before its first use.
void write_custom_agent(Writer& w, const CustomAgent& a) { json::write_record(w, a); }
auto read_custom_agent(Reader& r) -> CustomAgent { return json::read_record<CustomAgent>(r); }
void write_cloud_host(Writer& w, const CloudHost& h) { json::write_record(w, h); }
auto read_cloud_host(Reader& r) -> CloudHost { return json::read_record<CloudHost>(r); }
void write_notch_settings(Writer& w, const NotchSettings& n) { json::write_record(w, n); }
auto read_notch_settings(Reader& r) -> NotchSettings { return json::read_record<NotchSettings>(r); }
// Writing and reading share one table, so a new setting needs its key added in one place only.
void write_settings(Writer& w, const Settings& s) { json::write_record(w, s); }
auto read_settings(Reader& r) -> Settings { return json::read_record<Settings>(r); }

// Checks name, command and flag in that order and returns the first problem; nullopt means the
// agent passes. The agent itself is not altered.
auto validate_custom_agent(const CustomAgent& agent) -> std::optional<CustomAgentProblem> {
  auto name = code_points(agent.name);
  // The length counts code points, so "Peña" is 4 although it takes 5 bytes. An empty name
  // contains no control character, hence the separate lower bound.
  std::size_t n = char_count(agent.name);
  if (n < 1 || n > MAX_AGENT_NAME || std::any_of(name.begin(), name.end(), is_control))
    return CustomAgentProblem::Name;
  auto command = code_points(agent.command);
  // all_of is true for an empty range, so the second test refuses an empty command as well as a
  // blank one.
  if (std::any_of(command.begin(), command.end(), is_control) ||
      std::all_of(command.begin(), command.end(), is_unicode_space))
    return CustomAgentProblem::Command;
  // A missing flag is accepted, whereas one that is present but empty fails below for want of a
  // hyphen.
  if (!agent.prompt_flag) return std::nullopt;
  std::string_view flag = *agent.prompt_flag;
  // The double hyphen is tested first because "--prompt" also starts with a single one; removing
  // just that would leave "-prompt", which the next test refuses.
  if (flag.starts_with("--")) flag.remove_prefix(2);
  else if (flag.starts_with("-")) flag.remove_prefix(1);
  else return CustomAgentProblem::PromptFlag;
  // "-" and "--" leave nothing, and "---p" leaves "-p", so all three are refused.
  if (flag.empty() || !ascii_alnum(flag[0])) return CustomAgentProblem::PromptFlag;
  // Hyphens are allowed after the first character: "--system-prompt" passes, while "--prompt=x"
  // and "-p x" do not.
  for (char c : flag.substr(1))
    if (!ascii_alnum(c) && c != '-') return CustomAgentProblem::PromptFlag;
  return std::nullopt;
}

// These sentences restate the rules of validate_custom_agent, so a changed rule needs both
// languages changed. The 40 is written out and has to follow MAX_AGENT_NAME.
auto problem_text(CustomAgentProblem p) -> std::string {
  switch (p) {
    case CustomAgentProblem::Name:
      return lang::spanish() ? "El nombre necesita de 1 a 40 caracteres y ningún carácter de control."
                             : "The name needs 1 to 40 characters and no control characters.";
    case CustomAgentProblem::Command:
      return std::string(platform::lang::tr("The command cannot be empty or have control characters.",
                                    "El comando no puede estar vacío ni tener caracteres de control."));
    // Leaves the switch for the return below, so a value outside the listed cases also gets a
    // text.
    case CustomAgentProblem::PromptFlag: break;
  }
  return std::string(
      platform::lang::tr("The prompt flag must look like -p or --prompt: letters, digits and hyphens.",
                 "El flag del prompt debe tener la forma -p o --prompt: letras, dígitos y guiones."));
}

}  // namespace tarnwick_core::settings
