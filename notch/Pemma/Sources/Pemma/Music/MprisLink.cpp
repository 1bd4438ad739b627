/*
 * Follows one media player over D-Bus on a GLib loop thread and brings its signals and replies to
 * the main queue as plain values. MprisLink hands its calls to MprisCallQueue, which moves them
 * onto the loop's context and sends the next one only after the last is finished. Thread
 * subscribes to owner changes, property changes and seeks, and ignores player signals that do not
 * come from the name's current owner. Posts to the main queue check a shared alive token when they
 * run, so the link can go away while some are still waiting.
 */
#include "MprisLink.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <utility>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Music/TrackText.hpp>

#include "../Shell/GlibLoopThread.hpp"
#include "../Shell/Tray.hpp"

namespace pemma {

namespace {

constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PROPS_IFACE = "org.freedesktop.DBus.Properties";

// Object paths are taken as well as strings because the MPRIS track id is specified as a path,
// while some players send plain text.
std::optional<std::string> textOf(GVariant* v) {
  if (v == nullptr) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    return playerText(g_variant_get_string(v, nullptr));
  return std::nullopt;
}

/// The first artist: the interface gives a list, some players a plain text.
std::optional<std::string> firstText(GVariant* v) {
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    // An empty list means no artist, not an artist with an empty name.
    if (g_variant_n_children(v) == 0) return std::nullopt;
    GVariant* first = g_variant_get_child_value(v, 0);
    auto out = textOf(first);
    g_variant_unref(first);
    return out;
  }
  return textOf(v);
}

/// A list of texts ("as"); none for anything else.
std::optional<std::vector<std::string>> textsOf(GVariant* v) {
  if (v == nullptr || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) return std::nullopt;
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, v);
  // "&s" lends a pointer into the variant instead of copying, so each text is turned into a string
  // of its own before the next step.
  const gchar* one = nullptr;
  while (g_variant_iter_next(&iter, "&s", &one)) out.push_back(playerText(one));
  return out;
}

// Players differ in the number type they use for positions and lengths, so several are accepted. A
// double loses its fraction: 1500.9 becomes 1500.
std::optional<std::int64_t> integerOf(GVariant* v) {
  if (v == nullptr) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) return std::int64_t(g_variant_get_uint64(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) return std::int64_t(g_variant_get_double(v));
  return std::nullopt;
}

/// Looks `key` up in an a{sv}, unwrapping the variant; owned result or null.
GVariant* lookup(GVariant* dict, const char* key) { return g_variant_lookup_value(dict, key, nullptr); }

// `read` runs even when the key is missing, with a null variant, so each reader must cope with
// null. The reference is released after `read`, which must not keep the pointer.
template <typename F>
void with(GVariant* dict, const char* key, F&& read) {
  GVariant* v = lookup(dict, key);
  read(v);
  if (v) g_variant_unref(v);
}

/// The playlists a GetPlaylists answer lists, in its order; none from any other answer.
std::vector<MprisPlaylist> readPlaylists(GVariant* reply) {
  std::vector<MprisPlaylist> out;
  // The exact type is checked first because g_variant_get needs a variant that matches its format
  // string.
  if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a(oss))"))) return out;
  GVariantIter* iter = nullptr;
  const gchar *id = nullptr, *name = nullptr, *icon = nullptr;
  // This allocates the iterator, which is freed below; the three texts are only lent by the reply.
  g_variant_get(reply, "(a(oss))", &iter);
  while (g_variant_iter_loop(iter, "(&o&s&s)", &id, &name, &icon)) out.push_back({.id = id, .name = playerText(name)});
  g_variant_iter_free(iter);
  return out;
}

