/*
 * Converts the application settings to and from JSON and checks custom agents entered by the user.
 * Reading goes through json::read_struct, which hands a field index to a callback; the index is
 * the position in that struct's name table, so table, switch and writer have to change together.
 * Nested records such as hosts, agents and notch settings have their own reader and writer, which
 * the settings functions call for each list entry or member. Optional values are written as null
 * and read back as unset. validate_custom_agent works apart from the JSON code and returns the
 * first problem found, which problem_text turns into a message.
 */
#include <tarnwick_core/settings.hpp>

#include <algorithm>

#include <tarnwick_core/json.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::settings {

namespace {

using json::Reader;
using json::StructSpec;
using json::Writer;

// The position of a name here is the case number in read_field: "zoom_percent" is entry 5 and is
// handled by case 5. Inserting a name in the middle shifts all later cases, so a new one is best
// added at the end, with the array size, a new case and a write_settings entry to match.
constexpr std::array<std::string_view, 38> FIELDS = {
    "default_agent",     "default_worktree", "terminal_font_size", "show_tmux_status",
    "file_explorer",     "zoom_percent",     "context_windows",    "notifications",
    "notification_sound", "voice_enabled",   "voice_locale",       "voice_auto_send",
    "voice_id",          "voice_model",      "voice_auto_read",    "voice_auto_read_limit",
    "voice_read_mode",   "voice_engine",     "voice_mac_voice",    "cloud_hosts",
    "fly_pending",       "telemetry",        "turn_status",        "office_world",
    "onboarding",        "app_mode",         "language",           "debate_auto",
    "debate_reviewers",  "knowledge_base",   "writing_rule",       "kb_opencode_model",
    "ui_theme",          "notch",            "notch_settings",     "custom_agents",
    "providers",         "plugins_trust"};
constexpr StructSpec SPEC{"Settings", FIELDS, 0, 0};

constexpr std::array<std::string_view, 5> AGENT_FIELDS = {"id", "name", "command", "prompt_flag", "look"};
// Bit i of the mask belongs to field i, counted from the right. The clear bit 3 falls on
// prompt_flag, the one field that read_custom_agent accepts as null.
constexpr StructSpec AGENT_SPEC{"CustomAgent", AGENT_FIELDS, 0b10111, 5};

constexpr std::array<std::string_view, 7> HOST_FIELDS = {"id",       "name",          "ssh_host", "ssh_user",
                                                         "ssh_port", "identity_file", "fly"};
// Bits 0 to 4 cover id through ssh_port; the clear bits 5 and 6 are identity_file and fly, which
// may be null.
constexpr StructSpec HOST_SPEC{"CloudHost", HOST_FIELDS, 0b11111, 7};

constexpr std::array<std::string_view, 4> FLY_FIELDS = {"app", "machine_id", "volume_id", "region"};
constexpr StructSpec FLY_SPEC{"FlyMachine", FLY_FIELDS, 0b1111, 4};

constexpr std::array<std::string_view, 3> PENDING_FIELDS = {"app", "region", "started_at"};
constexpr StructSpec PENDING_SPEC{"FlyPending", PENDING_FIELDS, 0b111, 3};

// Same order as the cases in read_notch_settings, where alerts_to, entry 10, is taken by the
// default branch.
constexpr std::array<std::string_view, 11> NOTCH_FIELDS = {
    "sound",   "volume_percent",        "open_on_hover", "close_after_s", "hide_after_min", "display",
    "placement", "alerts", "dictation_key_enabled", "dictation_key", "alerts_to"};
constexpr StructSpec NOTCH_SPEC{"NotchSettings", NOTCH_FIELDS, 0, 0};

// null means the user's choice is unset, which differs from false. write_flag keeps that
// difference, so an unset flag survives a save and a load.
auto read_flag(Reader& r) -> std::optional<bool> {
  if (r.take_null()) return std::nullopt;
  return r.read_bool();
}
void write_flag(Writer& w, const std::optional<bool>& b) {
  if (b) w.boolean(*b); else w.null();
}
auto read_text(Reader& r) -> std::optional<std::string> {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}
void write_text(Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s); else w.null();
}
// The enum's names come from the table passed in, and write_opt_enum must be given the same table
// or a saved value would not be read back as itself.
template <class E, std::size_t N>
auto read_opt_enum(Reader& r, const std::array<std::string_view, N>& names, std::string_view what)
    -> std::optional<E> {
  if (r.take_null()) return std::nullopt;
  return json::read_enum<E>(r, names, what);
}
template <class E, std::size_t N>
void write_opt_enum(Writer& w, const std::array<std::string_view, N>& names, const std::optional<E>& e) {
  if (e) json::write_enum(w, names, *e); else w.null();
}

