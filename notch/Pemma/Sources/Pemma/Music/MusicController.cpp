/*
 * Follows the media players on the session bus and turns the current one into the title, artist,
 * album and playing flag that the pill shows. Watch keeps the players in a map on its own thread,
 * picks one and posts a copy to the main queue when that differs from the last one posted. There
 * handlePlayerInfo stores it and, while the pill is on, apply publishes it. Commands go the other
 * way, through Watch's call queue to the stored player's bus name, and their replies feed record,
 * which keeps the permission flag. Callbacks into the controller test a weak token first, as they
 * may run after it is gone.
 */
#include "MusicController.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include "../Shell/GlibLoopThread.hpp"
#include "MprisLink.hpp"
#include "SpotifyController.hpp"
#include "../Shell/Tray.hpp"

#include <platform/text.hpp>

namespace pemma {

namespace {

// Has no trailing dot because the NameOwnerChanged subscription matches it as a namespace;
// isPlayerName tests the dot itself.
constexpr const char* MPRIS_PREFIX = "org.mpris.MediaPlayer2";
constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_IFACE = "org.mpris.MediaPlayer2.Player";
constexpr int CALL_TIMEOUT_MS = 5000;
/// The most playlists one request lists (a library's own are far fewer).
constexpr std::uint32_t PLAYLISTS_ASKED = 10000;

MusicController* sharedController = nullptr;

/// A media player of the desktop's own: any but the Spotify client, whose
/// controller is its own.
bool isPlayerName(std::string_view name) {
  const std::string_view prefix = MPRIS_PREFIX;
  // At least one character must follow the dot: "org.mpris.MediaPlayer2." is too short, and
  // "org.mpris.MediaPlayer2extra" fails the dot test.
  return name.size() > prefix.size() + 1 && name.starts_with(prefix) && name[prefix.size()] == '.' &&
         name != SPOTIFY_BUS_NAME;
}

}  // namespace

// ---------------------------------------------------------------------------
// The bus side: every player on the session bus, on the watch's own thread.

struct MusicController::Watch {
  // One player as the bus thread knows it: its name is set at once, its state and track when
  // GetAll answers or a signal brings them.
  struct Player {
    std::string busName;  ///< well-known name
    PlayerInfo info;
    std::uint64_t stamp = 0;  ///< when it last changed, in changes seen
  };

  Watch(MainQueue& q, std::weak_ptr<bool> a, MusicController* c)
      : queue(q), alive(a), controller(c), calls(q, a, CALL_TIMEOUT_MS) {}

  MainQueue& queue;
  std::weak_ptr<bool> alive;
  MusicController* controller;
  // Holds the reference from g_bus_get_sync until teardown swaps in null and releases it.
  std::atomic<GDBusConnection*> bus{nullptr};
  // Atomic because the bus thread sets it and ready() reads it from outside that thread.
  std::atomic<bool> listed{false};
  GCancellable* cancel = g_cancellable_new();
  // Each outstanding call holds a raw pointer to this Watch, so teardown waits for the count to
  // reach zero.
  int pending = 0;  ///< GetAll calls not yet answered
  guint subscriptions[2] = {0, 0};
  std::map<std::string, Player> players;  ///< by unique name (thread only)
  std::uint64_t changes = 0;
  // The last choice posted to the main queue. It starts empty, so a bus without players posts
  // nothing.
  std::optional<PlayerInfo> published;
  MprisCallQueue calls;  ///< the commands, in order, each with its time limit
  std::optional<GlibLoopThread> thread;

  /// The current player: the last to change among those playing, else the
  /// last to change.
  std::optional<PlayerInfo> current() const {
    const Player* best = nullptr;
    for (const auto& [unique, p] : players) {
      const bool playing = p.info.playerState == "Playing";
      const bool bestPlaying = best && best->info.playerState == "Playing";
      // Playing beats not playing, then the higher stamp wins. With A playing at stamp 3 and B
      // paused at stamp 5, A is chosen; once A pauses, its new stamp 6 still keeps it ahead of B.
      if (!best || (playing && !bestPlaying) || (playing == bestPlaying && p.stamp > best->stamp)) best = &p;
    }
    if (!best) return std::nullopt;
    return best->info;
  }

