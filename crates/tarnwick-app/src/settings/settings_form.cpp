// The Settings dialog's form: filled from the stored settings, converted
// back (first problem wins), and the problem texts.

#include <tarnwick_app/settings/settings_dialog.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <platform/lang.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/host/remote.hpp>

namespace tarnwick::settings_dialog {
namespace {

namespace fs = std::filesystem;
using platform::lang::tr;
using K = SettingsProblem::Kind;
namespace at = tarnwick_core::agent_text;

std::string str(std::string_view s) { return std::string(s); }
std::string trimmed(std::string_view s) { return std::string(at::trim(s)); }

// The row is 1-based as the texts print it, and 0 marks a problem whose text names no row. The
// name slot carries whatever the text quotes: a model, a machine, a session, or for Other the
// complete message.
SettingsProblem problem(K kind, std::size_t row = 0, std::string name = {}) {
  SettingsProblem p;
  p.kind = kind;
  p.row = row;
  p.name = std::move(name);
  return p;
}

// The count travels in the row field, because text() prints row as the number of chosen reviewers
// for TooManyReviewers. The other reviewer kinds leave it at 0 and use only the agent.
SettingsProblem reviewer_problem(K kind, Agent agent, std::size_t count = 0) {
  SettingsProblem p = problem(kind, count);
  p.agent = agent;
  return p;
}

// Steps of a machine row: the new host, or its problem.
std::variant<st::CloudHost, SettingsProblem> machine(const HostRow& row, std::size_t n, const Opened& opened,
                                                    const std::optional<std::string>& home) {
  // The name is checked before the fly branch, so a fly machine can be renamed but not left blank.
  const std::string name = trimmed(row.name);
  if (name.empty()) return problem(K::MachineNameMissing, n);
  // A stored fly machine is matched by id and copied whole, with only its name taken from the row.
  // The host, user, port and key texts of that row are neither read nor checked.
  for (const auto& stored : opened.hosts) {
    if (stored.id == row.id && stored.fly) {
      st::CloudHost fly = stored;
      fly.name = name;
      return fly;
    }
  }
  st::CloudHost host;
  host.id = row.id;
  host.name = name;
  host.ssh_host = trimmed(row.host);
  host.ssh_user = trimmed(row.user);
  // parse_whole reports blank text as success without a value, so three tests are needed: bad or
  // too large text, blank text, and zero. The 65535 limit is also what makes the narrowing cast
  // below lossless.
  auto [port_ok, port] = parse_whole(row.port, 65535);
  if (!port_ok || !port || *port == 0) return problem(K::MachinePort, n);
  host.ssh_port = static_cast<std::uint16_t>(*port);
  const std::string key = trimmed(row.key);
  if (!key.empty()) {
    // This comes before the existence check, since a .pub file usually does exist and would pass
    // as a regular file.
    if (key.ends_with(".pub")) return problem(K::MachinePublicKey, n);
    fs::path path = key;
    // Only a leading "~/" is expanded. With home "/home/ana", "~/.ssh/id" is looked up as
    // "/home/ana/.ssh/id". Without a known home the file can't be located, so the row reports a
    // missing key.
    if (key.starts_with("~/")) {
      if (!home) return problem(K::MachineKeyMissing, n);
      path = fs::path(*home) / key.substr(2);
    }
    // A relative path would depend on the working directory of the process, so it is refused
    // before the disk is touched.
    if (!path.string().starts_with("/")) return problem(K::MachineKeyPath, n);
    std::error_code ec;
    // The error_code overload returns false instead of throwing when the path can't be read. A
    // directory ends here too, also reported as a missing key.
    if (!fs::is_regular_file(path, ec)) return problem(K::MachineKeyMissing, n);
    // The text as typed is stored, with its "~/", not the expanded path. The form then shows the
    // same text the next time it is filled.
    host.identity_file = key;
  }
  // ssh_args serves only as the validator of host and user here, and the arguments it builds are
  // dropped. An error on the field "ssh_user" blames the user, and every other error is reported
  // as a host problem.
  if (auto args = tarnwick_core::remote::ssh_args(host, "/tmp"); !args) {
    return problem(args.error().field == "ssh_user" ? K::MachineUser : K::MachineHost, n);
  }
  return host;
}

// The notch values within what the notch page offers: volume at most 100,
// the two delays at least 1.
st::NotchSettings limited(st::NotchSettings n) {
  // Applied both when the form is filled and when it is converted back, so an out-of-range stored
  // value is corrected on the way in and can't return on the way out.
  n.volume_percent = std::min<std::uint8_t>(n.volume_percent, 100);
  n.close_after_s = std::max<std::uint32_t>(n.close_after_s, 1);
  n.hide_after_min = std::max<std::uint32_t>(n.hide_after_min, 1);
  return n;
}

// Checks run from the whole list to its entries: size, emptiness, then each agent in order. An
// empty list passes only when debate_auto equals false.
std::optional<SettingsProblem> check_reviewers(const SettingsForm& form) {
  const auto& list = form.debate_reviewers;
  if (list.size() > MAX_REVIEWERS) return reviewer_problem(K::TooManyReviewers, Agent::ClaudeCode, list.size());
  if (list.empty() && form.debate_auto != false) return problem(K::DebateNoReviewer);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::find(REVIEWERS.begin(), REVIEWERS.end(), list[i]) == REVIEWERS.end())
      return reviewer_problem(K::NotReviewer, list[i]);
    // Only the entries before i are searched, so an agent never matches itself. In the list A, B,
    // A the first two pass and the third is reported at i = 2.
    if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) != list.begin() + static_cast<std::ptrdiff_t>(i))
      return reviewer_problem(K::ReviewerTwice, list[i]);
  }
  return std::nullopt;
}

}  // namespace