auto read_fly_machine(Reader& r) -> FlyMachine {
  FlyMachine f;
  // Indexed by the field number from FLY_SPEC, so the pointers must stand in the order of
  // FLY_FIELDS; swapping two would silently store one text in the other's member.
  std::string* fields[] = {&f.app, &f.machine_id, &f.volume_id, &f.region};
  json::read_struct(r, FLY_SPEC, [&](std::size_t i) { *fields[i] = r.read_string(); });
  return f;
}

void write_fly_machine(Writer& w, const FlyMachine& f) {
  w.begin_object();
  w.key("app");
  w.string(f.app);
  w.key("machine_id");
  w.string(f.machine_id);
  w.key("volume_id");
  w.string(f.volume_id);
  w.key("region");
  w.string(f.region);
  w.end_object();
}

auto read_fly_pending(Reader& r) -> FlyPending {
  FlyPending f;
  // Follows the order of PENDING_FIELDS, for the same reason as in read_fly_machine.
  std::string* fields[] = {&f.app, &f.region, &f.started_at};
  json::read_struct(r, PENDING_SPEC, [&](std::size_t i) { *fields[i] = r.read_string(); });
  return f;
}

void write_fly_pending(Writer& w, const FlyPending& f) {
  w.begin_object();
  w.key("app");
  w.string(f.app);
  w.key("region");
  w.string(f.region);
  w.key("started_at");
  w.string(f.started_at);
  w.end_object();
}