  // Compares the whole info, so a new stamp alone, or a change in a player that is not current,
  // posts nothing.
  void publish() {
    auto now = current();
    if (now == published) return;
    published = now;
    // The info is captured by value because the map stays with the bus thread; the controller
    // pointer is used only after the token check.
    queue.post([alive = alive, self = controller, now] {
      if (alive.lock()) self->handlePlayerInfo(now);
    });
  }

  // Absent, wrongly typed and empty values all become nullopt, so callers may pass a lookup result
  // unchecked, and a value that is present has text.
  static std::optional<std::string> text(GVariant* v) {
    if (v == nullptr || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return std::nullopt;
    std::string s = g_variant_get_string(v, nullptr);
    return s.empty() ? std::nullopt : std::optional(s);
  }

  /// The first artist: MPRIS gives a list, some players a plain text.
  static std::optional<std::string> firstText(GVariant* v) {
    // An empty list skips this branch and ends as nullopt in text(), which takes only plain
    // strings.
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY) && g_variant_n_children(v) > 0) {
      GVariant* first = g_variant_get_child_value(v, 0);
      auto out = text(first);
      g_variant_unref(first);
      return out;
    }
    return text(v);
  }

  static void readMetadata(PlayerInfo& info, GVariant* metadata) {
    // Metadata of another type leaves the old track alone. A proper dictionary replaces all three
    // fields, so a track without an artist does not inherit the previous one's.
    if (!g_variant_is_of_type(metadata, G_VARIANT_TYPE_VARDICT)) return;
    GVariant* title = g_variant_lookup_value(metadata, "xesam:title", nullptr);
    GVariant* artist = g_variant_lookup_value(metadata, "xesam:artist", nullptr);
    GVariant* album = g_variant_lookup_value(metadata, "xesam:album", nullptr);
    info.name = text(title);
    info.artist = firstText(artist);
    info.album = text(album);
    for (GVariant* v : {title, artist, album})
      if (v) g_variant_unref(v);
  }

  /// Applies the properties in `props` (a{sv}); true when one was ours.
  static bool readProperties(PlayerInfo& info, GVariant* props) {
    // A change signal carries only some properties, so those missing from props keep their earlier
    // value in info.
    bool touched = false;
    if (GVariant* status = g_variant_lookup_value(props, "PlaybackStatus", G_VARIANT_TYPE_STRING)) {
      info.playerState = g_variant_get_string(status, nullptr);
      g_variant_unref(status);
      touched = true;
    }
    if (GVariant* metadata = g_variant_lookup_value(props, "Metadata", nullptr)) {
      readMetadata(info, metadata);
      g_variant_unref(metadata);
      touched = true;
    }
    return touched;
  }

  void changed(Player& p) {
    // The stamp must rise before publish, since current() decides by it.
    p.stamp = ++changes;
    publish();
  }

  static void onGetAll(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<std::pair<Watch*, std::string>*>(data);
    Watch* self = request->first;
    // Counted down before anything else, so that failed and cancelled calls are counted too.
    --self->pending;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // The player may have left while the call was out, so it is looked up again by unique name
    // instead of being kept as a pointer.
    auto it = self->players.find(request->second);
    if (reply && it != self->players.end()) {
      GVariant* props = g_variant_get_child_value(reply, 0);
      readProperties(it->second.info, props);
      g_variant_unref(props);
      self->changed(it->second);
    }
    if (reply) g_variant_unref(reply);
    delete request;
  }

