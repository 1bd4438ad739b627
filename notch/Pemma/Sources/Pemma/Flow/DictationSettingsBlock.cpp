/*
 * Draws the dictation settings in immediate mode: each call of drawDictationSettings reads the
 * current values out of Defaults, lets the controls edit local copies and writes what changed back
 * before it returns. Only what Defaults can't hold lives at file level: two borrowed pointers, the
 * chord being recorded and the half-typed add rows, all shared without a lock, so one thread must
 * make the calls. Key edges go through recordChord before anything is drawn, so a chord finished
 * in this frame is already stored when the rows read it. The list editors work on copies taken
 * from the FlowStore and hand the whole list back after a change.
 */
#include "DictationSettingsBlock.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowEngine.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Flow/FlowLanguages.hpp>
#include <OlvaneKit/Flow/FlowRecords.hpp>
#include <OlvaneKit/Flow/FlowSettings.hpp>
#include <OlvaneKit/Flow/FlowShortcut.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Flow/FlowDictation.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <platform/lang.hpp>

#include "../Settings/ShortcutsPane.hpp"

namespace pemma {
namespace {

constexpr float PICKER_WIDTH = 240;
constexpr float FIELD_WIDTH = 170;

using platform::lang::tr;

// Both pointers are borrowed, never freed here, and may be null; the code tests them before use.
// What they point to must outlive its use here, or be replaced by a null first.
FlowStore* listStore = nullptr;
FlowDictation* engine = nullptr;
/// The custom chord being recorded, kept between frames.
FlowShortcutRecording recording;

// Paired with endRecording: the engine is told to pause here and to resume there, so a path that
// leaves recording without endRecording would keep it paused.
void startRecording() {
  recording.start();
  if (engine) engine->setRecordingShortcut(true);
}

// Clears the held keys but not recording.keys. recordChord has stored the keys by the time it
// calls this, and shortcutRow hides a leftover problem because it also tests isRecording.
void endRecording() {
  recording.isRecording = false;
  recording.held.clear();
  if (engine) engine->setRecordingShortcut(false);
}

/// The window's keys while a chord records: a chord taken is stored, then
/// the engine watches it.
void recordChord(Defaults& defaults, const std::vector<SettingsKeyEdge>& keys) {
  // Several edges can arrive in one frame. The test is inside the loop because a release may
  // complete the chord halfway through, and the edges after it must not count towards a new one.
  for (const SettingsKeyEdge& k : keys) {
    if (!recording.isRecording) return;
    // X key codes lie between 8 and 255, so the narrowing to 8 bits loses nothing. The stored
    // chord is made of the Mac codes that come out of this, not of X codes.
    const auto code = FlowShortcut::macCodeForXKey(std::uint8_t(k.keycode), k.keysym);
    if (k.down) {
      // A press only adds to the attempt. The chord is taken on a release, once release() returns
      // true, which lets several keys be gathered before anything is stored.
      recording.press(code);
    } else if (recording.release(code)) {
      // Stored before endRecording, so the new chord is in Defaults by the time the engine is told
      // to watch keys again.
      defaults.setValue("flowCustomShortcut", nlohmann::json(recording.keys));
      endRecording();
    }
  }
}

const char* problemText(FlowShortcutProblem problem) {
  // Has no default case, so a compiler that checks enum switches can point out a problem added
  // later without a text. The empty string after it serves values outside the enum.
  switch (problem) {
    case FlowShortcutProblem::tooMany: return "Four keys at most: press a shorter shortcut.";
    case FlowShortcutProblem::forbiddenKey: return "Escape, Caps Lock and keys without a name can't be in the shortcut.";
    case FlowShortcutProblem::needsModifier: return "One key alone needs Ctrl, Alt, Super or fn with it.";
    case FlowShortcutProblem::tooCommon: return "That key goes with too many shortcuts: add another key.";
  }
  return "";
}

/// The recorded chord's row: its keys (or the wait for them) on a button
/// that records anew, and why the last chord pressed was refused.
void shortcutRow(const std::string& chord) {
  ImGui::TextUnformatted("Custom shortcut");
  ImGui::SameLine(160);
  // Three states share the button: recording wins, then the invitation when no chord is stored,
  // then the chord itself. While recording, the old chord is hidden though still stored.
  const std::string shown = recording.isRecording ? std::string("Press keys\u2026")
                            : chord.empty()       ? std::string("Record shortcut")
                                                  : chord;
  // The button is drawn first and the state tested after, so it stays visible while recording, but
  // a click then doesn't restart the attempt.
  if (ImGui::Button((shown + "##chord").c_str()) && !recording.isRecording) startRecording();
  if (recording.isRecording && recording.problem) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.55f, 0.4f, 1));
    ImGui::TextWrapped("%s", problemText(*recording.problem));
    ImGui::PopStyleColor();
  }
}

