/*
 * Watches a folder of JSON files and turns their changes into settings, sessions, alerts and
 * requests for the program. A background thread waits on inotify, feedPass reads the files whose
 * stamp changed, and deliver posts the result to the main queue, where the defaults, the session
 * list and the hooks receive it. The first pass runs inside start, before the thread exists, so
 * the watch state is used by one thread at a time without a lock. A file that cannot be read or is
 * not valid is logged, and what was applied before it stays.
 */
#include "TarnwickFeed.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <platform/paths.hpp>
#include <tarnwick_core/json/json.hpp>

namespace pemma {

namespace fs = std::filesystem;
namespace settings = tarnwick_core::settings;

namespace {

/// Whether a file should be read: it exists and its stamp differs from the
/// remembered one. The new stamp is remembered before the read, so a file
/// that fails is not tried (nor logged) again until it changes.
bool changed(const fs::path& file, std::optional<FeedStamp>& remembered) {
  // A missing file leaves the remembered stamp alone, so one that comes back with the same stamp
  // is not read again.
  auto stamp = feedStamp(file);
  if (!stamp || stamp == remembered) return false;
  remembered = stamp;
  return true;
}

auto nowMs() -> std::uint64_t {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 here; the plain cast would wrap to a huge number.
  return ms.count() < 0 ? 0 : std::uint64_t(ms.count());
}

/// A volume in its shortest form, with ".0" on a whole number ("2.0").
std::string volumeText(double v) {
  std::string text = fmt::format("{}", v);
  // 2.0 formats as "2" and becomes "2.0", while "0.5" and "1e+30" already show they are not
  // integers. Infinity and NaN are left as they are.
  if (std::isfinite(v) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

/// The first value after `key` in /proc/stat ("btime"), seconds.
std::optional<std::uint64_t> bootSeconds() {
  std::ifstream in("/proc/stat");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key) {
    if (key == "btime" && (in >> value)) return value;
    // Skips the rest of the line, so only the first word of a line is ever compared with "btime".
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

/// Field 22 of /proc/self/stat: the start in clock ticks after boot. The
/// command name (field 2) may hold spaces, so counting starts after its ")".
std::optional<std::uint64_t> startTicks() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The last ")" is taken because the name may hold one too: in "12 (a) b) S 1" the first word
  // after it is "S", field 3. The loop below counts from there, and `field` ends up holding field
  // 22.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(rest >> field)) return std::nullopt;
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

TarnwickSessions& TarnwickSessions::shared() {
  static TarnwickSessions sessions;
  return sessions;
}

// The new list is in place before the observers run, and they run from a copy so that a change to
// observers_ does not disturb the loop. Pointers into the old list, such as a target TarnwickChat
// found earlier, are no longer valid after this.
void TarnwickSessions::setProjects(std::vector<link::FeedProject> projects) {
  projects_ = std::move(projects);
  auto observers = observers_;
  for (auto& fn : observers) fn();
}

std::size_t sessionCount(const std::vector<link::FeedProject>& projects) {
  std::size_t n = 0;
  for (const auto& p : projects) n += p.sessions.size();
  return n;
}

// The mark's value indexes the name table, so the enum and the table must keep the same order.
fs::path markFile(link::Mark mark, const fs::path& folder) {
  return folder / "marks" / (std::string(link::MARK_NAMES[std::size_t(mark)]) + ".png");
}

// Normalising works on the path's text alone; the file need not exist.
fs::path faceFile(const link::FeedSession& session, const fs::path& folder) {
  return (folder / session.face).lexically_normal();
}

namespace {

/// The value under `key`, which must be there and of the type `Want` reads.
template <class Want>
std::expected<Want, std::string> field(const nlohmann::json& o, const char* key) {
  auto at = o.find(key);
  if (at == o.end()) return std::unexpected(fmt::format("missing key \"{}\"", key));
  const auto& v = *at;
  // A branch returns only when the JSON type fits, otherwise control drops to the shared error at
  // the end. Nothing is converted from another kind: 1 is no boolean and "1" no number. A whole
  // number does pass as a double, but 1.0 does not pass as an integer.
  if constexpr (std::is_same_v<Want, bool>) {
    if (v.is_boolean()) return v.get<bool>();
  } else if constexpr (std::is_same_v<Want, std::string>) {
    if (v.is_string()) return v.get<std::string>();
  } else if constexpr (std::is_same_v<Want, double>) {
    if (v.is_number()) return v.get<double>();
  } else if constexpr (std::is_same_v<Want, std::int64_t>) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
  } else {
    static_assert(std::is_same_v<Want, std::uint32_t>);
    // The parser stores non-negative integers as unsigned, and the second test takes those held as
    // signed. 4294967295 passes both limits, while 4294967296 and -1 end in the error.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      return std::uint32_t(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
        v.get<std::int64_t>() <= std::int64_t(std::numeric_limits<std::uint32_t>::max()))
      return std::uint32_t(v.get<std::int64_t>());
  }
  return std::unexpected(fmt::format("\"{}\" is {} where {} is expected", key, v.is_null() ? "null" : v.type_name(),
                                     std::is_same_v<Want, bool>          ? "a boolean"
                                     : std::is_same_v<Want, std::string> ? "a string"
                                     : std::is_same_v<Want, double>      ? "a number"
                                     : std::is_same_v<Want, std::int64_t> ? "an integer"
                                                                          : "an unsigned 32-bit integer"));
}

}  // namespace

// The depth is checked before the parse, so a deeply nested text is refused before a tree is built
// from it. The parser is told not to throw and marks bad text as discarded instead. Keys that are
// not asked for below are ignored.
std::expected<FeedSettingsRecord, std::string> readFeedSettings(std::string_view bytes) {
  if (tarnwick_core::json::too_deep(bytes)) return std::unexpected("nested too deep");
  auto o = nlohmann::json::parse(bytes, nullptr, false);
  if (o.is_discarded()) return std::unexpected("not JSON");
  if (!o.is_object()) return std::unexpected("not a JSON object");
  FeedSettingsRecord r;
  std::string error;
  // The type of the record's member selects the check in `field`. After the first error the
  // remaining calls do nothing, so the message names the first bad key in the order below.
  auto take = [&](auto& into, const char* key) {
    if (!error.empty()) return;
    auto v = field<std::decay_t<decltype(into)>>(o, key);
    if (v) into = std::move(*v);
    else error = v.error();
  };
  take(r.version, "version");
  take(r.lang, "lang");
  take(r.sound, "sound");
  take(r.volume, "volume");
  take(r.openOnHover, "open_on_hover");
  take(r.closeAfterS, "close_after_s");
  take(r.hideAfterMin, "hide_after_min");
  take(r.display, "display");
  take(r.placement, "placement");
  take(r.alerts, "alerts");
  take(r.dictationKeyEnabled, "dictation_key_enabled");
  take(r.dictationKey, "dictation_key");
  take(r.alertsTo, "alerts_to");
  if (!error.empty()) return std::unexpected(std::move(error));
  return r;
}

std::optional<std::string> settingsProblem(const FeedSettingsRecord& s) {
  if (s.version != 1) return fmt::format("version {}, expected 1", s.version);
  if (s.lang != "es" && s.lang != "en") return fmt::format("unknown lang {}", s.lang);
  // Written as a negated range so that NaN is refused too, since its comparisons are false.
  if (!(s.volume >= 0.0 && s.volume <= 1.0)) return fmt::format("volume {} out of 0...1", volumeText(s.volume));
  return std::nullopt;
}

// No value for an unknown name makes feedDefaults leave the key out, and the stored shortcut
// stays.
std::optional<std::string> flowKey(std::string_view key) {
  if (key == "right_option") return "rightOption";
  if (key == "right_command") return "rightCommand";
  if (key == "right_control") return "rightControl";
  if (key == "fn") return "fn";
  return std::nullopt;
}

std::optional<settings::AlertsTo> alertsTarget(std::string_view name) {
  if (name == "notch") return settings::AlertsTo::Notch;
  if (name == "macos") return settings::AlertsTo::Macos;
  if (name == "both") return settings::AlertsTo::Both;
  return std::nullopt;
}

// Units change on the way: a volume of 0.5 is stored as 0.1, and 2 minutes of hiding as 120
// seconds. The casts to double matter, because the type held in the value decides which setter
// applyFeedSettings calls.
std::vector<std::pair<std::string, DefaultValue>> feedDefaults(const FeedSettingsRecord& s) {
  std::vector<std::pair<std::string, DefaultValue>> out = {
      {"soundEnabled", s.sound},
      {"soundVolume", s.volume * 0.2},
      {"openOnHover", s.openOnHover},
      {"autoCloseInterval", double(s.closeAfterS)},
      {"absenceInterval", double(s.hideAfterMin) * 60.0},
      {"islandDisplay", s.display},
      {"islandPlacement", s.placement},
      {"alertsFromAllPills", s.alerts},
      {"flowDictationEnabled", s.dictationKeyEnabled},
  };
  if (auto key = flowKey(s.dictationKey)) out.emplace_back("flowDictationKey", *key);
  return out;
}

// The user's own region comes first and a repeated tag is kept once: "MX" gives es-MX, es-419,
// es-US.
std::vector<std::string> spanishCandidates(std::optional<std::string> region) {
  std::vector<std::string> out;
  auto add = [&](std::string tag) {
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  };
  if (region && !region->empty()) add("es-" + *region);
  for (const char* tag : {"es-419", "es-MX", "es-US"}) add(tag);
  return out;
}

// The first variable that is set and not empty decides, even when it names no region: LC_ALL=C
// gives none whatever LANG says. "es_MX.UTF-8" is cut to "es_MX" and gives "MX".
std::optional<std::string> localeRegion() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view v(value);
    v = v.substr(0, v.find_first_of(".@"));
    auto sep = v.find('_');
    if (sep == std::string_view::npos || sep + 1 >= v.size()) return std::nullopt;
    return std::string(v.substr(sep + 1));
  }
  return std::nullopt;
}

// A session is listed when it needs the user and its alert is later than the last one seen, or
// than the launch if none was seen. Launched at 1000, an alert at 1200 is listed once; reading
// 1200 again lists nothing, and 1300 lists it anew.
std::pair<std::vector<std::string>, std::map<std::string, std::uint64_t>> newAlerts(
    const std::vector<link::FeedProject>& projects, std::map<std::string, std::uint64_t> lastAlert,
    std::uint64_t launchedMs) {
  std::vector<std::string> ids;
  for (const auto& project : projects)
    for (const auto& s : project.sessions) {
      if (!s.alert_ms) continue;
      auto seen = lastAlert.find(s.id);
      std::uint64_t last = seen == lastAlert.end() ? launchedMs : seen->second;
      if (last < *s.alert_ms && s.mark == link::Mark::NeedsYou) ids.push_back(s.id);
      // A new entry starts at 0, and the maximum keeps the time from going back. It is recorded
      // whatever the mark, so a session that turns to NeedsYou later with the same alert time
      // stays silent.
      std::uint64_t& kept = lastAlert[s.id];
      kept = std::max(kept, *s.alert_ms);
    }
  return {std::move(ids), std::move(lastAlert)};
}

std::uint64_t processStartMs() {
  auto ticks = startTicks();
  auto boot = bootSeconds();
  long hz = ::sysconf(_SC_CLK_TCK);
  // Multiplying before dividing keeps the part below a second: boot at 1000 s and 250 ticks at 100
  // per second give 1002500 ms.
  if (ticks && boot && hz > 0) return *boot * 1000 + *ticks * 1000 / std::uint64_t(hz);
  feedLog(fmt::format("no process start time (/proc errno {}); alerts count from now", errno));
  return nowMs();
}

void feedLog(std::string_view message) { appendAppLog("lk.log", "[Tarnwick feed] " + escapedForLog(message)); }

// A pending approval goes before a pending question, and the overview is shown when there is
// neither.
void raiseNeedsYou(const std::vector<std::string>& ids, AppState& state, Bus& bus, SoundEngine& sound) {
  feedLog(fmt::format("needs you: {}", fmt::join(ids, ", ")));
  sound.play("approval");
  IslandView view = state.pendingApproval   ? IslandView::approval
                    : state.pendingQuestion ? IslandView::question
                                            : IslandView::overview;
  if (state.mode != IslandMode::expanded) bus.post(lumkin::hookExpand, view);
  else if (view != IslandView::overview) {
    state.view = view;
    state.signalChange();
  }
}

namespace {

// Tarnwick's ids only grow: an older one is a copy of a request already
// seen; one found at start-up is only remembered.
bool newRequest(std::uint64_t id, bool startup, std::optional<std::uint64_t>& lastId) {
  // An equal id counts as seen: after 7, both 7 and 6 are refused and 8 passes. With nothing
  // remembered, any id is new.
  if (lastId && id <= *lastId) return false;
  lastId = id;
  return !startup;
}

}  // namespace

// Hook requests and settings requests remember their ids apart, so a high id in one file does not
// hide requests in the other.
std::optional<link::HooksAction> decideHooks(const link::HooksRequest& request, bool startup,
                                             std::optional<std::uint64_t>& hooksId) {
  if (!newRequest(request.id, startup, hooksId)) return std::nullopt;
  return request.action;
}

std::optional<std::string> decideShowSettings(const link::ShowSettings& request, bool startup,
                                              std::optional<std::uint64_t>& lastId) {
  if (!newRequest(request.id, startup, lastId)) return std::nullopt;
  return request.section;
}

ClaudeHookInstaller claudeHookInstaller() {
  return {platform::paths::home() / ".claude" / "settings.json", HookWire::hookScriptPath()};
}

void runHooksRequest(link::HooksAction action, ClaudeHookInstaller& installer,
                     const std::function<bool(const link::PemmaRequest&)>& write) {
  std::string_view name = link::HOOKS_ACTION_NAMES[std::size_t(action)];
  // A default value here means success, so each branch below has to assign its own outcome.
  std::expected<void, ClaudeSettingsFile::Failure> done;
  if (action == link::HooksAction::Uninstall) done = installer.uninstall();
  else if (auto preview = installer.preview(); !preview) done = std::unexpected(preview.error());
  else done = installer.write();
  // Asked after the action, so the status tells the state it left behind; it is sent on failure
  // too, then with the error.
  link::HooksStatus status{installer.installed(), std::nullopt};
  if (done) feedLog(fmt::format("hooks.json: {} done", name));
  else {
    feedLog(fmt::format("hooks.json: {} failed: {}", name, done.error().text()));
    status.error = link::cut_error(done.error().text());
  }
  write(status);
}

namespace {

/// A feed file, signed under `key`, read through its strict reader, or why not.
template <class Read>
auto readFeedFile(const fs::path& file, const link::LinkKey& key, Read read) -> decltype(read(std::string_view())) {
  auto bytes = readSignedFeedFile(file, key);
  if (!bytes) return std::unexpected(bytes.error());
  return read(*bytes);
}

}  // namespace

// The files are independent, and a bad one does not stop the rest. Settings must come before
// sessions, because the alert target read there decides whether the alerts of this same pass are
// handed on.
FeedPass feedPass(const fs::path& folder, const link::LinkKey& key, FeedWatchState& state, bool startup) {
  FeedPass pass;
  if (changed(folder / "settings.json", state.settings)) {
    auto read = readFeedFile(folder / "settings.json", key, readFeedSettings);
    if (!read) feedLog("settings.json ignored: " + read.error());
    else if (auto problem = settingsProblem(*read)) feedLog("settings.json ignored: " + *problem);
    else {
      auto target = alertsTarget(read->alertsTo);
      if (!target) feedLog(fmt::format("settings.json: unknown alerts_to {}: treated as notch", read->alertsTo));
      state.alertsTo = target.value_or(settings::AlertsTo::Notch);
      if (!flowKey(read->dictationKey))
        feedLog(fmt::format("settings.json: unknown dictation_key {}: flowDictationKey stays as it was",
                            read->dictationKey));
      // The language is compared with the last one applied, so a change to another setting, such
      // as the volume, does not reset the dictation language.
      if (state.appliedLang != read->lang) {
        state.appliedLang = read->lang;
        pass.dictationLanguage = "auto";
        // No recogniser here works without the network, so Spanish stays "auto".
        if (read->lang == "es") {
          auto tried = spanishCandidates(localeRegion());
          feedLog(fmt::format("no Spanish dictation without the network (tried {}): dictation stays auto",
                              fmt::join(tried, ", ")));
        }
      }
      // Moved last, since the checks above still read the record.
      pass.settings = std::move(*read);
    }
  }
  if (changed(folder / "sessions.json", state.sessions)) {
    auto read = readFeedSessions(folder, key);
    if (!read) feedLog("sessions.json ignored: " + read.error());
    else {
      // Worked out once, at the first session list that reads well, and kept for later passes.
      if (!state.launchedMs) state.launchedMs = processStartMs();
      // Runs even when alerts go to macOS alone: the times seen stay current, and switching the
      // target back does not replay old alerts.
      auto [ids, seen] = newAlerts(read->projects, std::move(state.lastAlert), *state.launchedMs);
      state.lastAlert = std::move(seen);
      if (state.alertsTo != settings::AlertsTo::Macos) pass.alerts = std::move(ids);
      pass.projects = std::move(read->projects);
    }
  }
  if (changed(folder / "hooks.json", state.hooks)) {
    auto read = readFeedFile(folder / "hooks.json", key, link::read_hooks);
    if (!read) feedLog("hooks.json ignored: " + read.error());
    else pass.hooks = decideHooks(*read, startup, state.hooksId);
  }
  if (changed(folder / "show_settings.json", state.showSettings)) {
    auto read = readFeedFile(folder / "show_settings.json", key, link::read_show_settings);
    if (!read) feedLog("show_settings.json ignored: " + read.error());
    else pass.showSettings = decideShowSettings(*read, startup, state.showSettingsId);
  }
  if (changed(folder / "sends.json", state.sends)) {
    auto read = readFeedFile(folder / "sends.json", key, link::read_sends);
    if (!read) feedLog("sends.json ignored: " + read.error());
    else pass.sends = std::move(*read);
  }
  return pass;
}

void applyFeedSettings(Defaults& defaults, const FeedPass& pass) {
  if (pass.settings)
    for (const auto& [key, value] : feedDefaults(*pass.settings)) {
      // The type held picks the setter; the last branch relies on a string, as std::get throws on
      // anything else.
      if (auto* b = std::get_if<bool>(&value)) defaults.setBool(key, *b);
      else if (auto* d = std::get_if<double>(&value)) defaults.setDouble(key, *d);
      else defaults.setString(key, std::get<std::string>(value));
    }
  if (pass.dictationLanguage) defaults.setString("dictationLanguage", *pass.dictationLanguage);
}

TarnwickFeed::TarnwickFeed(fs::path folder, const link::LinkKey& key, MainQueue& queue, Defaults& defaults,
                           TarnwickSessions& sessions)
    : folder_(std::move(folder)), key_(key), queue_(queue), defaults_(defaults), sessions_(sessions) {}

// The order matters. Clearing the flag turns steps still in the queue into no-ops, the write wakes
// the thread out of poll, and wake_ is closed only after the join because the thread polls it
// until it ends. Destroy the feed on the main queue's thread, or a step could pass the flag test
// and then use a dead object.
TarnwickFeed::~TarnwickFeed() {
  *alive_ = false;
  if (wake_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
}

std::optional<fs::path> TarnwickFeed::folder() {
  const char* value = std::getenv("TARNWICK_PEMMA_FEED");
  // An empty variable counts as unset.
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

// A second call while the thread runs changes nothing, the hooks included. The hooks are stored
// before the first pass because that pass may call them at once, and wake_ is made before the
// thread that polls it.
void TarnwickFeed::start(Hooks hooks) {
  if (thread_.joinable()) return;
  hooks_ = std::move(hooks);
  defaults_.setBool("olvaneShowInDock", false);
  deliver(feedPass(folder_, key_, state_, true), true);
  ++passes_;
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

void TarnwickFeed::deliver(FeedPass pass, bool startup) {
  if (pass.empty() && !pass.dictationLanguage) return;
  // The step holds its own copy of the flag's pointer, so it can test it after the feed is gone,
  // before touching any member.
  auto step = [this, alive = alive_, pass = std::move(pass)]() mutable {
    if (!*alive) return;
    applyFeedSettings(defaults_, pass);
    // Projects go in before the hooks run, so a hook that looks up a session finds the list of the
    // same pass.
    if (pass.projects) sessions_.setProjects(std::move(*pass.projects));
    if (!pass.alerts.empty()) hooks_.needsYou(pass.alerts);
    if (pass.hooks) hooks_.hooks(*pass.hooks);
    if (pass.sends) hooks_.sends(*pass.sends);
    if (pass.showSettings) hooks_.showSettings(*pass.showSettings);
  };
  // The first pass runs on the main thread itself, so its results are in
  // place before start-up goes on. Alerts raised before this process began
  // stay silent: newAlerts counts from the process start.
  if (startup) step();
  else queue_.post(std::move(step));
}

void TarnwickFeed::run() {
  // The watch is made (again) whenever it is missing: the folder may appear late.
  int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  bool watching = false;
  // IN_MOVED_TO catches a file renamed into place, IN_CLOSE_WRITE one written directly.
  const auto events = IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF;
  for (;;) {
    if (notify >= 0 && !watching) watching = ::inotify_add_watch(notify, folder_.c_str(), events) >= 0;
    pollfd fds[2] = {{wake_, POLLIN, 0}, {notify, POLLIN, 0}};
    // The time-out makes a pass about every second even without events. That covers a folder that
    // does not exist yet and a failed inotify, in which case only wake_ is polled.
    int ready = ::poll(fds, notify >= 0 ? 2 : 1, 1000);
    // An interrupted poll goes on to an ordinary pass; revents start at zero in each round, so the
    // tests below see no old bits.
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    if (notify >= 0 && (fds[1].revents & POLLIN)) {
      alignas(inotify_event) char buffer[4096];
      ssize_t n;
      // Reads until nothing is left, so a burst of events costs one pass. File names are not
      // looked at, because the stamps tell which files changed.
      while ((n = ::read(notify, buffer, sizeof buffer)) > 0)
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          // A watch follows the folder itself, not its path. Once the folder is deleted or moved,
          // the next round watches whatever then stands at the path.
          if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) watching = false;
          // Events vary in length: each header is followed by `len` bytes of name.
          at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    // Files are read and checked on this thread; only applying the result is left to the main
    // queue.
    deliver(feedPass(folder_, key_, state_), false);
    ++passes_;
  }
  if (notify >= 0) ::close(notify);
}

}  // namespace pemma