// A missing track id or URL becomes "", while the other fields stay unset, so a reader can tell a
// missing title from an empty one.
MprisMetadata readMetadata(GVariant* m) {
  MprisMetadata out;
  with(m, "mpris:trackid", [&](GVariant* v) { out.trackId = textOf(v).value_or(""); });
  with(m, "xesam:url", [&](GVariant* v) { out.url = textOf(v).value_or(""); });
  with(m, "xesam:title", [&](GVariant* v) { out.title = textOf(v); });
  with(m, "xesam:artist", [&](GVariant* v) { out.artist = firstText(v); });
  with(m, "xesam:album", [&](GVariant* v) { out.album = textOf(v); });
  with(m, "mpris:artUrl", [&](GVariant* v) { out.artUrl = textOf(v); });
  with(m, "mpris:length", [&](GVariant* v) { out.lengthUs = integerOf(v); });
  return out;
}

}  // namespace

// A key that is missing or has the wrong type leaves its field unset. A change signal that carries
// only "Volume" 0.5 therefore gives a result with just the volume, and the caller can see what was
// really sent.
MprisProps readMprisProps(GVariant* dict) {
  MprisProps p;
  if (dict == nullptr || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return p;
  with(dict, "PlaybackStatus", [&](GVariant* v) { p.status = textOf(v); });
  with(dict, "Metadata", [&](GVariant* v) {
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARDICT)) p.metadata = readMetadata(v);
  });
  with(dict, "Position", [&](GVariant* v) { p.positionUs = integerOf(v); });
  with(dict, "Shuffle", [&](GVariant* v) {
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) p.shuffle = g_variant_get_boolean(v);
  });
  with(dict, "LoopStatus", [&](GVariant* v) { p.loopStatus = textOf(v); });
  with(dict, "Volume", [&](GVariant* v) {
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) p.volume = g_variant_get_double(v);
  });
  with(dict, "SupportedUriSchemes", [&](GVariant* v) { p.uriSchemes = textsOf(v); });
  with(dict, "Orderings", [&](GVariant* v) { p.orderings = textsOf(v); });
  with(dict, "PlaylistCount", [&](GVariant* v) {
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) p.playlistCount = g_variant_get_uint32(v);
  });
  return p;
}

// ---------------------------------------------------------------------------
// The call queue.

struct MprisCallQueue::Impl {
  // The kind decides what next() sends and how onReply reads the answer. adjustVolume is a Get
  // followed by a Set, both carried by the same Call.
  enum class Kind { call, getAll, get, adjustVolume };
  struct Call {
    Kind kind = Kind::call;
    double delta = 0;       ///< adjustVolume: the step in 0…1
    bool setting = false;  ///< adjustVolume: the read is done, the write is out
    // GLib hands a callback a single pointer, the Call, so the way back to the queue is stored in
    // it.
    Impl* self = nullptr;
    std::string destination;
    std::string iface;
    std::string method;  ///< or the property's name for `get`
    // Owned here until next() takes it out; a call that is never sent releases it in the
    // destructor.
    GVariant* params = nullptr;
    Done done;
    ~Call() {
      if (params) g_variant_unref(params);
    }
  };

  Impl(MainQueue& q, std::weak_ptr<bool> a, int t) : queue(q), alive(std::move(a)), timeout(t) {}

  MainQueue& queue;
  std::weak_ptr<bool> alive;
  int timeout;
  // Null until setContext; enqueue has nowhere to hand a call before that.
  GMainContext* context = nullptr;
  GDBusConnection* bus = nullptr;  // thread only
  GCancellable* cancel = g_cancellable_new();
  std::deque<Call*> calls;
  // True from sending a call until its last answer, which keeps a single call out at a time. Like
  // `calls` and `outstanding`, it is used on the loop thread while the loop runs, so it needs no
  // lock.
  bool busy = false;
  int outstanding = 0;  ///< answers not yet in (for the tear-down)

  ~Impl() {
    for (Call* c : calls) delete c;
    g_object_unref(cancel);
  }

  // Only the bus error AccessDenied counts as denied. Errors raised locally, such as a timeout or
  // a cancel, have no remote name and become a plain error.
  static MprisCallStatus statusOf(GError* error) {
    if (error == nullptr) return MprisCallStatus::success;
    gchar* remote = g_dbus_error_get_remote_error(error);
    // `remote` is a copy that must be freed, and it is null for a local error, hence the check
    // before comparing.
    const bool denied = remote && std::string_view(remote) == "org.freedesktop.DBus.Error.AccessDenied";
    g_free(remote);
    return denied ? MprisCallStatus::denied : MprisCallStatus::error;
  }

