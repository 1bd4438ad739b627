#pragma once
// One media player on the session bus, followed by its well-known name on a
// thread of its own: whether the name has an owner, the owner's property
// changes and seeks, and calls to it. Calls go out one at a time in the
// order given, each bounded to `callTimeoutMs` (a player that never answers
// holds back only its own call, for that long); every answer and every
// event reaches the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <OlvaneKit/Music/MprisProps.hpp>

struct _GVariant;
struct _GDBusConnection;
struct _GMainContext;

namespace pemma {

class MainQueue;

inline constexpr const char* MPRIS_PLAYER_IFACE = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* MPRIS_ROOT_IFACE = "org.mpris.MediaPlayer2";
inline constexpr const char* MPRIS_PLAYLISTS_IFACE = "org.mpris.MediaPlayer2.Playlists";

/// A call's end; for a property read, the properties it read; for a call
/// answering a list of playlists (GetPlaylists), that list.
struct MprisReply {
  MprisCallStatus status = MprisCallStatus::error;
  MprisProps props;
  std::vector<MprisPlaylist> playlists;
};

/// Reads an a{sv} of a player's properties (texts through `playerText`).
MprisProps readMprisProps(_GVariant* dict);

/// Calls to players, from a GLib loop thread of the owner's: one at a time
/// in the order given, each bounded to the time limit, answers on the main
/// queue while `alive` lives. A call to a name nobody owns fails at once.
class MprisCallQueue {
 public:
  using Done = std::function<void(const MprisReply&)>;
  MprisCallQueue(MainQueue& queue, std::weak_ptr<bool> alive, int timeoutMs);
  ~MprisCallQueue();
  MprisCallQueue(const MprisCallQueue&) = delete;
  MprisCallQueue& operator=(const MprisCallQueue&) = delete;

  /// The loop thread's context, where calls are handed (before any call).
  void setContext(_GMainContext* context);
  /// On the thread, in its set-up: the connection calls go out on.
  void start(_GDBusConnection* bus);
  /// On the thread, in its tear-down: cancels what is out and waits for it.
  void stop();

  /// Calls `method` of `iface` on `destination` with `params` (a floating or
  /// owned tuple, or null); `done` (may be empty) runs on the main queue.
  void call(std::string destination, const char* iface, std::string method, _GVariant* params, Done done = {});
  /// Sets a player property (`value` floating or owned).
  void set(std::string destination, const std::string& property, _GVariant* value, Done done = {});
  /// Reads all the properties of the player's interface `iface`.
  void getAll(std::string destination, Done done, const char* iface = MPRIS_PLAYER_IFACE);
  /// Reads one player property.
  void get(std::string destination, std::string property, Done done);
  /// Reads "Volume" and writes it moved by `delta` (0…1 scale, held to
  /// 0…1) in one turn of the queue; `done` hears the write (or the failed read).
  void adjustVolume(std::string destination, double delta, Done done = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class MprisLink {
 public:
  struct Events {
    std::function<void(bool owned)> presence;          ///< the name got or lost its owner
    std::function<void(const MprisProps&)> changed;    ///< the owner's PropertiesChanged
    std::function<void(std::int64_t positionUs)> seeked;
  };

  /// Follows `busName` from a thread "tarnwick-<job>"; without a session bus
  /// the player is simply never there.
  MprisLink(std::string busName, const char* job, MainQueue& queue, Events events, int callTimeoutMs = 5000);
  ~MprisLink();
  MprisLink(const MprisLink&) = delete;
  MprisLink& operator=(const MprisLink&) = delete;

  /// The name has an owner (main thread's view, from the last presence event).
  bool owned() const { return owned_; }
  /// The thread has subscribed and looked for the owner once (tests).
  bool ready() const;

  using Done = MprisCallQueue::Done;
  /// Calls `method` of `iface` with `params` (a floating or owned tuple, or
  /// null); `done` (may be empty) runs on the main queue.
  void call(const char* iface, std::string method, _GVariant* params, Done done = {});
  /// Sets a player property (`value` floating or owned).
  void set(std::string property, _GVariant* value, Done done = {});
  /// Reads all the player's properties.
  void getAll(Done done);
  /// Reads one player property.
  void get(std::string property, Done done);

 private:
  struct Thread;
  bool owned_ = false;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<Thread> thread_;
};

}  // namespace pemma
