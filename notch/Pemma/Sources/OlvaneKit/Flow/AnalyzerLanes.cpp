#include "AnalyzerLanes.hpp"

#include "../Shared/AppLog.hpp"
#include "../Shared/Bus.hpp"
#include "../Shared/Defaults.hpp"

namespace pemma {
namespace {

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string AnalyzerDictation::join(std::string_view text, std::string_view next) {
  const std::string_view n = trimmed(next);
  if (text.empty()) return std::string(n);
  if (n.empty()) return std::string(text);
  return std::string(text) + " " + std::string(n);
}

void LaneCollector::add(std::string_view resultText, const std::vector<double>& confidences) {
  text = AnalyzerDictation::join(text, resultText);
  for (double c : confidences) {
    sum += c;
    ++count;
  }
}

LaneHeard LaneCollector::heard() const { return {text, count > 0 ? sum / count : 0}; }

AnalyzerDictation::AnalyzerDictation(std::vector<std::unique_ptr<AnalyzerLane>> lanes, Defaults& defaults, Bus* bus,
                                     std::function<std::chrono::steady_clock::time_point()> clock)
    : lanes_(std::move(lanes)), defaults_(defaults), bus_(bus), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::vector<std::string>> AnalyzerDictation::locales(std::string_view) { return std::nullopt; }

bool AnalyzerDictation::start() {
  if (recording_ || lanes_.empty()) return false;
  for (auto& lane : lanes_) {
    if (!lane->begin()) {
      for (auto& l : lanes_) l->cancelNow();
      return false;
    }
  }
  recording_ = true;
  if (bus_) bus_->post("lumkin.dictationDidStart");
  return true;
}

void AnalyzerDictation::feed(const short* samples, std::size_t frames) {
  if (!recording_) return;
  for (auto& lane : lanes_) lane->feed(samples, frames);
}

std::string AnalyzerDictation::finish() {
  if (!recording_) return {};
  recording_ = false;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  auto lanes = std::move(lanes_);
  lanes_.clear();
  std::optional<std::pair<std::string, LaneHeard>> best;
  for (auto& lane : lanes) {
    lane->finishInput();
    if (!lane->waitFinal(clock_() + WATCHDOG)) {
      appendAppLog("lk.log", "[Zare] a dictation lane did not finish in time (" + lane->locale() + ")");
      lane->cancelNow();
    }
    LaneHeard heard = lane->heard();
    if (heard.text.empty()) continue;
    if (!best || heard.confidence > best->second.confidence) best.emplace(lane->locale(), std::move(heard));
  }
  if (!best) return {};
  if (lanes.size() > 1) defaults_.setString("dictationLastLocale", best->first);
  return best->second.text;
}

void AnalyzerDictation::stop() {
  if (!recording_) return;
  recording_ = false;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  for (auto& lane : lanes_) lane->cancelNow();
  lanes_.clear();
}

}  // namespace pemma