/// What is typed into the add rows, kept between frames.
struct Drafts {
  std::string word, from, to, trigger, snippet, program;
  FlowStyle style = FlowStyle::natural;
};
// ImGui edits these strings in place each frame, so they must live longer than one call. An add
// row clears its text only after the entry was accepted.
Drafts drafts;

// Cuts blanks at both ends and keeps those inside. For "  hi there \n" the first kept index is 2
// and the last 9, so 9 - 2 + 1 = 8 characters remain. Text of blanks alone gives an empty string,
// which the add rows take as nothing to add.
std::string trimmedText(const std::string& text) {
  const auto a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
}

// Shared by the default style and the per-program pickers, so both offer the same choices in the
// same order.
constexpr std::pair<FlowStyle, const char*> STYLES[] = {
    {FlowStyle::verbatim, "Verbatim"}, {FlowStyle::natural, "Natural"}, {FlowStyle::polished, "Polished"}};

// Returns true just in the frame where a different row is chosen; clicking the current row changes
// nothing and returns false. Callers can therefore store on true without writing needlessly. N is
// deduced from the array, so a caller passes the table alone.
template <typename T, std::size_t N>
bool picker(const char* id, T& value, const std::pair<T, const char*> (&rows)[N]) {
  // Stays blank when the value matches no row, so an unlisted value is neither shown as something
  // else nor replaced until the user chooses.
  const char* shown = "";
  for (const auto& [v, label] : rows)
    if (v == value) shown = label;
  bool changed = false;
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  if (ImGui::BeginCombo(id, shown)) {
    for (const auto& [v, label] : rows)
      if (ImGui::Selectable(label, v == value) && v != value) {
        value = v;
        changed = true;
      }
    // ImGui wants EndCombo only when BeginCombo returned true, so it belongs inside the block.
    ImGui::EndCombo();
  }
  return changed;
}

/// Why the local model does not listen, when it does not.
const char* localModelHint(SpeechModelState state) {
  // A null result means there is nothing to explain, and the caller draws no line for it. Both
  // failed and unsupported share one text.
  switch (state) {
    case SpeechModelState::ready: return nullptr;
    case SpeechModelState::missing:
      return "The local model (pocketsphinx-en-us) is not installed: the system recogniser listens.";
    case SpeechModelState::downloading: return "The local model is on its way: the system recogniser listens.";
    case SpeechModelState::failed:
    case SpeechModelState::unsupported: return "The local model cannot run here: the system recogniser listens.";
  }
  return nullptr;
}