  // Asks for the player's properties without blocking. The expected reply type turns any other
  // shape into an error, which lets onGetAll take child 0 unchecked. The request pair belongs to
  // onGetAll, which deletes it.
  void fetch(const std::string& unique) {
    ++pending;
    g_dbus_connection_call(bus, unique.c_str(), MPRIS_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", PLAYER_IFACE), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                           CALL_TIMEOUT_MS, cancel, onGetAll, new std::pair<Watch*, std::string>(this, unique));
  }

  void appeared(const std::string& name, const std::string& unique) {
    // Seeing the same player twice just refreshes its entry. A connection that owns two player
    // names has one entry, carrying the later name.
    Player& p = players[unique];
    p.busName = name;
    p.info.busName = name;
    // Published at once with only the name, so commands have a target before GetAll answers. With
    // no state yet, a newcomer does not displace a player that is playing.
    changed(p);
    fetch(unique);
  }

  void vanished(const std::string& unique) {
    // An unknown name changes nothing. When the last player goes, current() is empty and the main
    // thread clears its state.
    if (players.erase(unique) > 0) publish();
  }

  static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* params, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    const gchar *name = nullptr, *before = nullptr, *after = nullptr;
    // The & formats borrow the strings from params, so they are valid only during this callback.
    g_variant_get(params, "(&s&s&s)", &name, &before, &after);
    if (!isPlayerName(name)) return;
    // An empty owner means none: before is empty when a name is first taken, after when it is
    // released. When both are set the name changed hands, so the old entry goes before the new one
    // comes.
    if (*before) self->vanished(before);
    if (*after) self->appeared(name, after);
  }

  static void onPropertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                  GVariant* params, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    // Signals carry the sender's unique name, which is the map's key. Senders that isPlayerName
    // turned away, such as the Spotify client, are not in the map and stop here.
    auto it = self->players.find(sender ? sender : "");
    if (it == self->players.end() || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* iface = nullptr;
    GVariant* props = nullptr;
    GVariant* invalidated = nullptr;
    // The @ formats return new references, released at the end; iface is only borrowed.
    g_variant_get(params, "(&s@a{sv}@as)", &iface, &props, &invalidated);
    if (std::string_view(iface) == PLAYER_IFACE) {
      if (readProperties(it->second.info, props)) self->changed(it->second);
      // Invalidated properties arrive as names without values, so a full read is needed to learn
      // them.
      if (g_variant_n_children(invalidated) > 0) self->fetch(it->first);
    }
    g_variant_unref(props);
    g_variant_unref(invalidated);
  }

  /// The players already on the bus when the watch starts.
  void listPlayers() {
    // These calls block, which is acceptable on the watch's own thread.
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
    if (names == nullptr) return;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
      if (!isPlayerName(name)) continue;
      GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                                                    nullptr, nullptr);
      // A player may quit between ListNames and this question; it is then skipped.
      if (owner == nullptr) continue;
      const gchar* unique = nullptr;
      g_variant_get(owner, "(&s)", &unique);
      appeared(name, unique);
      g_variant_unref(owner);
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }

  bool setup() {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection == nullptr) {
      // Set even without a bus, so that ready() becomes true and nobody waits for players that
      // cannot come.
      listed = true;
      return false;
    }
    bus = connection;
    calls.start(connection);
    // Both subscriptions come before the listing, so a player starting in between is not missed;
    // one found both ways shares a single entry.
    subscriptions[0] = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        MPRIS_PREFIX, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, onOwnerChanged, this, nullptr);
    // The null sender accepts every connection, and the handler sorts out the known players. The
    // first signal argument must be the player interface.
    subscriptions[1] = g_dbus_connection_signal_subscribe(connection, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                       MPRIS_PATH, PLAYER_IFACE, G_DBUS_SIGNAL_FLAGS_NONE, onPropertiesChanged, this,
                                       nullptr);
    listPlayers();
    listed = true;
    return true;
  }

  void teardown() {
    // Commands stop first, then the reads are cancelled and drained while the connection is still
    // held. A signal handled during the drain may fetch again, but with the cancelled token that
    // call ends as well.
    calls.stop();
    // The calls still out answer "cancelled" at once; each owns its request.
    g_cancellable_cancel(cancel);
    while (pending > 0) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
    if (GDBusConnection* connection = bus.exchange(nullptr)) {
      // The session connection is shared in the process: our handlers leave it.
      for (guint id : subscriptions)
        if (id) g_dbus_connection_signal_unsubscribe(connection, id);
      g_object_unref(connection);
    }
  }

  ~Watch() {
    // The thread goes before the cancellable and the other members, because its lambdas and
    // callbacks use them.
    thread.reset();
    g_object_unref(cancel);
  }
};