// Labels without tr read the same in both languages. The empty string at the end is reached only
// by a value outside the listed pages.
std::string page_label(SettingsPage page) {
  switch (page) {
    case SettingsPage::General: return "General";
    case SettingsPage::Agents: return str(tr("Agents", "Agentes"));
    case SettingsPage::Cloud: return str(tr("Cloud", "Nube"));
    case SettingsPage::Terminal: return "Terminal";
    case SettingsPage::Files: return str(tr("Files", "Archivos"));
    case SettingsPage::Notifications: return str(tr("Notifications", "Avisos"));
    case SettingsPage::Voice: return str(tr("Voice", "Voz"));
    case SettingsPage::Providers: return str(tr("Providers", "Proveedores"));
    case SettingsPage::Plugins: return "Plugins";
    case SettingsPage::Notch: return "Notch";
  }
  return {};
}

// Numbers and optionals become editable text, and a machine without a key file gets an empty key.
// The id is kept because machine() and the session check in convert() find the stored machine by
// it.
HostRow HostRow::from_host(const st::CloudHost& h) {
  return HostRow{h.id, h.name, h.ssh_host, h.ssh_user, std::to_string(h.ssh_port), h.identity_file.value_or("")};
}

// Tells whether the row still equals what from_host() would make of h, without building a second
// row. The comparison is exact, so an added space already counts as a change, although machine()
// would trim it away.
bool HostRow::shows(const st::CloudHost& h) const {
  // Five characters hold the largest port, 65535. to_chars writes no terminator, so the view below
  // takes its length from the returned end pointer.
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, h.ssh_port).ptr;
  return id == h.id && name == h.name && host == h.ssh_host && user == h.ssh_user &&
         port == std::string_view(digits, static_cast<std::size_t>(end - digits)) &&
         key == (h.identity_file ? std::string_view(*h.identity_file) : std::string_view());
}

