/*
 * Runs each sentence's request in the worker group and hands the audio back through the main
 * queue, where `done` is called. A fetch keeps the cancel flag that was current when it was
 * queued. cancelAll raises that flag and puts a new one in its place, so what was queued before a
 * stop is dropped while later sentences start uncancelled.
 */
#include "ElevenLabsSpeech.hpp"

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

ElevenLabsSpeech::ElevenLabsSpeech(MainQueue& queue, const Defaults& defaults, ElevenLabsOptions options,
                                   std::function<bool()> active)
    : queue_(queue), tts_(defaults, std::move(options)), active_(std::move(active)) {
  if (!active_)
    active_ = [&defaults] { return ElevenLabsTTS::isActive(defaults, KeychainStore::shared()); };
}

ElevenLabsSpeech::~ElevenLabsSpeech() {
  // Their answers would come to a speaker that is gone.
  cancelAll();
  workers_.stop_and_join();
}

SpeechService ElevenLabsSpeech::service() {
  return {.isActive = [this] { return active_(); },
          .fetch = [this](const std::string& text, std::function<void(std::optional<std::string>)> done) {
            fetch(text, std::move(done));
          },
          .cancelAll = [this] { cancelAll(); }};
}

void ElevenLabsSpeech::fetch(const std::string& text, std::function<void(std::optional<std::string>)> done) {
  workers_.run_or_here("pemma-eleven", [this, text, done = std::move(done), cancelled = cancelled_,
                                        alive = std::weak_ptr<bool>(alive_)]() mutable {
    std::optional<std::string> audio = tts_.audio(text, cancelled.get());
    if (cancelled->load()) return;
    // Both flags are checked again on the main queue, since a stop or the destructor may come
    // after the post but before this runs.
    queue_.post([done = std::move(done), audio = std::move(audio), cancelled, alive]() mutable {
      if (!alive.expired() && !cancelled->load()) done(std::move(audio));
    });
  });
}

void ElevenLabsSpeech::cancelAll() {
  cancelled_->store(true);
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
}

}  // namespace pemma
