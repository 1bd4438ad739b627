/*
 * Holds the program's live settings and pill list and keeps them in step with the defaults store.
 * At start the stored values replace the built-in ones; from then on a setting's setter assigns
 * the field, writes its key and signals the observers, in that order. Changes made in the store
 * itself come back through its change callback, which re-reads a part of the keys. Pill changes
 * settle the main pill and the switched-on set first, then bring `tasks` into line with them, then
 * repair focus and mode. The observers run inside the signalling call, so they can see a state
 * between two of these steps.
 */
#include "AppState.hpp"

#include <ctime>

#include "../Mascot/Outfits.hpp"
#include "../Sound/SoundEngine.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "Defaults.hpp"
#include "../Pills/PillCatalog.hpp"

namespace pemma {

namespace {

/// The strings of a stored JSON array of strings; none for anything else.
std::optional<std::vector<std::string>> stringArray(const std::optional<nlohmann::json>& value) {
  if (!value || !value->is_array()) return std::nullopt;
  // One element of another type rejects the whole array: ["a", 1] gives none, where the conversion
  // below would throw on the 1. An empty array passes and gives an empty list.
  if (!std::all_of(value->begin(), value->end(), [](const nlohmann::json& v) { return v.is_string(); })) return std::nullopt;
  return value->get<std::vector<std::string>>();
}

// Parsing runs without exceptions: malformed text becomes a discarded value, which is no array and
// so ends as none. A stored "[]" gives an empty set, not none, so a choice of nothing survives a
// restart.
std::optional<std::set<std::string>> storedSet(const Defaults& defaults, std::string_view key) {
  auto stored = defaults.dataValue(key);
  if (!stored) return std::nullopt;
  auto strings = stringArray(nlohmann::json::parse(*stored, nullptr, false));
  if (!strings) return std::nullopt;
  return std::set<std::string>(strings->begin(), strings->end());
}

}  // namespace

// Most fields are loaded through their setters, which write the value straight back; no observer
// can be registered yet, so the signals reach nobody. `defaults` is kept by reference and has to
// outlive this object.
AppState::AppState(Defaults& defaults) : defaults_(defaults) {
  if (auto languages = stringArray(defaults_.value("AppleLanguages")); languages && !languages->empty())
    appLanguage_ = languages->front();
  // The stored outfit, auto when none or an unknown one is stored; written
  // back, so after every start the key names an outfit.
  std::optional<Outfit> outfit;
  if (auto v = defaults_.stringValue("tuffetOutfit")) outfit = fromRawValue<Outfit>(*v, OUTFIT_NAMES);
  setTuffetOutfitSelection(outfit.value_or(Outfit::automatic));
  if (auto p = defaults_.stringValue("chatProvider"))
    if (auto provider = chatProviderFromRaw(*p)) setChatProvider(*provider);
  if (auto v = defaults_.boolValue("hotkeyEnabled")) setHotkeyEnabled(*v);
  // Values outside the fields' ranges are ignored and the defaults kept.
  if (auto v = defaults_.integerValue("hotkeyFlags"); v && *v >= 0) hotkeyFlags_ = std::uint64_t(*v);
  // The range is checked before the narrowing cast: 65536 would otherwise turn into key code 0.
  if (auto v = defaults_.integerValue("hotkeyCode"); v && *v >= 0 && *v <= 0xFFFF) hotkeyCode_ = std::uint16_t(*v);
  reloadFeedSettings();
  // The reload above calls the volume setter only for a stored value that differs from the field.
  // Without this line the engine would not hear of the built-in 0.12 when nothing else is stored.
  SoundEngine::shared().setVolume(float(soundVolume_));
  defaults_.onChange([this] { reloadFeedSettings(); });
  // A stored set that is not a JSON array of strings keeps the default one.
  if (auto projects = storedSet(defaults_, "vercelProjectFilter")) setVercelProjectFilter(std::move(*projects));
  if (auto workflows = storedSet(defaults_, "n8nWorkflowFilter")) setN8nWorkflowFilter(std::move(*workflows));
  if (auto ids = storedSet(defaults_, "activeIntegrations")) setActiveIntegrations(std::move(*ids));
  if (auto stored = defaults_.dataValue("claudePlanUsage"))
    if (auto usage = ClaudePlanGauge::decode(*stored)) claudePlanUsage = *usage;
  if (auto v = defaults_.boolValue("showPlanInNotch")) setShowPlanInNotch(*v);
  if (auto v = defaults_.boolValue("showCodexPlanInNotch")) setShowCodexPlanInNotch(*v);
  // A stored main pill the catalogue no longer lets be main leaves the default.
  if (auto v = defaults_.stringValue("mainPill"); v && PillCatalog::canBeMain(*v)) {
    // Assigned directly, since `setMainPill` would also build the pills and move the focus, which
    // is left to `loadIntegrationTasks`.
    mainPillId = *v;
    defaults_.setString("mainPill", mainPillId);
  }
}

void AppState::refreshCodexPlanUsage() {
  const Instant now = std::chrono::system_clock::now();
  constexpr auto MINUTE = std::chrono::seconds(60);
  if (codexPlanUsage && now - codexPlanUsage->updatedAt < MINUTE) return;
  if (codexFetchInFlight_) return;
  if (lastCodexAttempt_ && now - *lastCodexAttempt_ <= MINUTE) return;
  // Checked before the flag and the time are set: without a reader no callback would ever clear
  // the flag, and every later request would be turned away.
  if (!readCodexPlan) return;
  // Set before the call, so that a reader answering at once clears the flag; set afterwards, it
  // would stay true for good.
  codexFetchInFlight_ = true;
  lastCodexAttempt_ = now;
  // The callback holds its own share of the flag, which therefore outlives this object. It has to
  // be tested before anything is reached through `this`.
  readCodexPlan([this, alive = alive_](std::optional<CodexPlanUsage> reading) {
    if (!*alive) return;
    // Cleared for a failed reading too. `lastCodexAttempt_` stays, so the next try still waits out
    // its minute.
    codexFetchInFlight_ = false;
    if (!reading) return;
    codexPlanUsage = std::move(reading);
    signalChange();
  });
}

void AppState::signalChange() {
  // Walks a copy, because an observer may register another one and so reallocate the list. The
  // newcomer is first called at the next signal.
  auto observers = observers_;
  for (auto& fn : observers) fn();
}

void AppState::setSoundEnabled(bool v) {
  // The field changes before the write, so a reload set off by that write finds both values equal
  // and stops. Equal values are not filtered out here: assigning the same one again still writes
  // and signals.
  soundEnabled_ = v;
  defaults_.setBool("soundEnabled", v);
  signalChange();
}

void AppState::setSoundVolume(double v) {
  soundVolume_ = v;
  defaults_.setDouble("soundVolume", v);
  SoundEngine::shared().setVolume(float(v));
  signalChange();
}

void AppState::setAlertsFromAllPills(bool v) {
  alertsFromAllPills_ = v;
  defaults_.setBool("alertsFromAllPills", v);
  signalChange();
}

Outfit AppState::resolvedOutfit() const {
  if (wardrobePreviewOutfit) return *wardrobePreviewOutfit;
  if (tuffetOutfitSelection_ != Outfit::automatic) return tuffetOutfitSelection_;
  const std::time_t now = std::time(nullptr);
  // The limit starts at 0, so the first call works the outfit out; later calls reuse it until
  // local midnight. The cache fields are mutable because this method is const.
  if (now >= seasonalUntil_) {
    seasonal_ = seasonalOutfit(now);
    std::tm local{};
    localtime_r(&now, &local);
    // `mktime` carries an overflowing day into the next month: on 31 December the day becomes 32,
    // which yields 1 January, 00:00.
    local.tm_mday += 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Leaves it to `mktime` to find out whether summer time holds at that midnight; today's flag
    // could be an hour off when the clocks change in between.
    local.tm_isdst = -1;
    const std::time_t next = std::mktime(&local);
    // If the time cannot be worked out, the outfit is kept for an hour and then tried again.
    seasonalUntil_ = next != std::time_t(-1) ? next : now + 3600;
  }
  return seasonal_;
}

void AppState::setTuffetOutfitSelection(Outfit v) {
  tuffetOutfitSelection_ = v;
  defaults_.setString("tuffetOutfit", rawValue(v));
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

void AppState::setHotkeyFlags(std::uint64_t flags) {
  hotkeyFlags_ = flags;
  defaults_.setInteger("hotkeyFlags", std::int64_t(flags));
  signalChange();
}

void AppState::setHotkeyCode(std::uint16_t code) {
  hotkeyCode_ = code;
  defaults_.setInteger("hotkeyCode", code);
  signalChange();
}

void AppState::setIslandPlacement(IslandPlacement v) {
  islandPlacement_ = v;
  // Done before the signal, so observers that ask for the program-wide placement get the new one.
  setCurrentPlacement(v);
  defaults_.setString("islandPlacement", rawValue(v));
  signalChange();
}

void AppState::setIslandDisplay(IslandDisplayChoice v) {
  islandDisplay_ = std::move(v);
  // Reads the field, as `v` has been moved from.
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

void AppState::setVercelProjectFilter(std::set<std::string> projects) {
  vercelProjectFilter_ = std::move(projects);
  // Written from the field, since the parameter has been moved from. A set iterates in sorted
  // order, so equal sets give the same text, and an empty one is written as "[]".
  defaults_.setData("vercelProjectFilter", nlohmann::json(vercelProjectFilter_).dump());
  signalChange();
}

void AppState::setN8nWorkflowFilter(std::set<std::string> workflows) {
  n8nWorkflowFilter_ = std::move(workflows);
  defaults_.setData("n8nWorkflowFilter", nlohmann::json(n8nWorkflowFilter_).dump());
  signalChange();
}

void AppState::setActiveIntegrations(std::set<std::string> ids) {
  activeIntegrations_ = std::move(ids);
  defaults_.setData("activeIntegrations", nlohmann::json(activeIntegrations_).dump());
  signalChange();
}

AgentTask AppState::integrationTask(const PillDefinition& entry) const {
  const auto colors = defaults_.value("pillColors").value_or(nlohmann::json::object());
  return AgentTask{.id = std::string(entry.id),
                   .name = std::string(entry.name),
                   .color = PillColors::colorOf(entry, colors),
                   .source = entry.source,
                   .isIntegration = true};
}

void AppState::setPillColor(const std::string& id, std::optional<std::string> color) {
  const PillDefinition* entry = PillCatalog::definition(id);
  if (entry == nullptr) return;
  auto colors = PillColors::stored(defaults_);
  const auto wanted = color ? PillColors::normalized(*color) : std::nullopt;
  // Both sides are compared in normalized form, so the default colour spelt another way also
  // removes the override. `wanted` is none both for a missing colour and for one that cannot be
  // normalized.
  if (!wanted || PillColors::normalized(entry->defaultColor) == wanted) colors.erase(id);
  else colors[id] = *wanted;
  PillColors::setStored(defaults_, colors);
  // Every catalogue pill takes its colour again: the override, else its default.
  const auto stored = defaults_.value("pillColors").value_or(nlohmann::json::object());
  bool changed = false;
  for (AgentTask& task : tasks)
    if (const PillDefinition* d = PillCatalog::definition(task.id)) {
      // The colours were read back after the write, so this sees the new override. Observers are
      // signalled only if some task really changed colour.
      const std::string want = PillColors::colorOf(*d, stored);
      if (task.color != want) {
        task.color = want;
        changed = true;
      }
    }
  if (changed) signalChange();
}

void AppState::loadIntegrationTasks() {
  std::set<std::string> offered;
  for (const std::string& id : activeIntegrations_)
    if (PillCatalog::isAvailable(id)) offered.insert(id);
  // This already signals, while `tasks` still holds the old pills.
  setActiveIntegrations(std::move(offered));
  // Has to come before the main pill is taken out of the set: if "integration_claude" steps in
  // here, it must leave the set as well.
  if (!PillCatalog::canBeMain(mainPillId)) {
    mainPillId = "integration_claude";
    defaults_.setString("mainPill", mainPillId);
  }
  std::set<std::string> others = activeIntegrations_;
  others.erase(mainPillId);
  setActiveIntegrations(std::move(others));
  for (const PillDefinition& entry : PillCatalog::available()) {
    const bool wanted = entry.id == mainPillId || activeIntegrations_.contains(std::string(entry.id));
    // A wanted pill that already has a task keeps it untouched, with its state, steps and badge;
    // only missing ones are created.
    const bool present = std::any_of(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == entry.id; });
    if (present && !wanted) std::erase_if(tasks, [&](const AgentTask& t) { return t.id == entry.id; });
    else if (!present && wanted) tasks.push_back(integrationTask(entry));
  }
  sortTasksByCatalog();
  if (!focusId) focusId = mainPillId;
  syncMode();
  signalChange();
}

void AppState::sortTasksByCatalog() {
  std::map<std::string_view, std::size_t> position;
  const auto offered = PillCatalog::available();
  for (std::size_t i = 0; i < offered.size(); ++i) position[offered[i].id] = i;
  std::vector<AgentTask> catalog, others;
  for (AgentTask& t : tasks) (position.contains(t.id) ? catalog : others).push_back(std::move(t));
  // Every id in `catalog` is a key of `position`, so `at` cannot throw here.
  std::stable_sort(catalog.begin(), catalog.end(),
                   [&](const AgentTask& a, const AgentTask& b) { return position.at(a.id) < position.at(b.id); });
  auto claude = std::find_if(catalog.begin(), catalog.end(), [](const AgentTask& t) { return t.id == "integration_claude"; });
  std::vector<AgentTask> sorted;
  sorted.reserve(catalog.size() + others.size());
  // The split lies just after Claude Code's pill, or at the start without it. If the catalogue
  // lists Claude Code before GitHub, the tasks GitHub, session, Claude Code come out as Claude
  // Code, session, GitHub.
  auto split = claude == catalog.end() ? catalog.begin() : claude + 1;
  std::move(catalog.begin(), split, std::back_inserter(sorted));
  std::move(others.begin(), others.end(), std::back_inserter(sorted));
  std::move(split, catalog.end(), std::back_inserter(sorted));
  tasks = std::move(sorted);
}

void AppState::setMainPill(const std::string& id) {
  if (!PillCatalog::canBeMain(id)) return;
  mainPillId = id;
  defaults_.setString("mainPill", id);
  // The new main pill leaves the set, but the former one is not put in. With main A and B switched
  // on, choosing B leaves an empty set, and the rebuild below drops A's task if the catalogue
  // still offers A.
  std::set<std::string> others = activeIntegrations_;
  others.erase(id);
  setActiveIntegrations(std::move(others));
  loadIntegrationTasks();
  // Comes after the rebuild, because `setFocus` does nothing until the pill has its task.
  setFocus(id);
}

void AppState::toggleIntegration(const std::string& id) {
  if (id == mainPillId || !PillCatalog::isAvailable(id)) return;
  // Switching off is handled before the limit is tested, so it also works with four on.
  if (activeIntegrations_.contains(id)) {
    std::set<std::string> others = activeIntegrations_;
    others.erase(id);
    setActiveIntegrations(std::move(others));
    std::erase_if(tasks, [&](const AgentTask& t) { return t.id == id; });
    if (focusId == id) focusId = mainPillId;
    syncMode();
    signalChange();
    return;
  }
  // Four at most; a fifth is refused without a word.
  if (activeIntegrations_.size() > 3) return;
  std::set<std::string> more = activeIntegrations_;
  more.insert(id);
  setActiveIntegrations(std::move(more));
  if (std::none_of(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; })) {
    // The dereference relies on an available id having a catalogue entry. The new task is appended
    // and then sorted into its place.
    tasks.push_back(integrationTask(*PillCatalog::definition(id)));
    sortTasksByCatalog();
  }
  syncMode();
  signalChange();
}

void AppState::removeTask(const std::string& id) {
  const PillDefinition* entry = PillCatalog::definition(id);
  // A session's own pill has no catalogue entry, so it is kept only if it is the main pill.
  const bool keep = id == mainPillId || (entry && activeIntegrations_.contains(id));
  if (keep) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; });
    if (it == tasks.end()) return;
    it->state = BotState::idle;
    it->steps.clear();
    // Goes back to 0 together with the steps, as the old index would point past the emptied list.
    it->stepIndex = 0;
    it->pillBadge.reset();
    if (entry) it->name = std::string(entry->name);
    signalChange();
    return;
  }
  std::erase_if(tasks, [&](const AgentTask& t) { return t.id == id; });
  if (focusId == id) focusId = mainPillId;
  syncMode();
  syncView();
  signalChange();
}

