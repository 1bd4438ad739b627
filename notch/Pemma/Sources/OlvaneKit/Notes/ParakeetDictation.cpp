#include "ParakeetDictation.hpp"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "../Shared/AppLog.hpp"
#include "../Shared/Bus.hpp"
#include "../Flow/FlowAudioBands.hpp"
#include "LiveTranscript.hpp"
#include "Parakeet.hpp"

namespace pemma {

namespace {

std::mutex MICROPHONE_LOCK;
std::function<std::unique_ptr<DictationMicrophone>()>& microphoneMaker() {
  static std::function<std::unique_ptr<DictationMicrophone>()> make;
  return make;
}

}  // namespace

/// What the microphone's and the decoder's threads share with the main thread.
struct ParakeetDictation::Shared {
  std::mutex lock;
  std::condition_variable wake;  ///< the decoder: audio came, or the recording ended
  bool accepting = false;
  bool openDone = false;
  bool opened = false;
  bool ending = false;     ///< the recording ended: decode what is left and give the text
  bool abandoned = false;  ///< stopped: nothing more is decoded
  std::vector<float> samples;
  std::vector<float> fresh;      ///< heard since the decoder last took audio
  std::vector<float> bandBlock;  ///< samples gathered for the next 1024-frame band pass
  FlowAudioBands* bands = nullptr;
  std::optional<std::string> text;

  void take(std::span<const float> block) {
    if (block.empty()) return;
    std::vector<float> forBands;
    {
      std::lock_guard g(lock);
      if (!accepting) return;
      samples.insert(samples.end(), block.begin(), block.end());
      fresh.insert(fresh.end(), block.begin(), block.end());
      wake.notify_one();
      if (!bands) return;
      bandBlock.insert(bandBlock.end(), block.begin(), block.end());
      if (bandBlock.size() < FlowAudioBands::SIZE) return;
      forBands.assign(bandBlock.end() - FlowAudioBands::SIZE, bandBlock.end());
      bandBlock.clear();
    }
    bands->consume(forBands.data(), forBands.size(), 16000);
  }

  void abandon() {
    std::lock_guard g(lock);
    abandoned = true;
    wake.notify_one();
  }

  static constexpr std::size_t STEP = 1024;  ///< samples between two looks for a pause

