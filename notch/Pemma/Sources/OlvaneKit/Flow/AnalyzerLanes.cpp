/*
 * Runs one lane per language over the same speech and returns the text of the lane that was most
 * confident. After start, update pumps the lanes until the dictation ends in one of three ways:
 * finish blocks for the words, beginFinish with repeated pollFinish calls waits without blocking,
 * and stop throws the words away. Both waiting ways end in chooseText. Ending empties lanes_, so
 * an object serves one dictation and a later start returns false.
 */
#include "AnalyzerLanes.hpp"

#include "../Shared/AppLog.hpp"
#include "../Shared/Bus.hpp"
#include "../Shared/Defaults.hpp"
#include "MacDictation.hpp"

#include <algorithm>
#include <thread>

namespace pemma {
namespace {

// The result is a view into `s` and is valid only as long as its text is.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Only `next` is trimmed: "hello" and " world " give "hello world", and a blank `next` adds no
// space.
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

// The mean runs over all confidences, not over results: 0.9 and 0.6 give 0.75. Without any it is
// 0, which avoids dividing by zero.
LaneHeard LaneCollector::heard() const { return {text, count > 0 ? sum / count : 0}; }

AnalyzerDictation::AnalyzerDictation(std::vector<std::unique_ptr<AnalyzerLane>> lanes, Defaults& defaults, Bus* bus,
                                     std::function<std::chrono::steady_clock::time_point()> clock)
    : lanes_(std::move(lanes)), defaults_(defaults), bus_(bus), clock_(std::move(clock)) {
  // Calling an empty std::function throws, so a missing clock is replaced here once.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

// Returns the languages in their installed spelling, or none when a wanted one has no match. Both
// sides are normalized for the comparison.
std::optional<std::vector<std::string>> AnalyzerDictation::locales(std::string_view setting, const Defaults* defaults) {
  // The recogniser's installed languages (pocketsphinx's models).
  const std::vector<std::string> installed = MacDictation::allLanguages();
  if (installed.empty()) return std::nullopt;
  const std::vector<std::string> wanted =
      setting == "auto" ? MacDictation::automaticLocales(defaults) : std::vector<std::string>{std::string(setting)};
  if (wanted.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& w : wanted) {
    // One language without its model sends the whole dictation to the other recogniser.
    const auto same = std::find_if(installed.begin(), installed.end(), [&](const std::string& i) {
      return DictationTranscript::normalized(i) == DictationTranscript::normalized(w);
    });
    if (same == installed.end()) return std::nullopt;
    // Two wanted spellings can match the same installed language, which must not get two lanes.
    if (std::find(out.begin(), out.end(), *same) == out.end()) out.push_back(*same);
  }
  return out;
}

namespace {

/// A lane over the program's recogniser for one language: it listens to
/// the microphone itself, so the shared buffers are not fed to it; its
/// results are merged as they come (a restart keeps what came before).
class RecogniserLane final : public AnalyzerLane {
 public:
  explicit RecogniserLane(std::string locale) : locale_(std::move(locale)) {}
  // A recogniser is cancelled as it goes.
  ~RecogniserLane() override = default;
  std::string locale() const override { return locale_; }
  // The recogniser exists only from here on, so the other methods check for null.
  bool begin() override {
    recogniser_ = MacDictation::makeRecogniser();
    return recogniser_ && recogniser_->start(locale_);
  }
  void feed(const short*, std::size_t) override {}
  void finishInput() override {
    if (recogniser_) recogniser_->stop();
  }
  // Polls at least once even when the deadline has already come, which lets pollFinish use it as a
  // check without sleeping. Without a recogniser there is nothing to wait for, and it returns
  // true.
  bool waitFinal(std::chrono::steady_clock::time_point deadline) override {
    while (recogniser_ && !ended_) {
      take(recogniser_->poll());
      if (ended_) break;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool pump() override {
    if (recogniser_ && !ended_) take(recogniser_->poll());
    return recogniser_ && !ended_;
  }
  bool listening() const override { return listening_; }
  // Drops the recogniser but keeps heard_, so a lane cut off at the deadline still offers the
  // words it had.
  void cancelNow() override { recogniser_.reset(); }
  LaneHeard heard() const override { return {heard_.text(), confidence_}; }

 private:
  void take(const DictationRecogniser::Update& u) {
    // When a partial and a final text come together, the pieces go with the final one and the
    // partial is absorbed without them.
    if (u.partial) heard_.absorb(*u.partial, u.final ? std::vector<DictationTranscript::Piece>{} : u.pieces);
    if (u.final) heard_.absorb(*u.final, u.pieces);
    // An update without a confidence must not wipe out the last one known.
    if (u.confidence > 0) confidence_ = u.confidence;
    listening_ = listening_ || u.listening;
    // A failure ends the lane like a normal end, so waitFinal does not wait for it until the
    // deadline.
    if (u.ended || u.failed) ended_ = true;
  }

  std::string locale_;
  std::unique_ptr<DictationRecogniser> recogniser_;
  DictationTranscript heard_;
  double confidence_ = 0;
  bool listening_ = false;
  bool ended_ = false;  ///< the recogniser's session is over
};

}  // namespace

std::vector<std::unique_ptr<AnalyzerLane>> AnalyzerDictation::recogniserLanes(const std::vector<std::string>& locales) {
  std::vector<std::unique_ptr<AnalyzerLane>> out;
  for (const std::string& l : locales) out.push_back(std::make_unique<RecogniserLane>(l));
  return out;
}

// All lanes begin or none stays active: one failure cancels the whole set, and the start is
// announced only after the last lane has begun.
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

void AnalyzerDictation::update() {
  if (!recording_) return;
  bool live = false;
  for (auto& lane : lanes_) {
    // pump() stands on the left so that it runs for each lane; the other way round, the first live
    // lane would keep the later ones from being polled.
    live = lane->pump() || live;
    listening_ = listening_ || lane->listening();
  }
  if (!live) stop();
}

void AnalyzerDictation::feed(const short* samples, std::size_t frames) {
  if (!recording_) return;
  for (auto& lane : lanes_) lane->feed(samples, frames);
}

// Blocks the caller. The deadline is taken anew for each lane, so two slow lanes can take up to
// two WATCHDOG periods.
std::string AnalyzerDictation::finish() {
  if (!recording_) return {};
  recording_ = false;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  auto lanes = std::move(lanes_);
  lanes_.clear();
  for (auto& lane : lanes) {
    lane->finishInput();
    if (!lane->waitFinal(clock_() + WATCHDOG)) cut(*lane);
  }
  return chooseText(lanes);
}

// Ends the input of all lanes at once and gives them one shared deadline, unlike finish. The lanes
// stay in lanes_ until pollFinish has its answer.
bool AnalyzerDictation::beginFinish() {
  if (!recording_) return false;
  recording_ = false;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  for (auto& lane : lanes_) lane->finishInput();
  finishing_ = true;
  finishBy_ = clock_() + WATCHDOG;
  settled_.assign(lanes_.size(), false);
  return true;
}

// No value means lanes are still pending, so call again; an empty string means that nothing was
// heard or no finish was under way.
std::optional<std::string> AnalyzerDictation::pollFinish() {
  if (!finishing_) return std::string();
  const auto now = clock_();
  bool all = true;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    if (settled_[i]) continue;
    // Passing the current time makes this a single poll. Settled lanes are skipped on later calls.
    if (lanes_[i]->waitFinal(now)) {
      settled_[i] = true;
    } else if (now >= finishBy_) {
      cut(*lanes_[i]);
      settled_[i] = true;
    } else {
      all = false;
    }
  }
  if (!all) return std::nullopt;
  finishing_ = false;
  auto lanes = std::move(lanes_);
  lanes_.clear();
  return chooseText(lanes);
}

void AnalyzerDictation::cut(AnalyzerLane& lane) {
  appendAppLog("lk.log", "[Zare] a dictation lane did not finish in time (" + lane.locale() + ")");
  lane.cancelNow();
}

// Lanes without text are passed over whatever their confidence. Of 0.4 and 0.7 the second wins,
// and on a tie the earlier lane stays, as the comparison is strict.
std::string AnalyzerDictation::chooseText(const std::vector<std::unique_ptr<AnalyzerLane>>& lanes) {
  std::optional<std::pair<std::string, LaneHeard>> best;
  for (const auto& lane : lanes) {
    LaneHeard heard = lane->heard();
    if (heard.text.empty()) continue;
    if (!best || heard.confidence > best->second.confidence) best.emplace(lane->locale(), std::move(heard));
  }
  if (!best) return {};
  // The language is remembered only when there were several to choose from; a single lane says
  // nothing about which one fits.
  if (lanes.size() > 1) defaults_.setString("dictationLastLocale", best->first);
  return best->second.text;
}

void AnalyzerDictation::stop() {
  // No end is posted on this path because beginFinish has already done so.
  if (finishing_) {  // abandoned while its words were awaited
    finishing_ = false;
    for (auto& lane : lanes_) lane->cancelNow();
    lanes_.clear();
    return;
  }
  if (!recording_) return;
  recording_ = false;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  for (auto& lane : lanes_) lane->cancelNow();
  lanes_.clear();
}

}  // namespace pemma