// Reads the value of one top-level key into s. i is the position in FIELDS, and each case has to
// consume exactly the value that belongs to its key, since the reader continues from where the
// case stops. Members whose case does not run keep what the Settings object was created with.
void read_field(Reader& r, Settings& s, std::size_t i) {
  switch (i) {
    case 0:
      if (r.take_null()) s.default_agent.reset();
      else s.default_agent = model::read_agent(r);
      break;
    case 1: s.default_worktree = read_flag(r); break;
    case 2:
      if (r.take_null()) s.terminal_font_size.reset();
      else s.terminal_font_size = r.read_u16();
      break;
    case 3: s.show_tmux_status = read_flag(r); break;
    case 4: s.file_explorer = read_flag(r); break;
    // Not optional, so null is not accepted here as it is for the font size. The number is stored
    // as read; zoom_factor limits it on use.
    case 5: s.zoom_percent = r.read_u16(); break;
    case 6: {
      // Cleared first, so the map holds just the entries read here. If a key appears twice inside
      // the object, the later value replaces the earlier one.
      s.context_windows.clear();
      if (!r.begin_object("a map")) return;
      std::string key;
      while (r.next_key(key)) s.context_windows[key] = r.read_u64();
      break;
    }
    case 7: s.notifications = read_flag(r); break;
    case 8: s.notification_sound = read_flag(r); break;
    case 9: s.voice_enabled = read_flag(r); break;
    case 10: s.voice_locale = read_text(r); break;
    case 11: s.voice_auto_send = read_flag(r); break;
    case 12: s.voice_id = read_text(r); break;
    case 13: s.voice_model = read_text(r); break;
    case 14: s.voice_auto_read = read_flag(r); break;
    case 15:
      if (r.take_null()) s.voice_auto_read_limit.reset();
      else s.voice_auto_read_limit = r.read_u32();
      break;
    case 16: s.voice_read_mode = read_opt_enum<VoiceReadMode>(r, VOICE_READ_MODE_NAMES, "enum VoiceReadMode"); break;
    case 17: s.voice_engine = read_opt_enum<VoiceEngine>(r, VOICE_ENGINE_NAMES, "enum VoiceEngine"); break;
    case 18: s.voice_mac_voice = read_text(r); break;
    case 19: s.cloud_hosts = json::read_list(r, read_cloud_host); break;
    case 20: s.fly_pending = json::read_list(r, read_fly_pending); break;
    case 21: s.telemetry = read_flag(r); break;
    case 22: s.turn_status = read_flag(r); break;
    case 23: s.office_world = read_opt_enum<office::World>(r, office::WORLD_NAMES, "enum World"); break;
    case 24: s.onboarding = onboarding::read_onboarding(r); break;
    case 25: s.app_mode = read_opt_enum<AppMode>(r, APP_MODE_NAMES, "enum AppMode"); break;
    case 26:
      if (r.take_null()) s.language.reset();
      else s.language = lang::read_lang(r);
      break;
    case 27: s.debate_auto = read_flag(r); break;
    case 28: s.debate_reviewers = json::read_list(r, model::read_agent); break;
    case 29: s.knowledge_base = read_flag(r); break;
    case 30: s.writing_rule = read_flag(r); break;
    case 31: s.kb_opencode_model = read_text(r); break;
    case 32: s.ui_theme = read_opt_enum<UiTheme>(r, UI_THEME_NAMES, "enum UiTheme"); break;
    case 33: s.notch = read_flag(r); break;
    case 34: s.notch_settings = read_notch_settings(r); break;
    case 35: s.custom_agents = json::read_list(r, read_custom_agent); break;
    case 36: s.providers = provider::read_provider_settings(r); break;
    // Takes index 37, plugins_trust, the last entry of FIELDS. A field added after it needs its
    // own case and this one an explicit number, otherwise the new value would be read as this map.
    default: {
      s.plugins_trust.clear();
      if (!r.begin_object("a map")) return;
      std::string key;
      while (r.next_key(key)) s.plugins_trust[key] = r.read_string();
      break;
    }
  }
}

// Counts Unicode scalar values of valid UTF-8 text.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes look like 10xxxxxx and are not counted, so each character counts once
  // through its first byte: "ñ" is C3 B1, two bytes, and adds 1.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Decodes the code points of UTF-8 text (invalid bytes read as U+FFFD).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    // The leading bits of the first byte give the length; 0 marks a byte that cannot start a
    // sequence, such as a lone continuation byte.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Covers a bad first byte and a sequence cut off by the end of the text. Only one byte is
    // passed over, so a trailing E2 82 gives two U+FFFD. The length test also keeps the loop below
    // from reading past the end.
    if (len == 0 || i + std::size_t(len) > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The shift leaves just the payload bits of the first byte: 0x1F, 0x0F or 0x07 for lengths 2,
    // 3 and 4. For E2 82 AC the value goes 0x2, 0x82, 0x20AC, which is the euro sign.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

// Covers both control ranges, 0 to 0x1F and 0x7F to 0x9F; tab and newline are therefore controls
// too.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Includes spaces outside ASCII such as the no-break space 0xA0, so a command made only of those
// still counts as blank.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Compares ranges directly instead of using isalnum, so the result does not depend on the locale
// and accented letters are refused.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Limits the percentage to 50 to 200 before dividing: 125 gives 1.25, 30 gives 0.5 and 400 gives
// 2.0. The stored zoom_percent stays unchanged.
auto Settings::zoom_factor() const -> float {
  return float(std::clamp<unsigned>(zoom_percent, 50, 200)) / 100.0f;
}

void write_ui_theme(Writer& w, UiTheme t) { json::write_enum(w, UI_THEME_NAMES, t); }
auto read_ui_theme(Reader& r) -> UiTheme { return json::read_enum<UiTheme>(r, UI_THEME_NAMES, "enum UiTheme"); }

// The key texts must equal those in AGENT_FIELDS, because read_custom_agent finds its fields by
// these names.
void write_custom_agent(Writer& w, const CustomAgent& a) {
  w.begin_object();
  w.key("id");
  w.string(a.id);
  w.key("name");
  w.string(a.name);
  w.key("command");
  w.string(a.command);
  w.key("prompt_flag");
  write_text(w, a.prompt_flag);
  w.key("look");
  office::write_look(w, a.look);
  w.end_object();
}

auto read_custom_agent(Reader& r) -> CustomAgent {
  CustomAgent a;
  // The case numbers follow AGENT_FIELDS. Nothing is checked for sense here; an agent with an
  // empty name is read as it stands, and judging it is left to validate_custom_agent.
  json::read_struct(r, AGENT_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: a.id = r.read_string(); break;
      case 1: a.name = r.read_string(); break;
      case 2: a.command = r.read_string(); break;
      case 3: a.prompt_flag = read_text(r); break;
      default: a.look = office::read_look(r); break;
    }
  });
  return a;
}

