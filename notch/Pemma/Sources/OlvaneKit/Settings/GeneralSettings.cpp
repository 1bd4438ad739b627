/*
 * Holds the general pane's fixed tables and the conversions between what it shows and what is
 * stored. Reads and writes go through the AppState or Defaults passed in, and the functions keep
 * no changing state of their own. A language choice is written by storeLanguage, read back by
 * storedLanguage, and turned by startsInSpanish and languageEnvironment into what a start needs.
 */
#include "GeneralSettings.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "../Shared/AppState.hpp"
#include "../Shared/Defaults.hpp"

namespace pemma {

// The table is built on the first call and lives until the program ends, so the reference stays
// valid.
const std::array<GeneralGroup, 10>& generalGroups() {
  static const std::array<GeneralGroup, 10> groups{{
      {"Demo mode", "general.demo"},
      {"Sound", "general.sound"},
      {"Behavior", "general.behavior"},
      {"Display", "general.display"},
      {"Machine vitals", "general.vitals"},
      {"Hotkey", "general.hotkey"},
      {"", "general.update"},
      {"Weekly recap", "general.recap"},
      {"Language", "general.language"},
      {"", "general.android"},
  }};
  return groups;
}

// The tiny addend lifts a result that floating-point rounding left just under a whole percent,
// which the cut would otherwise show one too low. Real fractions still go down: 0.119 is 59.5 and
// shows 59.
int volumePercent(double volume) { return int(std::trunc(volume / VOLUME_MAX * 100 + 1e-9)); }

double absenceMinutes(const AppState& state) { return state.absenceInterval() / 60; }

// The limit applies in minutes, before the change to seconds: 0.5 is stored as 60, 2.5 as 150.
void setAbsenceMinutes(AppState& state, double minutes) { state.setAbsenceInterval(std::max(minutes, 1.0) * 60); }

std::vector<ScreenRow> screenRows(const IslandDisplayChoice& current, const std::vector<ConnectedScreen>& connected) {
  using Kind = IslandDisplayChoice::Kind;
  std::vector<ScreenRow> rows{
      {"Screen with the notch", {Kind::notch, ""}},
      {"Main screen (menu bar)", {Kind::menuBar, ""}},
      {"Follow the mouse", {Kind::followMouse, ""}},
      {"", {}, true},
  };
  for (const ConnectedScreen& s : connected) rows.push_back({s.name, {Kind::display, s.id}});
  // Screens are matched by id, not by name. Without this extra row a stored screen that is
  // unplugged would have no row to stand for it.
  if (current.kind == Kind::display &&
      std::none_of(connected.begin(), connected.end(), [&](const ConnectedScreen& s) { return s.id == current.uuid; }))
    rows.push_back({"Saved screen (not connected)", current});
  return rows;
}

const std::array<LanguageRow, 17>& languageRows() {
  static const std::array<LanguageRow, 17> rows{{
      {"System", ""},
      {"English", "en"},
      {"\u7B80\u4F53\u4E2D\u6587", "zh-Hans"},
      {"\u7E41\u9AD4\u4E2D\u6587", "zh-Hant"},
      {"\u0939\u093F\u0928\u094D\u0926\u0940", "hi"},
      {"Espa\u00F1ol", "es"},
      {"\u0627\u0644\u0639\u0631\u0628\u064A\u0629", "ar"},
      {"Fran\u00E7ais", "fr"},
      {"\u09AC\u09BE\u0982\u09B2\u09BE", "bn"},
      {"Portugu\u00EAs (Brasil)", "pt-BR"},
      {"\u0420\u0443\u0441\u0441\u043A\u0438\u0439", "ru"},
      {"Bahasa Indonesia", "id"},
      {"Deutsch", "de"},
      {"T\u00FCrk\u00E7e", "tr"},
      {"\u0E44\u0E17\u0E22", "th"},
      {"\uD55C\uAD6D\uC5B4", "ko"},
      {"\u65E5\u672C\u8A9E", "ja"},
  }};
  return rows;
}

void storeLanguage(Defaults& defaults, std::string_view code) {
  // Each write reaches the file at once: the restart that follows reads it.
  if (code.empty()) defaults.remove("AppleLanguages");
  else defaults.setValue("AppleLanguages", nlohmann::json::array({std::string(code)}));
}

std::string storedLanguage(const Defaults& defaults) {
  auto stored = defaults.value("AppleLanguages");
  // A missing key, another type, an empty array or a first entry that is no string all read as the
  // system's language.
  if (!stored || !stored->is_array() || stored->empty() || !(*stored)[0].is_string()) return "";
  return (*stored)[0].get<std::string>();
}

bool languageHasTexts(std::string_view code) { return code.empty() || code == "en" || code == "es"; }

bool startsInSpanish(std::string_view stored, std::string_view language, std::string_view lang) {
  // A stored choice decides alone: "de" gives false even when the environment is Spanish.
  if (!stored.empty()) return stored == "es";
  // LANGUAGE is a list ("es_ES:en"): its first entry decides; LANG a locale ("es_ES.UTF-8").
  const std::string_view first = language.substr(0, language.find(':'));
  // An empty first entry, as in ":es", falls through to LANG.
  const std::string_view chosen = !first.empty() ? first : lang;
  // The separator is part of each prefix so that "es_MX" matches but "est_EE" does not.
  return chosen == "es" || chosen.starts_with("es_") || chosen.starts_with("es.") || chosen.starts_with("es@");
}

std::string languageEnvironment(std::string_view code) {
  if (code.empty()) return "";
  // The scripts need their own cases: the general split below would turn "zh-Hans" into "zh_Hans",
  // which puts a script where a locale has its region.
  if (code == "zh-Hans") return "zh_CN:zh";
  if (code == "zh-Hant") return "zh_TW:zh";
  const auto dash = code.find('-');
  if (dash == std::string_view::npos) return std::string(code);
  return std::string(code.substr(0, dash)) + "_" + std::string(code.substr(dash + 1)) + ":" +
         std::string(code.substr(0, dash));
}

bool recordIslandHotKey(AppState& state, std::uint64_t flags, std::uint16_t code) {
  // Both comparisons are made before either write, so the result still tells what changed after
  // the setters have run.
  const bool newFlags = flags != state.hotkeyFlags();
  const bool newCode = code != state.hotkeyCode();
  if (newFlags) state.setHotkeyFlags(flags);
  if (newCode) state.setHotkeyCode(code);
  return newFlags || newCode;
}

}  // namespace pemma