  /// The decoder's thread: each piece of the recording is decoded while it
  /// is heard when the recogniser takes audio as it comes, else whole once a
  /// pause ends it; the pieces' words are the text. Silent pieces say
  /// nothing, and are given no padding: the tail after the user's last
  /// word is one, and ends at once.
  void decode(Parakeet& engine) {
    std::shared_ptr<SpeechRecogniser> recogniser;
    std::unique_ptr<SpeechUtterance> utterance;
    std::string failure;
    std::string heardText;
    NoteLive::LiveBuffer piece;
    const auto endPiece = [&](const std::vector<float>& audio) {
      const bool silent = NoteLive::rms(audio) < NoteLive::SILENCE_LEVEL;
      std::expected<SpeechResult, SpeechError> heard = std::unexpected(SpeechError{});
      if (utterance && silent) {
        utterance.reset();  // it says nothing: its padding is not decoded
        return;
      }
      if (utterance) {
        const std::vector<float> quiet(Parakeet::padding(audio.size()), 0.0f);
        utterance->feed(quiet);
        heard = utterance->end();
        utterance.reset();
      } else if (silent) {
        return;
      } else {
        heard = engine.transcribeWithTimings(audio);
      }
      if (!heard) {
        if (!heard.error().invalidAudio) failure = heard.error().message;
        return;
      }
      if (silent || heard->text.empty()) return;
      if (!heardText.empty()) heardText += ' ';
      heardText += heard->text;
    };
    bool loaded = false;
    while (true) {
      std::vector<float> block;
      bool end = false;
      {
        std::unique_lock g(lock);
        wake.wait(g, [&] { return !fresh.empty() || ending || abandoned; });
        if (abandoned) return;
        block.swap(fresh);
        end = ending;
      }
      if (!loaded) {
        loaded = true;
        auto made = engine.manager();
        if (made) recogniser = *made;
        else failure = made.error();
      }
      // Audio that waited (the recogniser loading, a piece being ended) is
      // taken a step at a time, so that each pause in it ends its piece.
      for (std::size_t at = 0; failure.empty() && at < block.size(); at += STEP) {
        const auto step = std::span<const float>(block).subspan(at, std::min(STEP, block.size() - at));
        if (!utterance) utterance = recogniser->begin();
        if (utterance) utterance->feed(step);
        piece.append(step);
        if (auto chunk = piece.cut(DICTATION_SHORTEST_PIECE)) endPiece(chunk->samples);
      }
      if (!end) continue;
      if (failure.empty() && (utterance || !piece.pending.empty())) endPiece(piece.pending);
      utterance.reset();
      if (!failure.empty()) {
        appendAppLog("lk.log", "[Parakeet] dictation failed: " + failure);
        heardText.clear();
      }
      std::lock_guard g(lock);
      text = std::move(heardText);
      return;
    }
  }
};

void ParakeetDictation::useMicrophone(std::function<std::unique_ptr<DictationMicrophone>()> make) {
  std::lock_guard g(MICROPHONE_LOCK);
  microphoneMaker() = std::move(make);
}

ParakeetDictation::ParakeetDictation(Parakeet* engine)
    : engine_(engine ? engine : &Parakeet::shared()), shared_(std::make_shared<Shared>()) {}

ParakeetDictation::~ParakeetDictation() {
  stop();
  shared_->abandon();
}

void ParakeetDictation::start() {
  if (isRecording_ || starting_) return;
  std::function<std::unique_ptr<DictationMicrophone>()> make;
  {
    std::lock_guard g(MICROPHONE_LOCK);
    make = microphoneMaker();
  }
  if (decoder_) decoder_->join();  // an earlier dictation's, told to end
  decoder_.reset();
  shared_ = std::make_shared<Shared>();
  shared_->bands = bands;
  shared_->accepting = true;
  auto decoder = platform::worker::Worker::start("tarnwick-dictation-asr",
                                                 [shared = shared_, engine = engine_] { shared->decode(*engine); });
  if (decoder) decoder_ = std::move(*decoder);
  else appendAppLog("lk.log", "[Parakeet] dictation failed: " + decoder.error().text());
  microphone_ = make ? make() : nullptr;
  starting_ = true;
  if (!microphone_) {
    std::lock_guard g(shared_->lock);
    shared_->openDone = true;
    return;
  }
  auto opened = platform::worker::Worker::start(
      "tarnwick-dictation-mic", [shared = shared_, mic = microphone_.get()] {
        const bool ok = mic->start([shared](std::span<const float> block) { shared->take(block); });
        std::lock_guard g(shared->lock);
        shared->opened = ok;
        shared->openDone = true;
      });
  if (opened) {
    opener_ = std::move(*opened);
  } else {
    std::lock_guard g(shared_->lock);
    shared_->openDone = true;
  }
}

bool ParakeetDictation::update() {
  if (!starting_) return true;
  bool opened = false;
  {
    std::lock_guard g(shared_->lock);
    if (!shared_->openDone) return false;
    opened = shared_->opened;
  }
  starting_ = false;
  if (opener_) opener_->join();
  opener_.reset();
  if (!opened) {
    closeMicrophone();
    shared_->abandon();
    return true;
  }
  isRecording_ = true;
  if (bus_) bus_->post("lumkin.dictationDidStart");
  return true;
}

void ParakeetDictation::closeMicrophone() {
  if (opener_) opener_->join();
  opener_.reset();
  starting_ = false;
  if (microphone_) microphone_->stop();
  microphone_.reset();
  std::lock_guard g(shared_->lock);
  shared_->accepting = false;
}

bool ParakeetDictation::beginFinish() {
  if (starting_) {
    if (opener_) opener_->join();
    update();
  }
  if (!isRecording_) return false;
  closeMicrophone();
  isRecording_ = false;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  transcribing_ = true;
  std::lock_guard g(shared_->lock);
  if (decoder_) {
    shared_->ending = true;
    shared_->wake.notify_one();
  } else {
    shared_->text = std::string();
  }
  return true;
}

std::optional<std::string> ParakeetDictation::pollFinish() {
  if (!transcribing_) return std::string();
  std::optional<std::string> text;
  {
    std::lock_guard g(shared_->lock);
    if (!shared_->text) return std::nullopt;
    text = std::move(shared_->text);
    shared_->text.reset();
  }
  transcribing_ = false;
  if (decoder_) decoder_->join();
  decoder_.reset();
  return text;
}

std::string ParakeetDictation::finish() {
  if (!beginFinish()) return {};
  while (true) {
    if (auto text = pollFinish()) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ParakeetDictation::stop() {
  if (starting_) {
    if (opener_) opener_->join();
    update();
  }
  if (!isRecording_) return;
  closeMicrophone();
  isRecording_ = false;
  if (bus_) bus_->post("lumkin.dictationDidEnd");
  shared_->abandon();
  std::lock_guard g(shared_->lock);
  shared_->samples.clear();
}

std::vector<float> ParakeetDictation::samples() const {
  std::lock_guard g(shared_->lock);
  return shared_->samples;
}

}  // namespace pemma
