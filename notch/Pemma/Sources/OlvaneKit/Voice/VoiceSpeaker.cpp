/*
 * Says queued sentences one after another, from fetched audio when there is some and with a
 * synthesiser voice otherwise. Queueing starts the fetch and, if nothing is being said, playback;
 * the end of one item starts the next. Callbacks may arrive late, so they are checked against two
 * counters: the generation changes at a stop, the serial with each item begun and at a stop. A
 * weak hold on the alive flag tells them whether the speaker still exists.
 */
#include "VoiceSpeaker.hpp"

#include "../Shared/Defaults.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

VoiceSpeaker::VoiceSpeaker(MainQueue& queue, const Defaults& defaults, SpeechOutput& output, VoiceChooser& voices,
                           SpeechService service)
    : mainQueue_(queue), defaults_(defaults), output_(output), voices_(voices), service_(std::move(service)) {}

VoiceSpeaker::~VoiceSpeaker() { *alive_ = false; }

void VoiceSpeaker::enqueue(const std::string& text, std::optional<std::string> locale) {
  if (!VoiceSettings::speakEnabled(defaults_)) return;
  Item item{text, std::move(locale), nullptr};
  if (service_.isActive && service_.fetch && service_.isActive()) {
    auto fetch = std::make_shared<Fetch>();
    item.audio = fetch;
    // Captures the shared fetch and not the speaker, so a late result has somewhere to land even
    // after a stop.
    service_.fetch(text, [fetch](std::optional<std::string> data) {
      fetch->done = true;
      fetch->data = std::move(data);
      if (auto waiter = std::move(fetch->waiter)) waiter();
    });
  }
  queue_.push_back(std::move(item));
  if (!isSpeaking_) playNext();
}

void VoiceSpeaker::playNext() {
  if (queue_.empty()) {
    isSpeaking_ = false;
    // A stop during the pause changes the generation, and a new sentence sets the speaking flag;
    // either one holds back the finish.
    const auto noted = generation_;
    std::weak_ptr<bool> alive = alive_;
    mainQueue_.after(0.15, [this, alive, noted] {
      if (alive.expired()) return;
      if (generation_ == noted && !isSpeaking_ && onDidFinish) onDidFinish();
    });
    return;
  }
  Item item = std::move(queue_.front());
  queue_.pop_front();
  isSpeaking_ = true;
  ++serial_;
  if (!item.audio) {
    sayWithVoice(item);
    return;
  }
  waitingForAudio_ = true;
  const auto noted = generation_;
  std::shared_ptr<Fetch> fetch = std::move(item.audio);
  // The fetch is held weakly because it stores this closure as its waiter; a strong hold would be
  // a cycle that keeps both alive.
  auto arrived = [this, noted, weakFetch = std::weak_ptr<Fetch>(fetch), item = std::move(item),
                  alive = std::weak_ptr<bool>(alive_)] {
    const auto fetch = weakFetch.lock();
    if (alive.expired() || !fetch || generation_ != noted) return;
    waitingForAudio_ = false;
    if (fetch->data) {
      // When playing is refused, or no data came, the same sentence falls through to the
      // synthesiser under the same serial.
      if (output_.play(std::move(*fetch->data), endOfItem())) return;
    }
    sayWithVoice(item);
  };
  // The audio may have come while earlier sentences were playing; no callback will follow then, so
  // the step runs at once.
  if (fetch->done)
    arrived();
  else
    fetch->waiter = std::move(arrived);
}

SpeechStyle VoiceSpeaker::styleFor(const std::optional<std::string>& locale) {
  SpeechStyle style;
  style.gender = VoiceSettings::gender(defaults_);
  // The settings are factors on the base values: the default 1.1 for a female voice gives pitch
  // 55, and the default rate gives 192.5 words per minute.
  style.pitch = BASE_PITCH * VoiceSettings::pitch(defaults_, style.gender);
  style.wordsPerMinute = BASE_WORDS_PER_MINUTE * VoiceSettings::rateFactor(defaults_);
  style.voice = voices_.bestVoice(locale, style.gender);
  return style;
}

std::function<void()> VoiceSpeaker::endOfItem() {
  return [this, serial = serial_, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) itemEnded(serial);
  };
}

void VoiceSpeaker::sayWithVoice(const Item& item) { output_.say(item.text, styleFor(item.locale), endOfItem()); }

void VoiceSpeaker::itemEnded(std::uint64_t serial) {
  // A report from an item already replaced or stopped must not start another sentence.
  if (serial != serial_ || !isSpeaking_) return;
  playNext();
}

void VoiceSpeaker::stopPlayback() {
  ++generation_;
  queue_.clear();  // a fetch still running finds no waiter for its item
  if (service_.cancelAll) service_.cancelAll();  // and none is paid for after the stop
  waitingForAudio_ = false;
  isSpeaking_ = false;
  // Raised before the output is silenced, so an end report from the stopped item no longer
  // matches.
  ++serial_;
  output_.stop();
}

}  // namespace pemma