  // Ends the call's life: the callback moves into the post and the Call is deleted here, so
  // callers must not touch it afterwards. The alive token is checked when the post runs, not when
  // it is queued.
  void answer(Call* call, const MprisReply& out) {
    if (call->done)
      queue.post([alive = alive, done = std::move(call->done), out] {
        if (alive.lock()) done(out);
      });
    delete call;
  }

  // Runs on the loop thread for success, error and cancel alike, so each sent call comes back
  // through here and is counted off.
  static void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    Impl* self = call->self;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    MprisReply out{.status = statusOf(error)};
    if (reply && call->kind == Kind::getAll) {
      GVariant* dict = g_variant_get_child_value(reply, 0);
      out.props = readMprisProps(dict);
      g_variant_unref(dict);
    } else if (reply && call->kind == Kind::call) {
      out.playlists = readPlaylists(reply);
    } else if (reply && (call->kind == Kind::get || call->kind == Kind::adjustVolume) && !call->setting) {
      // A Get answers with one boxed value and no name. It is wrapped as a dictionary of one
      // entry, such as {"Volume": 0.6}, so that readMprisProps does the type checks for single
      // reads too.
      GVariant* boxed = g_variant_get_child_value(reply, 0);
      GVariant* value = g_variant_get_variant(boxed);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&b, "{sv}", call->method.c_str(), value);
      // The builder's result is floating; sinking it makes it ours, to be released with the two
      // other references below.
      GVariant* dict = g_variant_ref_sink(g_variant_builder_end(&b));
      out.props = readMprisProps(dict);
      g_variant_unref(dict);
      g_variant_unref(value);
      g_variant_unref(boxed);
    }
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    if (call->kind == Kind::adjustVolume && !call->setting && out.status == MprisCallStatus::success &&
        !g_cancellable_is_cancelled(self->cancel)) {
      // The write follows the read in the same turn, so nothing comes between.
      MprisProps read = out.props;
      // Marks the second half of the adjustment: the answer to Set is then not unpacked as a
      // value, and does not start another write.
      call->setting = true;
      if (read.volume) {
        // A volume of 0.9 moved by 0.25 would be 1.15 and is held to 1.0; 0.1 moved by -0.25 is
        // held to 0.
        const double to = std::clamp(*read.volume + call->delta, 0.0, 1.0);
        GVariant* params = g_variant_ref_sink(g_variant_new("(ssv)", MPRIS_PLAYER_IFACE, "Volume", g_variant_new_double(to)));
        g_dbus_connection_call(self->bus, call->destination.c_str(), MPRIS_PATH, PROPS_IFACE, "Set", params, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, self->timeout, self->cancel, onReply, call);
        g_variant_unref(params);
        // Leaves with `busy` and `outstanding` as they are: the same Call is still out, so no
        // other may start and stop() still waits for it. If the read held no volume, control falls
        // through and `done` hears the read's result.
        return;
      }
    }
    --self->outstanding;
    // Must be cleared before next(), which does nothing while a call is out. After a cancel
    // nothing new is started, so the count can fall to zero and stop() can end.
    self->busy = false;
    self->answer(call, out);
    if (!g_cancellable_is_cancelled(self->cancel)) self->next();
  }

  /// Starts the oldest waiting call when none is out.
  void next() {
    // A call that fails at once leaves `busy` false, so the loop goes on to the one after it; a
    // call that is sent sets `busy` and ends the loop.
    while (!busy && !calls.empty()) {
      Call* call = calls.front();
      calls.pop_front();
      // Without a connection or a destination nothing is sent, and the default reply, whose status
      // is error, is posted.
      if (bus == nullptr || call->destination.empty()) {
        answer(call, MprisReply{});
        continue;
      }
      busy = true;
      ++outstanding;
      const char* iface = call->iface.c_str();
      const char* method = call->method.c_str();
      // Taking the pointer out of the Call makes this function its sole owner, so the Call's
      // destructor does not release it a second time.
      GVariant* params = std::exchange(call->params, nullptr);
      if (call->kind == Kind::getAll) {
        iface = PROPS_IFACE;
        method = "GetAll";
        params = g_variant_ref_sink(g_variant_new("(s)", call->iface.c_str()));
      } else if (call->kind == Kind::get || call->kind == Kind::adjustVolume) {
        iface = PROPS_IFACE;
        method = "Get";
        params = g_variant_ref_sink(g_variant_new("(ss)", MPRIS_PLAYER_IFACE, call->method.c_str()));
      }
      // NO_AUTO_START keeps a call from launching a player that is not running, which the bus
      // could otherwise do for an activatable name.
      g_dbus_connection_call(bus, call->destination.c_str(), MPRIS_PATH, iface, method, params, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, cancel, onReply, call);
      // The connection took what it needs from the tuple when the call was made, so our reference
      // can go while the call is still out.
      if (params) g_variant_unref(params);
    }
  }

  void enqueue(Call* call) {
    call->self = this;
    // With no loop context the call is dropped and its `done` never runs.
    if (context == nullptr) {
      delete call;
      return;
    }
    // Moves the Call to the loop thread through a heap slot. The first function empties the slot
    // when it takes the Call over; the second runs when the source is done and deletes what is
    // left in the slot, which is then null. That way the Call has one owner whether or not the
    // loop ever ran.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto** slot = static_cast<Call**>(data);
          Call* c = std::exchange(*slot, nullptr);
          c->self->calls.push_back(c);
          c->self->next();
          return G_SOURCE_REMOVE;
        },
        new Call*(call), [](gpointer data) {
          auto** slot = static_cast<Call**>(data);
          delete *slot;  // never handed over: the loop did not run
          delete slot;
        });
  }
};