// The recorded calls' summaries: Claude, the on-device model (none on this
// computer, so it cannot be chosen), or none.
void drawNoteSummaryEngineRow(Defaults& defaults) {
  // Read anew on each draw, so a choice stored below appears in the closed combo from the next
  // frame.
  const NoteSummaryEngine engine = storedSummaryEngine(defaults);
  struct Choice {
    NoteSummaryEngine value;
    const char* label;
    bool available;
  };
  const Choice choices[] = {{NoteSummaryEngine::claude, "Claude", true},
                            {NoteSummaryEngine::apple, "On this computer (unavailable)", false},
                            {NoteSummaryEngine::off, "Off", true}};
  const char* shown = "";
  for (const Choice& c : choices)
    if (c.value == engine) shown = c.label;
  ImGui::TextUnformatted("Call notes summary");
  ImGui::SameLine(160);
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  if (ImGui::BeginCombo("##noteSummaryEngine", shown)) {
    // A disabled Selectable doesn't report a click, so the unavailable row can't be stored from
    // here. It still has a label, which lets the combo show that value if it is the one in force.
    for (const Choice& c : choices)
      if (ImGui::Selectable(c.label, c.value == engine, c.available ? 0 : ImGuiSelectableFlags_Disabled) &&
          c.value != engine)
        defaults.setString("noteSummaryEngine", std::string(rawValue(c.value)));
    ImGui::EndCombo();
  }
}

/// The button that removes row `i` of a list; true when pressed.
bool removeButton(std::size_t i) {
  ImGui::SameLine();
  // The rows of a list share one button label, and ImGui builds a widget's identity from label and
  // ID stack. The index tells the rows apart; without it a click couldn't be assigned to its row.
  ImGui::PushID(int(i));
  const bool pressed = ImGui::SmallButton(std::string(tr("Remove", "Quitar")).c_str());
  ImGui::PopID();
  return pressed;
}

void vocabularyList(FlowStore& store) {
  ImGui::TextUnformatted(std::string(tr("Vocabulary", "Vocabulario")).c_str());
  // A copy: edits reach the store only through setWords, which receives the complete list.
  std::vector<std::string> words = store.words();
  for (std::size_t i = 0; i < words.size(); ++i) {
    ImGui::BulletText("%s", words[i].c_str());
    if (removeButton(i)) {
      // Returns straight after storing, because the erase shifts the later rows and the loop would
      // go on with changed indices. The add row is missing for that one frame and is back in the
      // next.
      words.erase(words.begin() + std::ptrdiff_t(i));
      store.setWords(words);
      return;
    }
  }
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  ImGui::InputTextWithHint("##word", std::string(tr("A word to spell right", "Una palabra bien escrita")).c_str(),
                           &drafts.word);
  ImGui::SameLine();
  const std::string word = trimmedText(drafts.word);
  // A blank word or an exact duplicate is refused, and the draft stays in the field to be
  // corrected. The comparison minds case, so "Ana" and "ana" can both be listed.
  if (ImGui::Button(std::string(tr("Add word", "Añadir palabra")).c_str()) && !word.empty() &&
      std::find(words.begin(), words.end(), word) == words.end()) {
    words.push_back(word);
    store.setWords(words);
    drafts.word.clear();
  }
}

/// A list of pairs (a replacement's phrase and text, a snippet's trigger
/// and text): each row with its Remove, then two fields and an Add button.
/// An entry needs its first field; `needsSecond` its second too.
template <typename Row>
struct PairList {
  // Also used as the ImGui ID scope of the list, which keeps the "##first" and "##second" fields
  // of two lists apart. The pointer is borrowed, so the caller's string must live through the
  // call.
  const char* title;
  // Pointers to members let pairList read and fill any record type with two string fields, without
  // knowing their names.
  std::string Row::*first;
  std::string Row::*second;
  std::string_view firstHint, secondHint, add;
  bool needsSecond;
};