void write_cloud_host(Writer& w, const CloudHost& h) {
  w.begin_object();
  w.key("id");
  w.string(h.id);
  w.key("name");
  w.string(h.name);
  w.key("ssh_host");
  w.string(h.ssh_host);
  w.key("ssh_user");
  w.string(h.ssh_user);
  w.key("ssh_port");
  w.u64(h.ssh_port);
  w.key("identity_file");
  write_text(w, h.identity_file);
  w.key("fly");
  // A host without a Fly machine gets an explicit null, which read_cloud_host turns back into an
  // empty optional.
  if (h.fly) write_fly_machine(w, *h.fly); else w.null();
  w.end_object();
}

auto read_cloud_host(Reader& r) -> CloudHost {
  CloudHost h;
  json::read_struct(r, HOST_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: h.id = r.read_string(); break;
      case 1: h.name = r.read_string(); break;
      case 2: h.ssh_host = r.read_string(); break;
      case 3: h.ssh_user = r.read_string(); break;
      // Read as 16 bits, the range of a TCP port, although the writer passes the number through
      // the general u64 call.
      case 4: h.ssh_port = r.read_u16(); break;
      case 5: h.identity_file = read_text(r); break;
      default:
        if (r.take_null()) h.fly.reset();
        else h.fly = read_fly_machine(r);
        break;
    }
  });
  return h;
}

void write_notch_settings(Writer& w, const NotchSettings& n) {
  w.begin_object();
  w.key("sound");
  w.boolean(n.sound);
  w.key("volume_percent");
  w.u64(n.volume_percent);
  w.key("open_on_hover");
  w.boolean(n.open_on_hover);
  w.key("close_after_s");
  w.u64(n.close_after_s);
  w.key("hide_after_min");
  w.u64(n.hide_after_min);
  w.key("display");
  w.string(n.display);
  w.key("placement");
  w.string(n.placement);
  w.key("alerts");
  w.boolean(n.alerts);
  w.key("dictation_key_enabled");
  w.boolean(n.dictation_key_enabled);
  w.key("dictation_key");
  json::write_enum(w, DICTATION_KEY_NAMES, n.dictation_key);
  w.key("alerts_to");
  json::write_enum(w, ALERTS_TO_NAMES, n.alerts_to);
  w.end_object();
}

// Starts from the defaults of NotchSettings and overwrites a member when its index comes up. The
// numbers follow NOTCH_FIELDS, and none of the members accepts null here, unlike most flags in
// Settings.
auto read_notch_settings(Reader& r) -> NotchSettings {
  NotchSettings n;
  json::read_struct(r, NOTCH_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: n.sound = r.read_bool(); break;
      case 1: n.volume_percent = r.read_u8(); break;
      case 2: n.open_on_hover = r.read_bool(); break;
      case 3: n.close_after_s = r.read_u32(); break;
      case 4: n.hide_after_min = r.read_u32(); break;
      case 5: n.display = r.read_string(); break;
      case 6: n.placement = r.read_string(); break;
      case 7: n.alerts = r.read_bool(); break;
      case 8: n.dictation_key_enabled = r.read_bool(); break;
      case 9: n.dictation_key = json::read_enum<DictationKey>(r, DICTATION_KEY_NAMES, "enum DictationKey"); break;
      default: n.alerts_to = json::read_enum<AlertsTo>(r, ALERTS_TO_NAMES, "enum AlertsTo"); break;
    }
  });
  return n;
}