MprisCallQueue::MprisCallQueue(MainQueue& queue, std::weak_ptr<bool> alive, int timeoutMs)
    : impl_(std::make_unique<Impl>(queue, std::move(alive), timeoutMs)) {}

MprisCallQueue::~MprisCallQueue() = default;

void MprisCallQueue::setContext(GMainContext* context) { impl_->context = context; }

void MprisCallQueue::start(GDBusConnection* bus) { impl_->bus = bus; }

void MprisCallQueue::stop() {
  // Cancelling only asks: each call still ends through onReply, which uses this object. So the
  // context is turned here until the count is zero. This has to run on the thread whose default
  // context the calls were made from, or their answers would not be delivered.
  g_cancellable_cancel(impl_->cancel);
  while (impl_->outstanding > 0) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
  impl_->bus = nullptr;
}

void MprisCallQueue::call(std::string destination, const char* iface, std::string method, GVariant* params,
                          Done done) {
  // Turns a floating tuple into a held one, because it waits in the queue and crosses to another
  // thread before it is sent.
  if (params) g_variant_ref_sink(params);
  impl_->enqueue(new Impl::Call{.kind = Impl::Kind::call,
                                .destination = std::move(destination),
                                .iface = iface,
                                .method = std::move(method),
                                .params = params,
                                .done = std::move(done)});
}

void MprisCallQueue::set(std::string destination, const std::string& property, GVariant* value, Done done) {
  // A Set is an ordinary call on the Properties interface. The new tuple takes over a floating
  // `value`, and the property is always one of the player interface.
  call(std::move(destination), PROPS_IFACE, "Set", g_variant_new("(ssv)", MPRIS_PLAYER_IFACE, property.c_str(), value),
       std::move(done));
}

void MprisCallQueue::getAll(std::string destination, Done done, const char* iface) {
  // `iface` becomes the argument of GetAll here; the interface called is the Properties one, which
  // next() fills in.
  impl_->enqueue(new Impl::Call{
      .kind = Impl::Kind::getAll, .destination = std::move(destination), .iface = iface, .done = std::move(done)});
}

