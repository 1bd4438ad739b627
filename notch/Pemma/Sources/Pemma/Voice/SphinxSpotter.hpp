#pragma once
// The wake spotter on pocketsphinx with Debian's US English model: one
// decoder of its own, fed on its own thread. Wake windows run a keyword
// search for "ok olvane" and "hey olvane"; after a spot (or for a direct
// window) the same window goes on with the n-gram search, each hypothesis
// a command update. Only en-US has a model.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <OlvaneKit/Voice/SpotterWindow.hpp>
#include <OlvaneKit/Voice/VoicePipeline.hpp>

namespace pemma {

class MainQueue;

struct SphinxModel {
  std::filesystem::path acoustic, languageModel, dictionary;
  /// The installed model ("pocketsphinx-en-us"), or none.
  static std::optional<SphinxModel> installed();
};

inline constexpr std::string_view SPHINX_MODEL_PACKAGE = "pocketsphinx-en-us";

/// A recogniser exists for `locale` (en-US with the model installed).
bool sphinxHasRecognizer(const std::string& locale);

class SphinxSpotter final : public VoiceSpotter {
 public:
  SphinxSpotter(MainQueue& queue, std::function<void(const std::string&)> log);
  ~SphinxSpotter() override;

  bool beginWindow(const std::string& locale, std::vector<AudioChunk> preroll, bool commandPhase) override;
  WindowStats endWindow() override;
  bool active() override;
  SpotterWindow::Phase phase() override;
  void append(const AudioChunk& chunk) override;

 private:
  struct Start {
    std::uint64_t gen;
    bool command;
    std::vector<AudioChunk> preroll;
  };
  struct Stop {};
  using Message = std::variant<Start, Stop, AudioChunk>;

  void run();
  void push(Message m);
  void report(std::uint64_t gen, std::optional<RecogResult> result, std::optional<RecogError> error);

  MainQueue& queue_;
  std::function<void(const std::string&)> log_;
  std::mutex lock_;  ///< guards `window_`
  SpotterWindow window_;
  std::mutex channelLock_;
  std::condition_variable wake_;
  std::deque<Message> messages_;
  bool quit_ = false;
  std::atomic<bool> failed_{false};  ///< the decoder could not be made
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread worker_;
};

}  // namespace pemma
