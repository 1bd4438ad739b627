/*
 * Holds one JSON object in memory and mirrors it to a file. The constructor fills it from disk or
 * leaves it empty, and the typed getters look a key up and check its kind before converting. The
 * typed setters go through setValue, which changes the object, rewrites the whole file and then
 * queues a notice for the observers. No lock guards this state, so calls have to stay on the
 * queue's thread.
 */
#include "Defaults.hpp"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/paths.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/json/json.hpp>

#include "AppLog.hpp"
#include "MainQueue.hpp"

namespace pemma {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string timeTag() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 32> out{};
  std::size_t n = std::strftime(out.data(), out.size(), "%Y%m%d-%H%M%S", &local);
  return std::string(out.data(), n);
}

}  // namespace

Defaults::Defaults(fs::path file, MainQueue& queue)
    : path_(std::move(file)), queue_(queue), values_(std::make_unique<json>(json::object())) {
  auto text = tarnwick_core::agent_state::read_file(path_);
  if (!text) return;  // missing or unreadable: an empty store
  std::optional<json> parsed;
  // Tested before parsing, so that too deeply nested text does not reach the parser; it is then
  // treated like text that does not parse.
  if (!tarnwick_core::json::too_deep(*text)) {
    // The false turns exceptions off: bad text gives a discarded value instead of a throw.
    parsed = json::parse(*text, nullptr, false);
    if (parsed->is_discarded() || !parsed->is_object()) parsed.reset();
  }
  if (parsed) {
    *values_ = std::move(*parsed);
    return;
  }
  // "defaults.json" goes aside as "defaults.corrupt-<stamp>.json".
  fs::path aside = path_.parent_path() / (path_.stem().string() + ".corrupt-" + timeTag() + path_.extension().string());
  std::error_code ec;
  fs::rename(path_, aside, ec);
  // The old file is still in place, so saving is switched off to keep it from being overwritten.
  // Sets still change the values in memory and still notify.
  if (ec) {
    writable_ = false;
    appendAppLog("lk.log", fmt::format("[Defaults] {} does not parse and could not be moved aside ({}); "
                                       "settings will not be saved this run", path_.string(), ec.message()));
    return;
  }
  setAside_ = aside;
  appendAppLog("lk.log", fmt::format("[Defaults] {} does not parse; kept as {} and started from the defaults",
                                     path_.string(), aside.string()));
}

Defaults::~Defaults() = default;

fs::path Defaults::standardPath() { return platform::paths::config_home() / "Pemma" / "defaults.json"; }

Defaults& Defaults::shared() {
  static Defaults store(standardPath(), MainQueue::main());
  return store;
}

std::optional<json> Defaults::value(std::string_view key) const {
  auto it = values_->find(key);
  if (it == values_->end()) return std::nullopt;
  return *it;
}

std::optional<bool> Defaults::boolValue(std::string_view key) const {
  auto it = values_->find(key);
  if (it == values_->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<double> Defaults::doubleValue(std::string_view key) const {
  auto it = values_->find(key);
  if (it == values_->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::int64_t> Defaults::integerValue(std::string_view key) const {
  auto it = values_->find(key);
  if (it == values_->end()) return std::nullopt;
  if (it->is_number_integer()) {
    // The library counts unsigned values as integers too. One above INT64_MAX, such as
    // 9223372036854775808, would turn negative in the conversion below, so it counts as absent.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
  }
  // A floating-point value ends here even when it is whole: 3.0 gives none, while doubleValue
  // returns it.
  return std::nullopt;
}

std::optional<std::string> Defaults::stringValue(std::string_view key) const {
  auto it = values_->find(key);
  if (it == values_->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> Defaults::dataValue(std::string_view key) const {
  auto it = values_->find(key);
  // Exactly one member is required, so a dictionary that has "$data" beside other keys is not
  // taken for bytes.
  if (it == values_->end() || !it->is_object() || it->size() != 1) return std::nullopt;
  auto data = it->find("$data");
  if (data == it->end() || !data->is_string()) return std::nullopt;
  return base64Decode(data->get<std::string>());
}

void Defaults::setBool(std::string_view key, bool v) { setValue(key, json(v)); }
void Defaults::setDouble(std::string_view key, double v) { setValue(key, json(v)); }
void Defaults::setInteger(std::string_view key, std::int64_t v) { setValue(key, json(v)); }
void Defaults::setString(std::string_view key, std::string_view v) { setValue(key, json(std::string(v))); }
void Defaults::setData(std::string_view key, std::string_view bytes) {
  // The nested braces build an object with one member, the form that dataValue accepts.
  setValue(key, json{{"$data", base64Encode(bytes)}});
}

void Defaults::setValue(std::string_view key, const json& v) {
  (*values_)[std::string(key)] = v;
  save();
  noteChange();
}

void Defaults::remove(std::string_view key) {
  values_->erase(std::string(key));
  save();
  noteChange();
}

void Defaults::onChange(std::function<void()> fn) { observers_.push_back(std::move(fn)); }

void Defaults::save() {
  if (!writable_) return;
  if (auto made = platform::paths::ensure_private_dir(path_.parent_path()); !made) {
    appendAppLog("lk.log", "[Defaults] " + made.error());
    return;
  }
  // The replace handler writes invalid UTF-8 as U+FFFD; with the default handler dump would throw
  // on such a string.
  auto written = tarnwick_core::agent_state::write_atomic(path_, values_->dump(2, ' ', false, json::error_handler_t::replace) + "\n", mode_t(0600));
  if (!written) appendAppLog("lk.log", "[Defaults] could not save: " + written.error().text());
}

// The first change queues one call and the flag absorbs the following ones until it runs: three
// sets in one turn give one round of observers. The queued call holds this, so the store has to
// outlive it.
void Defaults::noteChange() {
  if (noticePending_ || observers_.empty()) return;
  noticePending_ = true;
  queue_.post([this] {
    // Cleared before the observers run, so that a change made by one of them queues a new notice.
    noticePending_ = false;
    // Copied because an observer may call onChange, which would grow the vector under the loop.
    auto observers = observers_;
    for (auto& fn : observers) fn();
  });
}

}  // namespace pemma