// ---------------------------------------------------------------------------
// The main-thread side.

MusicController::MusicController(AppState& state, Bus& bus, MainQueue& queue, bool watchBus)
    : state_(state), bus_(bus), alive_(std::make_shared<bool>(true)) {
  sharedController = this;
  // Taken now so that the first state change is not mistaken for the pill being switched on.
  pillWasOn_ = pillOn();
  std::weak_ptr<bool> alive = alive_;
  state_.onChange([alive, this] {
    if (alive.lock()) pillsChanged();
  });
  // With no watch, commands do nothing, ready() is true, and news comes only from direct calls to
  // handlePlayerInfo.
  if (!watchBus || !sessionBusExpected()) return;
  watch_ = std::make_unique<Watch>(queue, alive, this);
  Watch* watch = watch_.get();
  watch_->thread.emplace("music", [watch] { return watch->setup(); }, [watch] { watch->teardown(); });
  // Must follow the emplace, as the context belongs to the thread object.
  watch_->calls.setContext(watch_->thread->context());
}

MusicController::~MusicController() {
  // The watch goes while the token and the other members still exist. Callbacks left in the main
  // queue then find the token expired.
  watch_.reset();
  alive_.reset();
  // A controller built later may have taken the slot, so only its own entry is cleared.
  if (sharedController == this) sharedController = nullptr;
}

MusicController* MusicController::shared() { return sharedController; }

bool MusicController::ready() const { return !watch_ || watch_->listed; }

bool MusicController::pillOn() const {
  return std::any_of(state_.tasks.begin(), state_.tasks.end(), [](const AgentTask& t) { return t.id == MUSIC_PILL_ID; });
}

void MusicController::handlePlayerInfo(const std::optional<PlayerInfo>& info) {
  // Kept even while the pill is off, so that pillsChanged can apply it when the pill is switched
  // on.
  player_ = info;
  if (!info) {
    clearState();
    return;
  }
  if (pillOn()) apply(*info);
}

void MusicController::pillsChanged() {
  const bool on = pillOn();
  const bool setChanged = state_.activeIntegrations() != lastIntegrations_;
  // This and pillWasOn_ are updated before anything that signals a change; should the signal lead
  // back here, no difference is left and it does not loop.
  if (setChanged) lastIntegrations_ = state_.activeIntegrations();
  if (on != pillWasOn_) {
    pillWasOn_ = on;
    if (!on) clearState();
    else if (player_) apply(*player_);
  }
  // Each new set of switched-on pills reads the player afresh, once a call
  // to it was allowed.
  if (on && setChanged && player_ && state_.defaults().boolValue(MUSIC_GRANTED_KEY).value_or(false)) fetch();
}

void MusicController::fetch() {
  if (!player_ || !watch_) return;
  std::weak_ptr<bool> alive = alive_;
  // Copied so that the answer can be matched with the player that was asked.
  const std::string busName = player_->busName;
  watch_->calls.getAll(busName, [this, alive, busName](const MprisReply& r) {
    if (!alive.lock()) return;
    record(r.status);
    // While the call was out the pill may have been switched off or another player become current;
    // then only the permission is recorded.
    if (r.status != MprisCallStatus::success || !pillOn() || !player_ || player_->busName != busName) return;
    // The answer is laid over a copy of the last news, so properties it lacks keep their known
    // values.
    PlayerInfo info = *player_;
    if (r.props.status) info.playerState = *r.props.status;
    if (r.props.metadata) {
      info.name = r.props.metadata->title;
      info.artist = r.props.metadata->artist;
      info.album = r.props.metadata->album;
    }
    apply(info);
  });
}