void AppState::syncMode() {
  // Only compact and hidden turn into each other; an expanded island keeps its mode even when the
  // last pill goes.
  if (tasks.empty() && mode == IslandMode::compact) mode = IslandMode::hidden;
  else if (!tasks.empty() && mode == IslandMode::hidden) mode = IslandMode::compact;
}

void AppState::syncView() {
  if (mode != IslandMode::expanded) return;
  // Only the overview and the empty screen are exchanged; any other open screen stays.
  if (view == IslandView::empty && !tasks.empty()) view = IslandView::overview;
  else if (view == IslandView::overview && tasks.empty()) view = IslandView::empty;
}

void AppState::reloadFeedSettings() {
  // A missing key leaves its field alone. The comparison matters: the setter writes to the store,
  // and if that write calls back here, an unconditional assignment would go round without end.
  if (auto v = defaults_.boolValue("soundEnabled"); v && *v != soundEnabled_) setSoundEnabled(*v);
  if (auto v = defaults_.doubleValue("soundVolume"); v && *v != soundVolume_) setSoundVolume(*v);
  if (auto v = defaults_.boolValue("openOnHover"); v && *v != openOnHover_) setOpenOnHover(*v);
  if (auto v = defaults_.boolValue("alertsFromAllPills"); v && *v != alertsFromAllPills_) setAlertsFromAllPills(*v);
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

// The pointer leads into `tasks`, so it must not be kept across a change of that list. A focus id
// whose task is gone falls back on the first task.
const AgentTask* AppState::focusTask() const {
  if (focusId)
    for (const auto& t : tasks)
      if (t.id == *focusId) return &t;
  return tasks.empty() ? nullptr : &tasks.front();
}

std::vector<BoardSlot> AppState::gridSlots() const {
  std::vector<BoardCell> cells;
  for (const auto& t : tasks)
    if (!focusId || t.id != *focusId) cells.push_back({t.id, t.state, t.id.find('#') != std::string::npos});
  return boardSlots(cells, 4);
}

void AppState::setFocus(const std::string& id) {
  for (auto& t : tasks) {
    if (t.id != id) continue;
    focusId = id;
    t.pillBadge.reset();
    signalChange();
    // Leaves the loop right after the signal, since an observer may have changed `tasks` and made
    // `t` and the iteration invalid.
    return;
  }
}

}  // namespace pemma
