#include "LiveBrainWorld.hpp"

#include <future>
#include <thread>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/BotState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceActions.hpp>
#include <Pemma/Music/MusicController.hpp>

namespace pemma {
namespace {

/// `read` run on the main queue, its answer waited for; `fallback` when it
/// does not come in time (the program is ending, the loop is stuck).
template <typename T, typename Read>
T onMain(MainQueue& queue, Read read, T fallback) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  queue.post([promise, read = std::move(read)]() mutable {
    read([promise](T value) {
      try {
        promise->set_value(std::move(value));
      } catch (const std::future_error&) {  // a second answer: the first stands
      }
    });
  });
  if (answer.wait_for(LiveBrainWorld::READ_LIMIT) != std::future_status::ready) return fallback;
  return answer.get();
}

/// A plain read: on the main thread at once, from another through the queue.
template <typename T, typename Get>
T readOnMain(MainQueue& queue, std::thread::id mainThread, Get get, T fallback) {
  if (std::this_thread::get_id() == mainThread) return get();
  return onMain<T>(queue, [get = std::move(get)](auto give) { give(get()); }, std::move(fallback));
}

}  // namespace

LiveBrainWorld::LiveBrainWorld(AppState& state, Defaults& defaults, MainQueue& queue,
                               std::shared_ptr<VoiceInfoProviding> info)
    : state_(state), defaults_(defaults), queue_(queue), info_(std::move(info)) {}

std::set<std::string> LiveBrainWorld::activeIntegrations() {
  return readOnMain<std::set<std::string>>(queue_, mainThread_, [this] { return state_.activeIntegrations(); }, {});
}

std::string LiveBrainWorld::mainPillId() {
  return readOnMain<std::string>(queue_, mainThread_, [this] { return state_.mainPillId; }, "");
}

std::vector<std::pair<std::string, std::string>> LiveBrainWorld::tasks() {
  using Tasks = std::vector<std::pair<std::string, std::string>>;
  return readOnMain<Tasks>(queue_, mainThread_, [this] {
    Tasks out;
    for (const AgentTask& task : state_.tasks) out.emplace_back(task.name, std::string(botStateName(task.state)));
    return out;
  }, {});
}

bool LiveBrainWorld::musicPlaying() {
  return readOnMain<bool>(queue_, mainThread_, [this] { return state_.musicPlaying; }, false);
}

std::optional<std::string> LiveBrainWorld::trackTitle() {
  return readOnMain<std::optional<std::string>>(queue_, mainThread_, [] -> std::optional<std::string> {
    if (MusicController* music = MusicController::shared()) return music->trackTitle;
    return std::nullopt;
  }, std::nullopt);
}

std::string LiveBrainWorld::voiceLanguage() {
  return readOnMain<std::string>(queue_, mainThread_, [this] { return defaults_.stringValue("voiceLanguage").value_or(""); }, "");
}

std::string LiveBrainWorld::answer(VoiceTopic topic, const std::string& locale) {
  // The answer comes through the queue: the main thread cannot wait for it.
  if (!info_ || std::this_thread::get_id() == mainThread_) return "";
  return onMain<std::string>(queue_, [info = info_, topic, locale](auto give) {
    info->answer(topic, locale, [give](std::string text) { give(std::move(text)); });
  }, "");
}

}  // namespace pemma