// The counterpart of convert(). Numbers typed by hand become text, with an unset value shown as
// blank, and blank turns into unset again on the way back. fly_pending has no place in the form;
// convert() takes it from Opened.
SettingsForm form_of(const st::Settings& s) {
  SettingsForm f;
  f.font_size = s.terminal_font_size ? std::to_string(*s.terminal_font_size) : "";
  // A stored zoom of 30 is shown as 50, and convert() then writes 50, as it copies the form's zoom
  // without a check of its own.
  f.zoom = std::clamp<std::uint16_t>(s.zoom_percent, 50, 200);
  f.show_tmux_status = s.show_tmux_status;
  f.file_explorer = s.file_explorer;
  f.notifications = s.notifications;
  f.notification_sound = s.notification_sound;
  f.voice_enabled = s.voice_enabled;
  f.voice_auto_send = s.voice_auto_send;
  f.voice_auto_read = s.voice_auto_read;
  f.voice_read_mode = s.voice_read_mode;
  f.voice_engine = s.voice_engine;
  f.voice_locale = s.voice_locale;
  f.voice_id = s.voice_id;
  f.voice_model = s.voice_model;
  f.voice_mac_voice = s.voice_mac_voice;
  f.auto_read_limit = s.voice_auto_read_limit ? std::to_string(*s.voice_auto_read_limit) : "";
  f.language = s.language;
  f.ui_theme = s.ui_theme;
  f.default_agent = s.default_agent;
  f.default_worktree = s.default_worktree;
  for (const auto& [model, tokens] : s.context_windows) f.windows.push_back({model, std::to_string(tokens)});
  f.debate_auto = s.debate_auto;
  f.debate_reviewers = s.debate_reviewers;
  f.turn_status = s.turn_status;
  f.telemetry = s.telemetry;
  f.knowledge_base = s.knowledge_base;
  f.writing_rule = s.writing_rule;
  f.custom_agents = s.custom_agents;
  f.providers = provider_section::form_from(s.providers);
  for (const auto& h : s.cloud_hosts) f.hosts.push_back(HostRow::from_host(h));
  f.notch = s.notch;
  f.notch_settings = limited(s.notch_settings);
  f.office_world = s.office_world;
  return f;
}

// The bool says whether the text is acceptable, the optional whether there is a number. Blank
// gives true without a value, so a caller that requires a number must test both. max must be at
// least 9, or max - digit below would wrap around.
std::pair<bool, std::optional<std::uint64_t>> parse_whole(std::string_view text, std::uint64_t max) {
  const std::string_view t = at::trim(text);
  if (t.empty()) return {true, std::nullopt};
  std::uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return {false, std::nullopt};
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, so value never exceeds max. With max 65535 and value
    // 6553, the digit 5 passes since 65530 / 10 is 6553, while the digit 6 fails since 65529 / 10
    // is 6552.
    if (value > (max - digit) / 10) return {false, std::nullopt};
    value = value * 10 + digit;
  }
  return {true, value};
}

// Stops at the first bad row in display order. Row numbers in the problems start at 1, and a
// repeated model is reported by name instead.
std::variant<std::map<std::string, std::uint64_t>, SettingsProblem> parse_windows(const std::vector<WindowRow>& rows) {
  std::map<std::string, std::uint64_t> map;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t n = i + 1;
    const std::string model = trimmed(rows[i].model);
    if (model.empty()) return problem(K::WindowModelMissing, n);
    std::string_view tokens = at::trim(rows[i].tokens);
    // One plus sign is accepted, so "+5" reads as 5. A second one stays in the text and makes
    // parse_whole fail.
    if (tokens.starts_with('+')) tokens.remove_prefix(1);
    // Only digits after the sign: "+ 5" is no number (parse_whole would trim it).
    const bool digits_only = !tokens.empty() && at::trim(tokens).size() == tokens.size();
    // Blank tokens also take the failing branch, so an empty field counts as not a number rather
    // than as unset.
    auto [ok, value] = digits_only ? parse_whole(tokens, UINT64_MAX)
                                   : std::pair<bool, std::optional<std::uint64_t>>{false, std::nullopt};
    if (!ok || !value) return problem(K::WindowTokensNotNumber, n);
    if (*value == 0) return problem(K::WindowTokensZero, n);
    // emplace leaves an existing entry alone and reports false, which makes it the duplicate test.
    // The names are already trimmed, so "a" and " a " collide, while a difference in case makes
    // two models.
    if (!map.emplace(model, *value).second) return problem(K::WindowModelRepeated, 0, model);
  }
  return map;
}