// Writes the keys in the order of FIELDS. Unset optionals are written as null instead of being
// left out, so the object has the same top-level keys for any settings. A key misspelled here
// would not match its entry in FIELDS, and the value would not find its way back into its member.
void write_settings(Writer& w, const Settings& s) {
  w.begin_object();
  w.key("default_agent");
  if (s.default_agent) model::write_agent(w, *s.default_agent); else w.null();
  w.key("default_worktree");
  write_flag(w, s.default_worktree);
  w.key("terminal_font_size");
  if (s.terminal_font_size) w.u64(*s.terminal_font_size); else w.null();
  w.key("show_tmux_status");
  write_flag(w, s.show_tmux_status);
  w.key("file_explorer");
  write_flag(w, s.file_explorer);
  w.key("zoom_percent");
  // Written unclamped, so a value outside 50 to 200 is saved as it is.
  w.u64(s.zoom_percent);
  w.key("context_windows");
  w.begin_object();
  for (const auto& [model, tokens] : s.context_windows) {
    w.key(model);
    w.u64(tokens);
  }
  w.end_object();
  w.key("notifications");
  write_flag(w, s.notifications);
  w.key("notification_sound");
  write_flag(w, s.notification_sound);
  w.key("voice_enabled");
  write_flag(w, s.voice_enabled);
  w.key("voice_locale");
  write_text(w, s.voice_locale);
  w.key("voice_auto_send");
  write_flag(w, s.voice_auto_send);
  w.key("voice_id");
  write_text(w, s.voice_id);
  w.key("voice_model");
  write_text(w, s.voice_model);
  w.key("voice_auto_read");
  write_flag(w, s.voice_auto_read);
  w.key("voice_auto_read_limit");
  if (s.voice_auto_read_limit) w.u64(*s.voice_auto_read_limit); else w.null();
  w.key("voice_read_mode");
  write_opt_enum(w, VOICE_READ_MODE_NAMES, s.voice_read_mode);
  w.key("voice_engine");
  write_opt_enum(w, VOICE_ENGINE_NAMES, s.voice_engine);
  w.key("voice_mac_voice");
  write_text(w, s.voice_mac_voice);
  w.key("cloud_hosts");
  w.begin_array();
  for (const auto& h : s.cloud_hosts) write_cloud_host(w, h);
  w.end_array();
  w.key("fly_pending");
  w.begin_array();
  for (const auto& f : s.fly_pending) write_fly_pending(w, f);
  w.end_array();
  w.key("telemetry");
  write_flag(w, s.telemetry);
  w.key("turn_status");
  write_flag(w, s.turn_status);
  w.key("office_world");
  write_opt_enum(w, office::WORLD_NAMES, s.office_world);
  w.key("onboarding");
  onboarding::write_onboarding(w, s.onboarding);
  w.key("app_mode");
  write_opt_enum(w, APP_MODE_NAMES, s.app_mode);
  w.key("language");
  // The names come from lang::LANG_NAMES, while reading goes through lang::read_lang, so both must
  // agree on the spelling of each language.
  write_opt_enum(w, lang::LANG_NAMES, s.language);
  w.key("debate_auto");
  write_flag(w, s.debate_auto);
  w.key("debate_reviewers");
  w.begin_array();
  for (auto a : s.debate_reviewers) model::write_agent(w, a);
  w.end_array();
  w.key("knowledge_base");
  write_flag(w, s.knowledge_base);
  w.key("writing_rule");
  write_flag(w, s.writing_rule);
  w.key("kb_opencode_model");
  write_text(w, s.kb_opencode_model);
  w.key("ui_theme");
  write_opt_enum(w, UI_THEME_NAMES, s.ui_theme);
  w.key("notch");
  write_flag(w, s.notch);
  w.key("notch_settings");
  write_notch_settings(w, s.notch_settings);
  w.key("custom_agents");
  w.begin_array();
  for (const auto& a : s.custom_agents) write_custom_agent(w, a);
  w.end_array();
  w.key("providers");
  provider::write_provider_settings(w, s.providers);
  w.key("plugins_trust");
  w.begin_object();
  for (const auto& [name, hash] : s.plugins_trust) {
    w.key(name);
    w.string(hash);
  }
  w.end_object();
  w.end_object();
}