void MprisCallQueue::adjustVolume(std::string destination, double delta, Done done) {
  // `method` carries the property name, so next() and onReply treat the first half just like a
  // plain read of "Volume".
  impl_->enqueue(new Impl::Call{.kind = Impl::Kind::adjustVolume,
                                .delta = delta,
                                .destination = std::move(destination),
                                .method = "Volume",
                                .done = std::move(done)});
}

void MprisCallQueue::get(std::string destination, std::string property, Done done) {
  impl_->enqueue(new Impl::Call{.kind = Impl::Kind::get,
                                .destination = std::move(destination),
                                .method = std::move(property),
                                .done = std::move(done)});
}

// ---------------------------------------------------------------------------
// One player by its well-known name.

struct MprisLink::Thread {
  Thread(std::string n, MainQueue& q, std::weak_ptr<bool> a, MprisLink* l, Events e, int t)
      : name(std::move(n)), queue(q), alive(a), link(l), events(std::move(e)), timeout(t), calls(q, a, t) {}

  std::string name;
  MainQueue& queue;
  std::weak_ptr<bool> alive;
  MprisLink* link;
  Events events;
  int timeout;
  MprisCallQueue calls;
  // Set on the loop thread and read through ready() from another, hence atomic.
  std::atomic<bool> looked{false};
  GDBusConnection* bus = nullptr;  // thread only from here on
  // Zero means not subscribed; teardown skips those.
  guint subscriptions[3] = {0, 0, 0};
  std::string owner;  ///< the name's unique owner, "" when none
  std::optional<GlibLoopThread> loop;

  /// Runs `fn` on the main queue while the link lives.
  template <typename F>
  void toMain(F&& fn) {
    // The posted functions hold plain pointers to the Thread and the link. Locking the token just
    // before the call keeps them from running after the link has dropped it.
    queue.post([alive = alive, fn = std::forward<F>(fn)] {
      if (alive.lock()) fn();
    });
  }

  void setOwner(const std::string& unique) {
    const bool was = !owner.empty();
    owner = unique;
    const bool is = !owner.empty();
    // Only a change between owned and not owned is reported. From "" to ":1.42" gives
    // presence(true); from ":1.42" to ":1.50" just stores the new owner, so that its signals pass
    // fromOwner.
    if (was == is) return;
    toMain([this, is] {
      // Written on the main queue, where owned() is read, and before the event, so a handler that
      // asks owned() gets the new answer.
      link->owned_ = is;
      if (events.presence) events.presence(is);
    });
  }

