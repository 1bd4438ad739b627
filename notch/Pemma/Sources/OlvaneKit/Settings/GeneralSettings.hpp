#pragma once
// The general pane's rules that need no window: its ten groups and their
// search anchors, the volume's shown percentage, "Hide after" in minutes,
// the rows of the screen picker, the language menu's seventeen rows and
// how a choice is stored, and the island hot key's write-through.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../Island/IslandPlacement.hpp"

namespace pemma {

class AppState;
class Defaults;

struct GeneralGroup {
  std::string_view title;   ///< empty: a block that brings its own title
  std::string_view anchor;  ///< the settings search's target
};
/// Top to bottom: demo, sound, behaviour, display, vitals, hot key,
/// updates, weekly recap, language, phone link (the pane's last item; the
/// dictation has a section of its own).
const std::array<GeneralGroup, 10>& generalGroups();

/// The volume slider's label: the share of the slider's 0.2, in whole
/// percent, cut toward zero (0.12 shows 60).
int volumePercent(double volume);
inline constexpr double VOLUME_MAX = 0.2;

/// "Hide after" reads the absence interval in minutes; a written value
/// below 1 minute is stored as 1 minute.
double absenceMinutes(const AppState& state);
void setAbsenceMinutes(AppState& state, double minutes);

/// One connected screen: its id (what "display:<id>" stores) and name.
struct ConnectedScreen {
  std::string id;
  std::string name;
  bool operator==(const ConnectedScreen&) const = default;
};

/// One row of "Show tarnwick on"; a divider row has no choice.
struct ScreenRow {
  std::string label;
  IslandDisplayChoice choice;
  bool divider = false;
  bool operator==(const ScreenRow&) const = default;
};
/// The three fixed rows, a divider, one row per connected screen and, when
/// the stored choice is a screen that is not connected, "Saved screen (not
/// connected)" with that choice.
std::vector<ScreenRow> screenRows(const IslandDisplayChoice& current, const std::vector<ConnectedScreen>& connected);

struct LanguageRow {
  std::string_view text;
  std::string_view code;  ///< empty: the system's language
};
const std::array<LanguageRow, 17>& languageRows();
/// Stores the choice under "AppleLanguages" (an array of the one code), or
/// removes the key for the system's language.
void storeLanguage(Defaults& defaults, std::string_view code);
/// The first stored "AppleLanguages" code; empty when none.
std::string storedLanguage(const Defaults& defaults);
/// Whether Pemma has its texts in the language of `code`: the system's
/// (whichever it is, English where it has none), English and Spanish. The
/// menu offers only these; the other rows show, but cannot be chosen.
bool languageHasTexts(std::string_view code);
/// The interface language a start runs in: the stored choice, else the
/// system's from `environment` (LANGUAGE, then LANG, as glibc reads them):
/// true for Spanish, false for English (a language without texts too).
bool startsInSpanish(std::string_view stored, std::string_view language, std::string_view lang);
/// The LANGUAGE value a restart runs with: "pt-BR" is "pt_BR:pt", the
/// Chinese scripts their regions; empty for the system's language.
std::string languageEnvironment(std::string_view code);

/// The island hot key recorded anew: only the part that changed is stored
/// (in `AppState` and the defaults); true when anything changed, so the
/// caller registers it again once.
bool recordIslandHotKey(AppState& state, std::uint64_t flags, std::uint16_t code);

}  // namespace pemma
