/*
 * Keeps the app's settings, task focus and board contents, and ties them to the stored defaults.
 * The constructor reads saved values and registers reloadFeedSettings for later changes in the
 * store. The plain setters update the field, write the default and then call signalChange, so
 * observers see the new value. setMainPill and setFocus also check the id first and ignore one
 * they do not accept.
 */
#include "AppState.hpp"

#include "Defaults.hpp"
#include "PillCatalog.hpp"

namespace pemma {

AppState::AppState(Defaults& defaults) : defaults_(defaults) {
  // A provider text that is not recognised leaves the default. Going through the setter also
  // writes the value back and signals.
  if (auto p = defaults_.stringValue("chatProvider"))
    if (auto provider = chatProviderFromRaw(*p)) setChatProvider(*provider);
  if (auto v = defaults_.boolValue("hotkeyEnabled")) setHotkeyEnabled(*v);
  // Values outside the fields' ranges are ignored and the defaults kept.
  if (auto v = defaults_.integerValue("hotkeyFlags"); v && *v >= 0) hotkeyFlags_ = std::uint64_t(*v);
  // The range test comes before the narrowing cast, since 70000 would otherwise wrap to 4464 and
  // select another key.
  if (auto v = defaults_.integerValue("hotkeyCode"); v && *v >= 0 && *v <= 0xFFFF) hotkeyCode_ = std::uint16_t(*v);
  reloadFeedSettings();
  // The callback holds this, so the object must stay at its address for as long as defaults_ may
  // call it.
  defaults_.onChange([this] { reloadFeedSettings(); });
  if (auto stored = defaults_.dataValue("claudePlanUsage"))
    if (auto usage = ClaudePlanGauge::decode(*stored)) claudePlanUsage = *usage;
  if (auto v = defaults_.boolValue("showPlanInNotch")) setShowPlanInNotch(*v);
  if (auto v = defaults_.boolValue("showCodexPlanInNotch")) setShowCodexPlanInNotch(*v);
  // A stored main pill the catalogue no longer lets be main leaves the default.
  if (auto v = defaults_.stringValue("mainPill"); v && PillCatalog::canBeMain(*v)) {
    // Set directly, because setMainPill would also signal and move the focus.
    mainPillId = *v;
    defaults_.setString("mainPill", mainPillId);
  }
}

void AppState::signalChange() {
  // Runs over a copy so that an observer may add or remove observers without breaking the loop.
  // Such changes take effect from the next signal.
  auto observers = observers_;
  for (auto& fn : observers) fn();
}

void AppState::setSoundEnabled(bool v) {
  // The field is set before the write: should the write trigger reloadFeedSettings, the stored
  // value already equals the field and no second round starts.
  soundEnabled_ = v;
  defaults_.setBool("soundEnabled", v);
  signalChange();
}

void AppState::setChatProvider(ChatProvider v) {
  chatProvider_ = v;
  defaults_.setString("chatProvider", info(v).rawValue);
  signalChange();
}

void AppState::setOpenOnHover(bool v) {
  openOnHover_ = v;
  defaults_.setBool("openOnHover", v);
  signalChange();
}

void AppState::setAutoCloseInterval(double seconds) {
  autoCloseInterval_ = seconds;
  defaults_.setDouble("autoCloseInterval", seconds);
  signalChange();
}

void AppState::setAbsenceInterval(double seconds) {
  absenceInterval_ = seconds;
  defaults_.setDouble("absenceInterval", seconds);
  signalChange();
}

void AppState::setHotkeyEnabled(bool v) {
  hotkeyEnabled_ = v;
  defaults_.setBool("hotkeyEnabled", v);
  signalChange();
}

void AppState::setIslandPlacement(IslandPlacement v) {
  islandPlacement_ = v;
  // Updated before the signal, so observers that ask for the current placement get the new one.
  setCurrentPlacement(v);
  defaults_.setString("islandPlacement", rawValue(v));
  signalChange();
}

void AppState::setIslandDisplay(IslandDisplayChoice v) {
  islandDisplay_ = std::move(v);
  // Reads the field, because v has been moved from.
  defaults_.setString("islandDisplay", islandDisplay_.storageValue());
  signalChange();
}

void AppState::setShowPlanInNotch(bool v) {
  showPlanInNotch_ = v;
  defaults_.setBool("showPlanInNotch", v);
  signalChange();
}

void AppState::setShowCodexPlanInNotch(bool v) {
  showCodexPlanInNotch_ = v;
  defaults_.setBool("showCodexPlanInNotch", v);
  signalChange();
}

void AppState::setMainPill(const std::string& id) {
  if (!PillCatalog::canBeMain(id)) return;
  mainPillId = id;
  defaults_.setString("mainPill", id);
  signalChange();
  // Signals a second time when a task has this id. Without such a task the focus stays where it
  // was.
  setFocus(id);
}

// Takes over values changed in the store. A missing key leaves its field alone, and the comparison
// with the field matters because the setters write back and signal: without it, a change callback
// could set off another write.
void AppState::reloadFeedSettings() {
  if (auto v = defaults_.boolValue("soundEnabled"); v && *v != soundEnabled_) setSoundEnabled(*v);
  if (auto v = defaults_.boolValue("openOnHover"); v && *v != openOnHover_) setOpenOnHover(*v);
  if (auto v = defaults_.doubleValue("autoCloseInterval"); v && *v != autoCloseInterval_) setAutoCloseInterval(*v);
  if (auto v = defaults_.doubleValue("absenceInterval"); v && *v != absenceInterval_) setAbsenceInterval(*v);
  if (auto v = defaults_.stringValue("islandDisplay")) {
    auto choice = IslandDisplayChoice::fromStorage(*v);
    if (choice != islandDisplay_) setIslandDisplay(choice);
  }
  if (auto v = defaults_.stringValue("islandPlacement"))
    if (auto p = fromRawValue<IslandPlacement>(*v, ISLAND_PLACEMENT_NAMES); p && *p != islandPlacement_)
      setIslandPlacement(*p);
}

// Falls back to the first task when no focus is set or the focused task is gone, and gives null
// when there are no tasks. The pointer leads into tasks and is valid until that list changes.
const AgentTask* AppState::focusTask() const {
  if (focusId)
    for (const auto& t : tasks)
      if (t.id == *focusId) return &t;
  return tasks.empty() ? nullptr : &tasks.front();
}

std::vector<BoardSlot> AppState::gridSlots() const {
  std::vector<BoardCell> cells;
  // Just the task named by focusId is left out. The last value is true when the id contains "#",
  // as in "build#2".
  for (const auto& t : tasks)
    if (!focusId || t.id != *focusId) cells.push_back({t.id, t.state, t.id.find('#') != std::string::npos});
  return boardSlots(cells, 4);
}

void AppState::setFocus(const std::string& id) {
  for (auto& t : tasks) {
    if (t.id != id) continue;
    focusId = id;
    t.pillBadge.reset();
    // The badge is cleared before the signal so observers see it gone. Returning straight after
    // matters too: an observer may change tasks, which would invalidate the loop.
    signalChange();
    return;
  }
}

}  // namespace pemma