  static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* params, gpointer data) {
    auto* self = static_cast<Thread*>(data);
    const gchar *n = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(params, "(&s&s&s)", &n, &before, &after);
    // `after` is "" when the name has lost its owner, which setOwner stores as not owned.
    if (self->name == n) self->setOwner(after);
  }

  // Signals carry the sender's unique name, such as ":1.42", not the well-known one. The player
  // subscriptions name no sender, so other players' signals arrive too and are sorted out here;
  // with no known owner all are refused.
  bool fromOwner(const gchar* sender) const { return !owner.empty() && sender && owner == sender; }

  static void onPropertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                  GVariant* params, gpointer data) {
    auto* self = static_cast<Thread*>(data);
    if (!self->fromOwner(sender) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* iface = nullptr;
    GVariant* props = nullptr;
    GVariant* invalidated = nullptr;
    // "@" gives new references to the two containers, released at the end, while `iface` is only
    // lent by `params`. The invalidated names are not passed on.
    g_variant_get(params, "(&s@a{sv}@as)", &iface, &props, &invalidated);
    if (std::string_view(iface) == MPRIS_PLAYER_IFACE) {
      MprisProps p = readMprisProps(props);
      self->toMain([self, p] {
        if (self->events.changed) self->events.changed(p);
      });
    }
    g_variant_unref(props);
    g_variant_unref(invalidated);
  }

  static void onSeeked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* params, gpointer data) {
    auto* self = static_cast<Thread*>(data);
    if (!self->fromOwner(sender) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(x)"))) return;
    gint64 at = 0;
    g_variant_get(params, "(x)", &at);
    self->toMain([self, at] {
      if (self->events.seeked) self->events.seeked(at);
    });
  }

  // Subscribes first and asks for the owner afterwards. In the other order a player that appeared
  // in between would be missed; an owner heard of twice changes nothing, since setOwner compares.
  bool setup() {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection == nullptr) {
      // Set on failure too, so that a wait for ready() ends even without a connection.
      looked = true;
      return false;
    }
    bus = connection;
    calls.start(bus);
    subscriptions[0] = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", name.c_str(),
        G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, this, nullptr);
    // The interface name filters on the signal's first argument, so changes of the player's other
    // interfaces are not delivered.
    subscriptions[1] = g_dbus_connection_signal_subscribe(bus, nullptr, PROPS_IFACE, "PropertiesChanged", MPRIS_PATH,
                                                          MPRIS_PLAYER_IFACE, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          onPropertiesChanged, this, nullptr);
    subscriptions[2] = g_dbus_connection_signal_subscribe(bus, nullptr, MPRIS_PLAYER_IFACE, "Seeked", MPRIS_PATH,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSeeked, this, nullptr);
    GVariant* got = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, nullptr);
    // Null when nobody owns the name, since the bus then answers with an error; the owner stays ""
    // and no presence event is sent.
    if (got) {
      const gchar* unique = nullptr;
      g_variant_get(got, "(&s)", &unique);
      setOwner(unique);
      g_variant_unref(got);
    }
    looked = true;
    return true;
  }

  void teardown() {
    // Comes first because calls still out need the connection and the running context to finish.
    calls.stop();
    if (bus) {
      // The session connection is shared in the process: only our handlers leave it.
      for (guint id : subscriptions)
        if (id) g_dbus_connection_signal_unsubscribe(bus, id);
      g_object_unref(bus);
      bus = nullptr;
    }
  }

  // Ends the loop explicitly while the other members are still there, as teardown uses the call
  // queue, the connection and the subscriptions.
  ~Thread() { loop.reset(); }
};

MprisLink::MprisLink(std::string busName, const char* job, MainQueue& queue, Events events, int callTimeoutMs)
    : alive_(std::make_shared<bool>(true)) {
  // Without a session bus no thread is made: calls do nothing, owned() stays false and ready() is
  // true at once.
  if (!sessionBusExpected()) return;
  thread_ = std::make_unique<Thread>(std::move(busName), queue, alive_, this, std::move(events), callTimeoutMs);
  Thread* t = thread_.get();
  // The loop is started only once the Thread is fully built, since setup uses its members. The
  // functions hold the heap object's address, which stays the same for the link's whole life.
  thread_->loop.emplace(job, [t] { return t->setup(); }, [t] { t->teardown(); });
  // Done before the constructor returns, so the first call a user can make already has a context
  // to go to.
  thread_->calls.setContext(thread_->loop->context());
}

MprisLink::~MprisLink() {
  // Dropping the token turns posts still waiting on the main queue into no-ops, as they point into
  // this link and its Thread.
  alive_.reset();
  thread_.reset();
}

bool MprisLink::ready() const { return !thread_ || thread_->looked; }

void MprisLink::call(const char* iface, std::string method, GVariant* params, Done done) {
  if (!thread_) {
    // No session bus: nothing is sent and no answer comes.
    if (params) g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  thread_->calls.call(thread_->name, iface, std::move(method), params, std::move(done));
}

void MprisLink::set(std::string property, GVariant* value, Done done) {
  if (!thread_) {
    // Sinks and releases the value, so a floating one handed over is freed just as if it had been
    // sent.
    if (value) g_variant_unref(g_variant_ref_sink(value));
    return;
  }
  thread_->calls.set(thread_->name, property, value, std::move(done));
}

void MprisLink::getAll(Done done) {
  // Without a thread `done` is dropped unheard, so a caller must not wait for it; get() does the
  // same.
  if (thread_) thread_->calls.getAll(thread_->name, std::move(done));
}

void MprisLink::get(std::string property, Done done) {
  if (thread_) thread_->calls.get(thread_->name, std::move(property), std::move(done));
}

}  // namespace pemma