// The engine comes as its own argument and is not read from the form; convert() passes the form's
// engine. A blank limit is fine unless voice, auto-read and the Elevenlabs engine are all on.
std::variant<std::optional<std::uint32_t>, SettingsProblem> parse_auto_read_limit(const SettingsForm& form,
                                                                                 std::optional<st::VoiceEngine> engine) {
  if (at::trim(form.auto_read_limit).empty()) {
    if (form.voice_enabled == true && form.voice_auto_read == true && engine == st::VoiceEngine::Elevenlabs)
      return problem(K::AutoReadLimitMissing);
    return std::optional<std::uint32_t>{};
  }
  // A typed limit is checked even while voice is off, so a bad text blocks the conversion in that
  // case too.
  auto [ok, value] = parse_whole(form.auto_read_limit, UINT32_MAX);
  if (!ok || !value || *value == 0) return problem(K::AutoReadLimitInvalid);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

// An empty optional means the check has not answered yet. A string is the failure's own message
// and is shown untranslated after "Error: ", and a bool is the answer.
std::string login_text(const std::optional<std::variant<bool, std::string>>& result) {
  if (!result) return str(tr("Checking…", "Comprobando…"));
  if (const auto* failure = std::get_if<std::string>(&*result)) return "Error: " + *failure;
  if (std::get<bool>(*result)) return str(tr("Logged in", "Con login"));
  return str(tr("Not logged in. Use «Sign in to Claude».", "Sin login. Usa «Iniciar sesión en Claude»."));
}

// The order of the steps decides which problem is returned when several exist: machines, sessions,
// reviewers, providers, font size, model windows, then the auto-read limit. Settings are built in
// a local value, so a problem leaves nothing half converted.
std::variant<st::Settings, SettingsProblem> convert(const SettingsForm& form, const Opened& opened,
                                                    const std::optional<std::string>& home) {
  // Starts from a fresh value, not from the stored settings. A field that is not assigned below
  // keeps its default, so a new setting must be copied both here and in form_of().
  st::Settings s;
  // Machines, then the sessions that run on them.
  for (std::size_t i = 0; i < form.hosts.size(); ++i) {
    auto host = machine(form.hosts[i], i + 1, opened, home);
    if (auto* p = std::get_if<SettingsProblem>(&host)) return *p;
    const auto& h = std::get<st::CloudHost>(host);
    // Names are compared after machine() has trimmed them, against the rows already accepted.
    for (const auto& earlier : s.cloud_hosts)
      if (earlier.name == h.name) return problem(K::MachineRepeated, 0, h.name);
    s.cloud_hosts.push_back(h);
  }
  // Runs after the loop above because it needs the complete new list. Each entry pairs a machine
  // id with a session name, and matching by id lets a machine in use be renamed.
  for (const auto& use : opened.in_use) {
    const std::string& host_id = use.first;
    const std::string& session = use.second;
    const auto fresh = std::find_if(s.cloud_hosts.begin(), s.cloud_hosts.end(),
                                    [&](const st::CloudHost& h) { return h.id == host_id; });
    if (fresh == s.cloud_hosts.end()) return problem(K::SessionOnRemovedMachine, 0, session);
    // Only host, user and port are compared with the stored machine, so the key file may change
    // while a session runs there.
    for (const auto& stored : opened.hosts) {
      if (stored.id == host_id && (stored.ssh_host != fresh->ssh_host || stored.ssh_user != fresh->ssh_user ||
                                   stored.ssh_port != fresh->ssh_port))
        return problem(K::SessionOnChangedMachine, 0, session);
    }
  }
  if (auto p = check_reviewers(form)) return *p;
  auto providers = provider_section::settings_from(form.providers);
  // The provider section returns finished text, which travels in the name slot and comes out of
  // text() unchanged.
  if (!providers) return problem(K::Other, 0, providers.error());
  s.notch_settings = limited(form.notch_settings);
  {
    auto [ok, size] = parse_whole(form.font_size, UINT64_MAX);
    if (!ok) {
      // Digits too many for any number are still a number out of range.
      const std::string_view t = at::trim(form.font_size);
      // parse_whole fails alike for letters and for overflow, so the text is looked at again.
      // "12.5" is not a number, while thirty nines are a number out of range. Blank text can't get
      // here, as it parses successfully.
      const bool digits = std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
      return problem(digits ? K::FontSizeRange : K::FontSizeNotNumber);
    }
    // A blank field skips both lines and leaves the font size as a fresh Settings has it.
    if (size && (*size < MIN_FONT || *size > MAX_FONT)) return problem(K::FontSizeRange);
    if (size) s.terminal_font_size = static_cast<std::uint16_t>(*size);
  }
  auto windows = parse_windows(form.windows);
  if (auto* p = std::get_if<SettingsProblem>(&windows)) return *p;
  s.context_windows = std::get<0>(windows);
  auto limit = parse_auto_read_limit(form, form.voice_engine);
  if (auto* p = std::get_if<SettingsProblem>(&limit)) return *p;
  s.voice_auto_read_limit = std::get<0>(limit);
  s.providers = *providers;
  s.zoom_percent = form.zoom;
  s.show_tmux_status = form.show_tmux_status;
  s.file_explorer = form.file_explorer;
  s.notifications = form.notifications;
  s.notification_sound = form.notification_sound;
  s.voice_enabled = form.voice_enabled;
  s.voice_auto_send = form.voice_auto_send;
  s.voice_auto_read = form.voice_auto_read;
  s.voice_read_mode = form.voice_read_mode;
  s.voice_engine = form.voice_engine;
  s.voice_locale = form.voice_locale;
  s.voice_id = form.voice_id;
  s.voice_model = form.voice_model;
  s.voice_mac_voice = form.voice_mac_voice;
  s.language = form.language;
  s.ui_theme = form.ui_theme;
  s.default_agent = form.default_agent;
  s.default_worktree = form.default_worktree;
  s.debate_auto = form.debate_auto;
  s.debate_reviewers = form.debate_reviewers;
  s.turn_status = form.turn_status;
  s.telemetry = form.telemetry;
  s.knowledge_base = form.knowledge_base;
  s.writing_rule = form.writing_rule;
  s.custom_agents = form.custom_agents;
  s.notch = form.notch;
  s.office_world = form.office_world;
  // Carried over from Opened because the form never holds it; without this line saving the dialog
  // would lose it.
  s.fly_pending = opened.fly_pending;
  return s;
}

// Other leads to Providers because convert() uses that kind only for provider errors. The model
// window and reviewer kinds reach General through the default, and so would a new kind that is not
// listed.
SettingsPage SettingsProblem::page() const {
  switch (kind) {
    case K::FontSizeNotNumber:
    case K::FontSizeRange: return SettingsPage::Terminal;
    case K::MachineNameMissing:
    case K::MachineRepeated:
    case K::MachineHost:
    case K::MachineUser:
    case K::MachinePort:
    case K::MachineKeyMissing:
    case K::MachinePublicKey:
    case K::MachineKeyPath:
    case K::SessionOnRemovedMachine:
    case K::SessionOnChangedMachine: return SettingsPage::Cloud;
    case K::AutoReadLimitMissing:
    case K::AutoReadLimitInvalid: return SettingsPage::Voice;
    case K::Other: return SettingsPage::Providers;
    default: return SettingsPage::General;
  }
}

std::string SettingsProblem::text() const {
  // The language is chosen at run time, so the format string can't be checked at compile time.
  // Both translations must use placeholders that fit the arguments, or fmt throws when the text is
  // built.
  const auto f = [](std::string_view en, std::string_view es, auto&&... args) {
    return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
  };
  const std::string_view agent_name = tarnwick_core::agent::agent_label(agent);
  switch (kind) {
    case K::FontSizeNotNumber:
      return f("The font size must be a whole number.", "El tamaño de fuente debe ser un número entero.");
    case K::FontSizeRange:
      return f("The font size must be between {} and {}.", "El tamaño de fuente debe estar entre {} y {}.", MIN_FONT,
               MAX_FONT);
    case K::WindowModelMissing: return f("Row {}: the model name is missing.", "Fila {}: falta el nombre del modelo.", row);
    case K::WindowTokensNotNumber:
      return f("Row {}: the tokens must be a whole number.", "Fila {}: los tokens deben ser un número entero.", row);
    case K::WindowTokensZero:
      return f("Row {}: the tokens must be greater than 0.", "Fila {}: los tokens deben ser mayores que 0.", row);
    case K::WindowModelRepeated:
      return f("The model «{}» is repeated.", "El modelo «{}» está repetido.", name);
    case K::MachineNameMissing: return f("Machine {}: the name is missing.", "Máquina {}: falta el nombre.", row);
    case K::MachineRepeated:
      return f("The machine «{}» is repeated.", "La máquina «{}» está repetida.", name);
    case K::MachineHost:
      return f("Machine {}: the host must be one word with no spaces that does not start with «-».",
               "Máquina {}: el host debe ser una palabra sin espacios que no empiece por «-».", row);
    case K::MachineUser:
      return f("Machine {}: the user must be one word with no spaces that does not start with «-».",
               "Máquina {}: el usuario debe ser una palabra sin espacios que no empiece por «-».", row);
    case K::MachinePort:
      return f("Machine {}: the port must be a number between 1 and 65535.",
               "Máquina {}: el puerto debe ser un número entre 1 y 65535.", row);
    case K::MachineKeyMissing:
      return f("Machine {}: the key file does not exist.", "Máquina {}: el archivo de clave no existe.", row);
    case K::MachinePublicKey:
      return f("Machine {}: that is the public key (.pub). ssh needs the private key.",
               "Máquina {}: esa es la clave pública (.pub). ssh necesita la clave privada.", row);
    case K::MachineKeyPath:
      return f("Machine {}: the key path must be absolute or start with ~/.",
               "Máquina {}: la ruta de la clave debe ser absoluta o empezar por ~/.", row);
    case K::SessionOnRemovedMachine:
      return f("The session «{}» uses a machine you removed. Cancel to keep it.",
               "La sesión «{}» usa una máquina que quitaste. Cancela para conservarla.", name);
    case K::SessionOnChangedMachine:
      return f("The session «{}» runs on this machine. Bring it back to this computer before you change its host, user or port.",
               "La sesión «{}» corre en esta máquina. Tráela a este ordenador antes de cambiar su host, usuario o puerto.", name);
    case K::AutoReadLimitMissing:
      return f("Auto-read needs a character limit.", "La lectura automática necesita un límite de caracteres.");
    case K::AutoReadLimitInvalid:
      return f("The auto-read limit must be a whole number greater than 0.",
               "El límite de la lectura automática debe ser un número entero mayor que 0.");
    case K::DebateNoReviewer:
      return f("The automatic debate needs at least one reviewer.", "El debate automático necesita al menos un revisor.");
    case K::TooManyReviewers:
      // Here row is the number of reviewers chosen, put there by reviewer_problem(), and not a row
      // number.
      return f("Choose {} reviewers at most, not {}.", "Elige {} revisores como máximo, no {}.", MAX_REVIEWERS, row);
    case K::NotReviewer:
      return f("{} did not pass the reviewer test. Remove it from the list.",
               "{} no pasó la prueba de revisor. Quítalo de la lista.", agent_name);
    case K::ReviewerTwice:
      return f("{} appears twice in the reviewer list.", "{} aparece dos veces en la lista de revisores.", agent_name);
    case K::Other: return name;
  }
  return name;
}

}  // namespace tarnwick::settings_dialog