auto read_settings(Reader& r) -> Settings {
  Settings s;
  // Begins with a default Settings and lets read_field fill it one key at a time, so the order of
  // keys in the JSON has no effect on where values land.
  json::read_struct(r, SPEC, [&](std::size_t i) { read_field(r, s, i); });
  return s;
}

// Checks name, then command, then prompt flag, and stops at the first problem; an agent with
// several shows them one after the other as they are corrected. No value means the agent is
// acceptable. id and look are not examined.
auto validate_custom_agent(const CustomAgent& agent) -> std::optional<CustomAgentProblem> {
  auto name = code_points(agent.name);
  // The length is counted in characters, not bytes, so a name of accented letters gets the same
  // room as a plain one.
  std::size_t n = char_count(agent.name);
  if (n < 1 || n > MAX_AGENT_NAME || std::any_of(name.begin(), name.end(), is_control))
    return CustomAgentProblem::Name;
  auto command = code_points(agent.command);
  // all_of is true for an empty range, so an empty command is refused by the same test as one of
  // blanks. Spaces between words are fine: "my-tool --fast" passes.
  if (std::any_of(command.begin(), command.end(), is_control) ||
      std::all_of(command.begin(), command.end(), is_unicode_space))
    return CustomAgentProblem::Command;
  // An agent without a prompt flag is valid, and there is nothing further to check.
  if (!agent.prompt_flag) return std::nullopt;
  std::string_view flag = *agent.prompt_flag;
  // The double hyphen has to be tested first. Were it the other way round, "--prompt" would lose
  // one hyphen, leave "-prompt" and fail the next check, which wants a letter or digit in front.
  if (flag.starts_with("--")) flag.remove_prefix(2);
  else if (flag.starts_with("-")) flag.remove_prefix(1);
  else return CustomAgentProblem::PromptFlag;
  // Refuses a bare "-" or "--", where nothing is left, and "---x", where a hyphen is left in
  // front.
  if (flag.empty() || !ascii_alnum(flag[0])) return CustomAgentProblem::PromptFlag;
  // Hyphens are allowed after the first character, so "--system-prompt" passes, while "--prompt=x"
  // and "-p x" fail on the equals sign and the space.
  for (char c : flag.substr(1))
    if (!ascii_alnum(c) && c != '-') return CustomAgentProblem::PromptFlag;
  return std::nullopt;
}

auto problem_text(CustomAgentProblem p) -> std::string {
  switch (p) {
    case CustomAgentProblem::Name:
      // The 40 is fixed text in both languages, while the check uses MAX_AGENT_NAME; changing the
      // limit means changing both messages.
      return lang::spanish() ? "El nombre necesita de 1 a 40 caracteres y ningún carácter de control."
                             : "The name needs 1 to 40 characters and no control characters.";
    case CustomAgentProblem::Command:
      return std::string(platform::lang::tr("The command cannot be empty or have control characters.",
                                    "El comando no puede estar vacío ni tener caracteres de control."));
    // Leaves the switch for the return below it, so the function ends in a return whatever value
    // is passed.
    case CustomAgentProblem::PromptFlag: break;
  }
  return std::string(
      platform::lang::tr("The prompt flag must look like -p or --prompt: letters, digits and hyphens.",
                 "El flag del prompt debe tener la forma -p o --prompt: letras, dígitos y guiones."));
}

}  // namespace tarnwick_core::settings
