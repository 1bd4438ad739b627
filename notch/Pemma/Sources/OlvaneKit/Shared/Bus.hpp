#pragma once
// The in-process notification bus: components that hold no reference to each
// other tell each other about events by name ("lumkin.<event>"). A post
// carries at most one object; observers run on the main thread, in the order
// they registered. Posts from other threads hop onto the main queue.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "../Island/IslandModel.hpp"

namespace pemma {

/// The one value a notification may carry.
using BusObject = std::variant<std::monostate, IslandView, BotEmote, double, std::string>;

/// The names of the bus, one constant per event.
namespace lumkin {
inline constexpr std::string_view hookExpand = "lumkin.hookExpand";
inline constexpr std::string_view hookReveal = "lumkin.hookReveal";
inline constexpr std::string_view musicReveal = "lumkin.musicReveal";
inline constexpr std::string_view islandCollapse = "lumkin.islandCollapse";
inline constexpr std::string_view voiceShowMailCard = "lumkin.voiceShowMailCard";
inline constexpr std::string_view openWardrobeFromDesktop = "lumkin.openWardrobeFromDesktop";
inline constexpr std::string_view openFullSettings = "lumkin.openFullSettings";
inline constexpr std::string_view islandSendMessage = "lumkin.islandSendMessage";
inline constexpr std::string_view islandNewConversation = "lumkin.islandNewConversation";
inline constexpr std::string_view islandToggleDiff = "lumkin.islandToggleDiff";
inline constexpr std::string_view islandActivateCardSelection = "lumkin.islandActivateCardSelection";
inline constexpr std::string_view islandScreenChanged = "lumkin.islandScreenChanged";
inline constexpr std::string_view islandResize = "lumkin.islandResize";
inline constexpr std::string_view checkMondayRecap = "lumkin.checkMondayRecap";
inline constexpr std::string_view greetComplete = "lumkin.greetComplete";
inline constexpr std::string_view greetingHover = "lumkin.greetingHover";
inline constexpr std::string_view greetingInterrupt = "lumkin.greetingInterrupt";
inline constexpr std::string_view voiceWoke = "lumkin.voiceWoke";
inline constexpr std::string_view voiceFinished = "lumkin.voiceFinished";
inline constexpr std::string_view triggerEmote = "lumkin.triggerEmote";
inline constexpr std::string_view triggerSlap = "lumkin.triggerSlap";
inline constexpr std::string_view botDizzy = "lumkin.botDizzy";
inline constexpr std::string_view botBlink = "lumkin.botBlink";
inline constexpr std::string_view botSetTgEs = "lumkin.botSetTgEs";
inline constexpr std::string_view botGulp = "lumkin.botGulp";
inline constexpr std::string_view botMorphTo = "lumkin.botMorphTo";
inline constexpr std::string_view botGreet = "lumkin.botGreet";
inline constexpr std::string_view dictationDidStart = "lumkin.dictationDidStart";
inline constexpr std::string_view dictationDidEnd = "lumkin.dictationDidEnd";
inline constexpr std::string_view cliLocatorChanged = "lumkin.cliLocatorChanged";
}  // namespace lumkin

class Bus {
 public:
  using Observer = std::function<void(const BusObject&)>;

  /// The process's bus.
  static Bus& shared();

  /// Registers `fn` for `name`; the token removes it again.
  int observe(std::string_view name, Observer fn);
  /// Removes an observer; nothing for an unknown token.
  void remove(int token);

  /// Delivers to every observer of `name` now (main thread only). An observer
  /// added or removed during delivery counts from the next post.
  void post(std::string_view name, const BusObject& object = {});

  /// Hands the post to the main queue (any thread).
  void postFromAnyThread(std::string name, BusObject object = {});

 private:
  struct Entry {
    int token;
    std::string name;
    std::shared_ptr<Observer> fn;
  };
  std::vector<Entry> entries_;
  int nextToken_ = 1;
};

/// The object as `T` when it holds one, else none.
template <typename T>
const T* busObject(const BusObject& object) {
  return std::get_if<T>(&object);
}

}  // namespace pemma
