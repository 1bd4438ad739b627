#pragma once
// Dictation through several candidate languages at once: one lane per
// language is fed the same audio, each collects its text and the mean
// confidence of its words, and the most confident non-empty lane wins
// (remembered under "dictationLastLocale" when there was a choice). A lane
// that does not finalise within 3 seconds is cut and gives what it had.
// Here each lane is the program's recogniser (pocketsphinx) for its
// language, used when every wanted language has its model installed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class Bus;
class Defaults;

/// What a lane heard.
struct LaneHeard {
  std::string text;
  double confidence = 0;  ///< mean over the words that reported one; 0 with none
  bool operator==(const LaneHeard&) const = default;
};

/// Gathers one lane's results in order.
struct LaneCollector {
  std::string text;
  double sum = 0;
  int count = 0;
  void add(std::string_view resultText, const std::vector<double>& confidences);
  LaneHeard heard() const;
};

/// One recogniser for one language.
class AnalyzerLane {
 public:
  virtual ~AnalyzerLane() = default;
  virtual std::string locale() const = 0;
  virtual bool begin() = 0;
  virtual void feed(const short* samples, std::size_t frames) = 0;
  /// Ends the input; the lane finalises what it heard.
  virtual void finishInput() = 0;
  /// Waits for the final results until `deadline`; false when they did not come.
  virtual bool waitFinal(std::chrono::steady_clock::time_point deadline) = 0;
  /// Stops at once (the watchdog, or an abandoned dictation).
  virtual void cancelNow() = 0;
  virtual LaneHeard heard() const = 0;
  /// Takes what came in while recording; false once the lane gave up.
  virtual bool pump() { return true; }
  /// Audio flows into the lane.
  virtual bool listening() const { return true; }
};

class AnalyzerDictation {
 public:
  static constexpr std::chrono::seconds WATCHDOG{3};

  AnalyzerDictation(std::vector<std::unique_ptr<AnalyzerLane>> lanes, Defaults& defaults, Bus* bus,
                    std::function<std::chrono::steady_clock::time_point()> clock = {});

  /// The languages the recogniser serves for the setting ("auto": the
  /// automatic locales, with the last winner read from `defaults`; else a
  /// locale id): none when a wanted one has no installed model, and then
  /// the other recogniser takes over.
  static std::optional<std::vector<std::string>> locales(std::string_view setting, const Defaults* defaults = nullptr);
  /// One lane per locale over the program's recogniser.
  static std::vector<std::unique_ptr<AnalyzerLane>> recogniserLanes(const std::vector<std::string>& locales);
  /// `next` trimmed, added to `text` with one space.
  static std::string join(std::string_view text, std::string_view next);

  bool isRecording() const { return recording_; }
  /// Audio flows into a lane.
  bool isListening() const { return recording_ && listening_; }
  /// Each turn while recording: the lanes take what came in; when every
  /// lane gave up, the dictation stops.
  void update();
  /// Begins every lane; posts "lumkin.dictationDidStart".
  bool start();
  void feed(const short* samples, std::size_t frames);
  /// The most confident lane's text ("" when none heard anything); waits
  /// for each lane in turn, each at most `WATCHDOG`.
  std::string finish();
  /// Finishing without waiting: `beginFinish` ends the input (false when
  /// nothing records), then `pollFinish`, called each turn, gives the text
  /// once every lane is final or the watchdog cut it.
  bool beginFinish();
  std::optional<std::string> pollFinish();
  bool isFinishing() const { return finishing_; }
  void stop();

 private:
  std::vector<std::unique_ptr<AnalyzerLane>> lanes_;
  Defaults& defaults_;
  Bus* bus_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  bool recording_ = false;
  bool finishing_ = false;
  bool listening_ = false;
  std::chrono::steady_clock::time_point finishBy_{};
  std::vector<bool> settled_;
  void cut(AnalyzerLane& lane);
  std::string chooseText(const std::vector<std::unique_ptr<AnalyzerLane>>& lanes);
};

}  // namespace pemma