// Takes the rows by value, so it owns a copy it can change and move into `set`. That callback runs
// at most once per call, during the call itself, which is why the callers' lambdas may capture by
// reference.
template <typename Row, typename Set>
void pairList(const PairList<Row>& list, std::vector<Row> rows, std::string& firstDraft, std::string& secondDraft,
              Set set) {
  ImGui::PushID(list.title);
  ImGui::TextUnformatted(list.title);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ImGui::BulletText("%s", (rows[i].*list.first).c_str());
    ImGui::SameLine(240);
    ImGui::TextUnformatted((rows[i].*list.second).c_str());
    if (removeButton(i)) {
      // The rows have been moved away after `set`, so the function must leave here; PopID comes
      // first to keep ImGui's ID stack balanced.
      rows.erase(rows.begin() + std::ptrdiff_t(i));
      set(std::move(rows));
      ImGui::PopID();
      return;
    }
  }
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  ImGui::InputTextWithHint("##first", std::string(list.firstHint).c_str(), &firstDraft);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  ImGui::InputTextWithHint("##second", std::string(list.secondHint).c_str(), &secondDraft);
  ImGui::SameLine();
  const std::string first = trimmedText(firstDraft);
  // The first field is trimmed before it is tested and stored, the second goes in exactly as
  // typed, so leading spaces or line breaks in a text are kept.
  if (ImGui::Button(std::string(list.add).c_str()) && !first.empty() && (!list.needsSecond || !secondDraft.empty())) {
    Row row;
    row.*list.first = first;
    row.*list.second = secondDraft;
    rows.push_back(std::move(row));
    set(std::move(rows));
    firstDraft.clear();
    secondDraft.clear();
  }
  ImGui::PopID();
}

// A replacement may have an empty text: needsSecond is false, so the phrase alone is enough to add
// it.
void replacementList(FlowStore& store) {
  const std::string title(tr("Replacements", "Sustituciones"));
  pairList(PairList<FlowReplacement>{title.c_str(), &FlowReplacement::from, &FlowReplacement::to,
                                     tr("When I say", "Cuando digo"), tr("Write", "Escribir"),
                                     tr("Add replacement", "Añadir sustitución"), false},
           store.replacements(), drafts.from, drafts.to,
           [&](std::vector<FlowReplacement> rows) { store.setReplacements(std::move(rows)); });
}

// Unlike a replacement, a snippet without a text is not accepted, since needsSecond is true here.
void snippetList(FlowStore& store) {
  const std::string title(tr("Snippets", "Fragmentos"));
  pairList(PairList<FlowSnippet>{title.c_str(), &FlowSnippet::trigger, &FlowSnippet::text,
                                 tr("Trigger words", "Palabras clave"), tr("Text it stands for", "Texto que representa"),
                                 tr("Add snippet", "Añadir fragmento"), true},
           store.snippets(), drafts.trigger, drafts.snippet,
           [&](std::vector<FlowSnippet> rows) { store.setSnippets(std::move(rows)); });
}

void programStyleList(FlowStore& store) {
  ImGui::TextUnformatted(std::string(tr("Style per program", "Estilo por programa")).c_str());
  std::vector<FlowAppStyle> rows = store.appStyles();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Keeps the row's style picker apart from the other rows'. It is popped before a change is
    // handled, so the early return below leaves the ID stack balanced.
    ImGui::PushID(int(i));
    ImGui::BulletText("%s", (rows[i].name.empty() ? rows[i].bundleID : rows[i].name).c_str());
    ImGui::SameLine(200);
    ImGui::SetNextItemWidth(120);
    FlowStyle style = rows[i].style;
    const bool changed = picker("##style", style, STYLES);
    ImGui::PopID();
    if (changed) {
      rows[i].style = style;
      store.setAppStyles(rows);
      return;
    }
    if (removeButton(i)) {
      rows.erase(rows.begin() + std::ptrdiff_t(i));
      store.setAppStyles(rows);
      return;
    }
  }
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  ImGui::InputTextWithHint("##program", std::string(tr("Program (window class)", "Programa (clase de ventana)")).c_str(),
                           &drafts.program);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  // The result is ignored because the choice lives in drafts until the button is pressed. After an
  // add the name is cleared but the style stays, ready for the next program.
  picker("##newstyle", drafts.style, STYLES);
  ImGui::SameLine();
  const std::string program = trimmedText(drafts.program);
  if (ImGui::Button(std::string(tr("Add program", "Añadir programa")).c_str()) && !program.empty()) {
    // A program already listed takes the new style: the first entry wins.
    auto same = std::find_if(rows.begin(), rows.end(), [&](const FlowAppStyle& r) { return r.bundleID == program; });
    // A new entry gets the typed text as both its identifier and its name. Matching is exact and
    // minds case, so a differently written class makes a second entry.
    if (same != rows.end()) same->style = drafts.style;
    else rows.push_back({program, program, drafts.style});
    store.setAppStyles(rows);
    drafts.program.clear();
  }
}

}  // namespace