void MusicController::record(MprisCallStatus status) {
  // A plain error tells nothing about permission, so both the saved key and the flag stay. Any
  // status other than success and error counts as refused.
  if (status == MprisCallStatus::error) return;
  const bool ok = status == MprisCallStatus::success;
  state_.defaults().setBool(MUSIC_GRANTED_KEY, ok);
  // Equal values mean the flag contradicts the outcome: denied is true after a success, or false
  // after a refusal. Otherwise nothing changed and no signal is sent.
  if (state_.musicAutomationDenied == ok) {
    state_.musicAutomationDenied = !ok;
    state_.signalChange();
  }
}

void MusicController::apply(const PlayerInfo& info) {
  const bool playing = info.playerState == "Playing";
  // Read before it is overwritten, so the reveal is posted when playing starts and not on each
  // track change. As clearState resets the flag, switching the pill on during playback posts it
  // too.
  const bool wasPlaying = state_.musicPlaying;
  // A stopped player has no current track, whatever its metadata still says.
  const bool stopped = info.playerState == "Stopped";
  // Cleared first, so a title that shortTitle reduces to nothing leaves none instead of the
  // previous track's.
  trackTitle = std::nullopt;
  if (info.name && !stopped)
    if (auto t = shortTitle(*info.name); !t.empty()) trackTitle = t;
  artist = std::nullopt;
  if (info.artist && !stopped)
    if (auto a = cleanArtist(*info.artist); !a.empty()) artist = a;
  album = stopped ? std::nullopt : info.album;
  state_.musicPlaying = playing;
  syncTaskName();
  // Posted last, when the track, the flag and the pill's name are already up to date.
  if (playing && !wasPlaying) bus_.post(lumkin::musicReveal);
}

// Leaves player_ alone, which is what lets the pill show the track again when switched back on.
void MusicController::clearState() {
  trackTitle = artist = album = std::nullopt;
  state_.musicPlaying = false;
  syncTaskName();
}

void MusicController::syncTaskName() {
  auto it = std::find_if(state_.tasks.begin(), state_.tasks.end(), [](const AgentTask& t) { return t.id == MUSIC_PILL_ID; });
  // Without the pill there is no name to set, and no change is signalled.
  if (it == state_.tasks.end()) return;
  if (trackTitle && !trackTitle->empty()) it->name = *trackTitle;
  else if (const auto* d = PillCatalog::definition(MUSIC_PILL_ID)) it->name = std::string(d->name);
  else it->name = "Apple Music";
  // Also announces the musicPlaying value that apply or clearState has just set.
  state_.signalChange();
}

void MusicController::call(const char* method) {
  if (!player_ || !watch_) return;
  std::weak_ptr<bool> alive = alive_;
  // The player's news bring the new state; the answer only says whether
  // calls are allowed.
  watch_->calls.call(player_->busName, MPRIS_PLAYER_IFACE, method, nullptr, [this, alive](const MprisReply& r) {
    if (alive.lock()) record(r.status);
  });
}

void MusicController::playPause() { call("PlayPause"); }

void MusicController::nextTrack() { call("Next"); }

void MusicController::previousTrack() { call("Previous"); }

void MusicController::play() { call("Play"); }

void MusicController::pause() { call("Pause"); }

void MusicController::setVolume(int level) {
  if (!player_ || !watch_) return;
  level = std::clamp(level, 0, 100);
  std::weak_ptr<bool> alive = alive_;
  // MPRIS volume is a fraction with 1.0 as full, so level 35 is sent as 0.35.
  watch_->calls.set(player_->busName, "Volume", g_variant_new_double(level / 100.0), [this, alive](const MprisReply& r) {
    if (alive.lock()) record(r.status);
  });
}

void MusicController::adjustVolume(int delta) {
  if (!player_ || !watch_) return;
  std::weak_ptr<bool> alive = alive_;
  // Only the step is passed, -10 points as -0.1; the volume it starts from is not known here.
  watch_->calls.adjustVolume(player_->busName, delta / 100.0, [this, alive](const MprisReply& r) {
    if (alive.lock()) record(r.status);
  });
}

