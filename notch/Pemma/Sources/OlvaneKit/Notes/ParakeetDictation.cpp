#include "ParakeetDictation.hpp"

#include <chrono>
#include <thread>

#include "../AppLog.hpp"
#include "../Bus.hpp"
#include "../Flow/FlowAudioBands.hpp"
#include "Parakeet.hpp"

namespace pemma {

namespace {

std::mutex MICROPHONE_LOCK;
std::function<std::unique_ptr<DictationMicrophone>()>& microphoneMaker() {
  static std::function<std::unique_ptr<DictationMicrophone>()> make;
  return make;
}

}  // namespace

/// What the microphone's and the transcription's threads share with the main thread.
struct ParakeetDictation::Shared {
  std::mutex lock;
  bool accepting = false;
  bool openDone = false;
  bool opened = false;
  std::vector<float> samples;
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
      if (!bands) return;
      bandBlock.insert(bandBlock.end(), block.begin(), block.end());
      if (bandBlock.size() < FlowAudioBands::SIZE) return;
      forBands.assign(bandBlock.end() - FlowAudioBands::SIZE, bandBlock.end());
      bandBlock.clear();
    }
    bands->consume(forBands.data(), forBands.size(), 16000);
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
  if (transcriber_) transcriber_->join();
}

void ParakeetDictation::start() {
  if (isRecording_ || starting_) return;
  std::function<std::unique_ptr<DictationMicrophone>()> make;
  {
    std::lock_guard g(MICROPHONE_LOCK);
    make = microphoneMaker();
  }
  {
    std::lock_guard g(shared_->lock);
    shared_->samples.clear();  // the capacity stays
    shared_->bandBlock.clear();
    shared_->bands = bands;
    shared_->accepting = true;
    shared_->openDone = false;
    shared_->opened = false;
  }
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
  std::vector<float> copy = samples();
  transcribing_ = true;
  {
    std::lock_guard g(shared_->lock);
    shared_->text.reset();
  }
  auto work = platform::worker::Worker::start(
      "tarnwick-dictation-asr", [shared = shared_, engine = engine_, copy = std::move(copy)] {
        std::string text;
        auto heard = engine->transcribeWithTimings(copy);
        if (heard) text = heard->text;
        else appendAppLog("lk.log", "[Parakeet] dictation failed: " + heard.error().message);
        std::lock_guard g(shared->lock);
        shared->text = std::move(text);
      });
  if (work) {
    if (transcriber_) transcriber_->join();
    transcriber_ = std::move(*work);
  } else {
    appendAppLog("lk.log", "[Parakeet] dictation failed: " + work.error().text());
    std::lock_guard g(shared_->lock);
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
  if (transcriber_) transcriber_->join();
  transcriber_.reset();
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
  std::lock_guard g(shared_->lock);
  shared_->samples.clear();
}

std::vector<float> ParakeetDictation::samples() const {
  std::lock_guard g(shared_->lock);
  return shared_->samples;
}

}  // namespace pemma
