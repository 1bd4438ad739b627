#include "ElevenLabsSpeech.hpp"

#include <pthread.h>

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

ElevenLabsSpeech::ElevenLabsSpeech(MainQueue& queue, const Defaults& defaults, ElevenLabsOptions options,
                                   std::function<bool()> active)
    : queue_(queue), tts_(defaults, std::move(options)), active_(std::move(active)) {
  if (!active_)
    active_ = [&defaults] { return ElevenLabsTTS::isActive(defaults, KeychainStore::shared()); };
  worker_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "pemma-eleven");
    work();
  });
}

ElevenLabsSpeech::~ElevenLabsSpeech() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    jobs_.clear();  // their answers would come to a speaker that is gone
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

SpeechService ElevenLabsSpeech::service() {
  return {.isActive = [this] { return active_(); },
          .fetch = [this](const std::string& text, std::function<void(std::optional<std::string>)> done) {
            {
              std::lock_guard guard(lock_);
              jobs_.push_back({text, std::move(done)});
            }
            wake_.notify_one();
          }};
}

void ElevenLabsSpeech::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::optional<std::string> audio = tts_.audio(job.text);
    {
      std::lock_guard guard(lock_);
      if (stopping_) return;
    }
    queue_.post([done = std::move(job.done), audio = std::move(audio)]() mutable { done(std::move(audio)); });
  }
}

}  // namespace pemma