void useDictationStore(FlowStore* store) { listStore = store; }

// A recording must be ended while `engine` still points to the old engine, so that this one is
// told to resume; after the assignment the message would go to the new one. Setting the same
// pointer again leaves a recording running.
void useDictationEngine(FlowDictation* e) {
  if (engine && e != engine) stopDictationShortcutRecording();
  engine = e;
}

// endRecording is skipped when nothing records, so the engine gets no needless resume; cancel runs
// in both cases.
void stopDictationShortcutRecording() {
  if (recording.isRecording) endRecording();
  recording.cancel();
}

void drawDictationSettings(Defaults& defaults, const std::vector<SettingsKeyEdge>& keys) {
  ImGui::PushID("general.dictation");
  recordChord(defaults, keys);
  // Two copies are kept, one untouched and one edited by the controls, so that store() is given
  // both the old and the new values.
  const FlowDictationSettings before = FlowDictationSettings::read(defaults);
  FlowDictationSettings s = before;
  ImGui::Checkbox("Hold a key to dictate into any program", &s.isEnabled);
  const std::string chord = FlowShortcut::compact(FlowShortcut::order(defaults), FlowShortcut::typed);
  // The row table below holds a bare pointer into this string, so it must stay alive until the
  // picker has been drawn.
  const std::string customLabel = flowKeyLabel(FlowKey::custom, chord);
  const std::pair<FlowKey, const char*> rows[] = {{FlowKey::rightOption, "Right Alt"},
                                                  {FlowKey::rightCommand, "Right Super"},
                                                  {FlowKey::rightControl, "Right Ctrl"},
                                                  {FlowKey::fn, "fn"},
                                                  {FlowKey::custom, customLabel.c_str()}};
  ImGui::TextUnformatted("Dictation key");
  ImGui::SameLine(160);
  // Choosing the custom key starts recording at once. When it is already chosen, picking it again
  // reports no change, and a new chord is recorded through the button in shortcutRow.
  if (picker("##key", s.key, rows) && s.key == FlowKey::custom) startRecording();
  // With another key chosen the chord row is gone, so a recording still running is stopped here;
  // otherwise the engine would stay paused with no control on screen to end it.
  if (s.key == FlowKey::custom) shortcutRow(chord);
  else if (recording.isRecording) stopDictationShortcutRecording();
  const std::pair<FlowPillEdge, const char*> edges[] = {
      {FlowPillEdge::bottom, "Bottom"}, {FlowPillEdge::left, "Left"}, {FlowPillEdge::right, "Right"}};
  ImGui::TextUnformatted("Pill");
  ImGui::SameLine(160);
  picker("##edge", s.pillEdge, edges);
  ImGui::Checkbox("One tap starts hands-free dictation", &s.oneTapHandsFree);
  ImGui::Checkbox("Mute the sound while dictating", &s.muteOutput);
  ImGui::TextUnformatted("Language");
  ImGui::SameLine(160);
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  const std::string automatic(tr("Automatic", "Automático"));
  if (ImGui::BeginCombo("##language", s.language == "auto" ? automatic.c_str() : MacDictation::name(s.language).c_str())) {
    if (ImGui::Selectable(automatic.c_str(), s.language == "auto")) s.language = "auto";
    for (const std::string& id : MacDictation::allLanguages())
      if (ImGui::Selectable(MacDictation::name(id).c_str(), id == s.language)) s.language = id;
    ImGui::EndCombo();
  }
  // Must come after the last control that edits `s`; a change made to it below this line would be
  // lost at the end of the frame.
  s.store(defaults, before);

  // The store's settings, read and written through the same keys.
  bool cleanup = defaults.boolValue("flowCleanup").value_or(false);
  if (ImGui::Checkbox("Clean up with Claude", &cleanup)) defaults.setBool("flowCleanup", cleanup);
  bool prompt = defaults.boolValue("flowPromptMode").value_or(false);
  if (ImGui::Checkbox("Turn what I say into a prompt", &prompt)) defaults.setBool("flowPromptMode", prompt);
  std::string translate = defaults.stringValue("flowTranslateTo").value_or("");
  ImGui::TextUnformatted("Translate to");
  ImGui::SameLine(160);
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  if (ImGui::BeginCombo("##translate", translate.empty() ? "Off" : translate.c_str())) {
    if (ImGui::Selectable("Off", translate.empty())) defaults.setString("flowTranslateTo", "");
    // The language codes double as labels. `translate` isn't updated on a click, so the highlight
    // moves in the next frame, when the stored value is read again.
    for (const FlowLanguage& l : FlowLanguages::all()) {
      const std::string code(l.code);
      if (ImGui::Selectable(code.c_str(), code == translate)) defaults.setString("flowTranslateTo", code);
    }
    ImGui::EndCombo();
  }
  const std::string storedStyle = defaults.stringValue("flowDefaultStyle").value_or("");
  // A missing or unknown stored style shows as natural, but that fallback isn't written to
  // Defaults until the user picks a style.
  FlowStyle style = flowStyleFromRaw(storedStyle).value_or(FlowStyle::natural);
  ImGui::TextUnformatted("Default style");
  ImGui::SameLine(160);
  if (picker("##style", style, STYLES)) defaults.setString("flowDefaultStyle", rawValue(style));
  // This local hides the file-level engine pointer for the rest of the function, so code that
  // needs the dictation engine can't go below this line under that name.
  FlowEngine engine = flowEngineFromRaw(defaults.stringValue("flowEngine").value_or(""));
  const std::pair<FlowEngine, const char*> engines[] = {{FlowEngine::parakeet, "Parakeet"},
                                                        {FlowEngine::apple, "System recogniser"}};
  ImGui::TextUnformatted("Recogniser");
  ImGui::SameLine(160);
  if (picker("##engine", engine, engines)) defaults.setString("flowEngine", rawValue(engine));
  // Tests the value after the picker ran, so the hint appears or goes in the same frame as the
  // choice.
  if (engine == FlowEngine::parakeet)
    if (const char* why = localModelHint(Parakeet::shared().state())) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ImGui::TextWrapped("%s", why);
      ImGui::PopStyleColor();
    }
  int keep = static_cast<int>(defaults.integerValue("flowKeepDays").value_or(30));
  ImGui::TextUnformatted("Keep history (days)");
  ImGui::SameLine(160);
  ImGui::SetNextItemWidth(PICKER_WIDTH);
  // The buttons step by 1, or by 7 with Ctrl held. A negative number isn't stored: from 0 a step
  // down gives -1, and the next frame reads 0 back from Defaults.
  if (ImGui::InputInt("##keep", &keep, 1, 7) && keep >= 0) defaults.setInteger("flowKeepDays", keep);
  if (listStore) {
    ImGui::Separator();
    vocabularyList(*listStore);
    ImGui::Separator();
    replacementList(*listStore);
    ImGui::Separator();
    snippetList(*listStore);
    ImGui::Separator();
    programStyleList(*listStore);
  }
  drawNoteSummaryEngineRow(defaults);
  ImGui::PopID();
}

}  // namespace pemma