void MusicController::getVolume(std::function<void(std::optional<int>)> done) {
  if (!player_ || !watch_) {
    // Runs before getVolume returns, unlike the answer from a player.
    done(std::nullopt);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  watch_->calls.get(player_->busName, "Volume", [this, alive, done = std::move(done)](const MprisReply& r) {
    // Once the controller is gone, done is dropped without being called.
    if (!alive.lock()) return;
    record(r.status);
    // Rounded before the cast, which would cut off the fraction: 0.426 gives 42.6 and then 43, not
    // 42.
    if (r.status == MprisCallStatus::success && r.props.volume) done(int(roundHalfAway(*r.props.volume * 100)));
    else done(std::nullopt);
  });
}

void MusicController::playSearch(const std::string& query, std::function<void(bool)> done) {
  if (!player_ || !watch_) return done(false);
  std::weak_ptr<bool> alive = alive_;
  // Both steps go to this player, even if another becomes current between them.
  const std::string busName = player_->busName;
  // What the player opens is in its root interface's schemes, read afresh:
  // a player may learn a scheme (a plug-in) while it runs.
  watch_->calls.getAll(
      busName,
      [this, alive, busName, query, done = std::move(done)](const MprisReply& r) mutable {
        if (!alive.lock()) return;
        record(r.status);
        const auto uri = r.status == MprisCallStatus::success && r.props.uriSchemes
                             ? mprisSearchUri(*r.props.uriSchemes, query)
                             : std::nullopt;
        if (!uri) return done(false);
        // g_variant_new copies the text, so uri may end with this callback. From here the inner
        // callback owns done.
        watch_->calls.call(busName, MPRIS_PLAYER_IFACE, "OpenUri", g_variant_new("(s)", uri->c_str()),
                           [this, alive, done = std::move(done)](const MprisReply& opened) {
                             if (!alive.lock()) return;
                             record(opened.status);
                             done(opened.status == MprisCallStatus::success);
                           });
      },
      MPRIS_ROOT_IFACE);
}

void MusicController::playPlaylist(const std::string& name, std::function<void(bool)> done) {
  if (!player_ || !watch_) return done(false);
  std::weak_ptr<bool> alive = alive_;
  const std::string busName = player_->busName;
  // A player without the playlists interface fails this read.
  watch_->calls.getAll(
      busName,
      [this, alive, busName, name, done = std::move(done)](const MprisReply& r) mutable {
        if (!alive.lock()) return;
        record(r.status);
        // Only a known count of zero ends here; a missing count does not equal 0u and goes on.
        if (r.status != MprisCallStatus::success || r.props.playlistCount == 0u) return done(false);
        // The count also limits the request: 40 asks for 40, while 20000 or no count asks for
        // 10000.
        const std::uint32_t count = r.props.playlistCount.value_or(PLAYLISTS_ASKED);
        const std::string order = playlistOrdering(r.props.orderings.value_or(std::vector<std::string>{}));
        watch_->calls.call(
            busName, MPRIS_PLAYLISTS_IFACE, "GetPlaylists",
            g_variant_new("(uusb)", 0u, std::min(count, PLAYLISTS_ASKED), order.c_str(), FALSE),
            [this, alive, busName, name, done = std::move(done)](const MprisReply& listed) mutable {
              if (!alive.lock()) return;
              record(listed.status);
              const auto best = listed.status == MprisCallStatus::success ? bestPlaylist(listed.playlists, name)
                                                                          : std::nullopt;
              // The "o" format demands a valid object path, and this id comes from the player, so
              // it is checked before g_variant_new sees it.
              if (!best || !g_variant_is_object_path(best->id.c_str())) return done(false);
              watch_->calls.call(busName, MPRIS_PLAYLISTS_IFACE, "ActivatePlaylist",
                                 g_variant_new("(o)", best->id.c_str()),
                                 [this, alive, done = std::move(done)](const MprisReply& started) {
                                   if (!alive.lock()) return;
                                   record(started.status);
                                   done(started.status == MprisCallStatus::success);
                                 });
            });
      },
      MPRIS_PLAYLISTS_IFACE);
}

}  // namespace pemma
