#include "MprisLink.hpp"

#include <gio/gio.h>

#include <atomic>
#include <deque>
#include <optional>
#include <utility>

#include <OlvaneKit/MainQueue.hpp>
#include <OlvaneKit/Music/TrackText.hpp>

#include "../GlibLoopThread.hpp"
#include "../Tray.hpp"

namespace pemma {

namespace {

constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PROPS_IFACE = "org.freedesktop.DBus.Properties";

std::optional<std::string> textOf(GVariant* v) {
  if (v == nullptr) return std::nullopt;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    return playerText(g_variant_get_string(v, nullptr));
  return std::nullopt;
}

/// The first artist: the interface gives a list, some players a plain text.
std::optional<std::string> firstText(GVariant* v) {
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
    if (g_variant_n_children(v) == 0) return std::nullopt;
    GVariant* first = g_variant_get_child_value(v, 0);
    auto out = textOf(first);
    g_variant_unref(first);
    return out;
  }
  return textOf(v);
}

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

template <typename F>
void with(GVariant* dict, const char* key, F&& read) {
  GVariant* v = lookup(dict, key);
  read(v);
  if (v) g_variant_unref(v);
}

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
  return p;
}

// ---------------------------------------------------------------------------

struct MprisLink::Thread {
  enum class Kind { call, getAll, get };
  struct Call {
    Kind kind = Kind::call;
    Thread* self = nullptr;
    std::string iface;
    std::string method;  ///< or the property's name for `get`
    GVariant* params = nullptr;
    Done done;
    ~Call() {
      if (params) g_variant_unref(params);
    }
  };

  Thread(std::string n, MainQueue& q, std::weak_ptr<bool> a, MprisLink* l, Events e, int t)
      : name(std::move(n)), queue(q), alive(std::move(a)), link(l), events(std::move(e)), timeout(t) {}

  std::string name;
  MainQueue& queue;
  std::weak_ptr<bool> alive;
  MprisLink* link;
  Events events;
  int timeout;
  std::atomic<bool> looked{false};
  GDBusConnection* bus = nullptr;  // thread only from here on
  GCancellable* cancel = g_cancellable_new();
  guint subscriptions[3] = {0, 0, 0};
  std::string owner;  ///< the name's unique owner, "" when none
  std::deque<Call*> calls;
  bool busy = false;
  int outstanding = 0;  ///< answers not yet in (for teardown)
  std::optional<GlibLoopThread> loop;

  /// Runs `fn` on the main queue while the link lives.
  template <typename F>
  void toMain(F&& fn) {
    queue.post([alive = alive, fn = std::forward<F>(fn)] {
      if (alive.lock()) fn();
    });
  }

  void setOwner(const std::string& unique) {
    const bool was = !owner.empty();
    owner = unique;
    const bool is = !owner.empty();
    if (was == is) return;
    toMain([this, is] {
      link->owned_ = is;
      if (events.presence) events.presence(is);
    });
  }

  static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* params, gpointer data) {
    auto* self = static_cast<Thread*>(data);
    const gchar *n = nullptr, *before = nullptr, *after = nullptr;
    g_variant_get(params, "(&s&s&s)", &n, &before, &after);
    if (self->name == n) self->setOwner(after);
  }

  static void onPropertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                  GVariant* params, gpointer data) {
    auto* self = static_cast<Thread*>(data);
    if (self->owner.empty() || self->owner != (sender ? sender : "")) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* iface = nullptr;
    GVariant* props = nullptr;
    GVariant* invalidated = nullptr;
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
    if (self->owner.empty() || self->owner != (sender ? sender : "")) return;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(x)"))) return;
    gint64 at = 0;
    g_variant_get(params, "(x)", &at);
    self->toMain([self, at] {
      if (self->events.seeked) self->events.seeked(at);
    });
  }

  static MprisCallStatus statusOf(GError* error) {
    if (error == nullptr) return MprisCallStatus::success;
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool denied = remote && std::string_view(remote) == "org.freedesktop.DBus.Error.AccessDenied";
    g_free(remote);
    return denied ? MprisCallStatus::denied : MprisCallStatus::error;
  }

  static void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    Thread* self = call->self;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    MprisReply out{.status = statusOf(error)};
    if (reply && call->kind == Kind::getAll) {
      GVariant* dict = g_variant_get_child_value(reply, 0);
      out.props = readMprisProps(dict);
      g_variant_unref(dict);
    } else if (reply && call->kind == Kind::get) {
      GVariant* boxed = g_variant_get_child_value(reply, 0);
      GVariant* value = g_variant_get_variant(boxed);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&b, "{sv}", call->method.c_str(), value);
      GVariant* dict = g_variant_ref_sink(g_variant_builder_end(&b));
      out.props = readMprisProps(dict);
      g_variant_unref(dict);
      g_variant_unref(value);
      g_variant_unref(boxed);
    }
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    --self->outstanding;
    self->busy = false;
    if (call->done) {
      self->toMain([done = std::move(call->done), out] { done(out); });
    }
    delete call;
    if (!g_cancellable_is_cancelled(self->cancel)) self->next();
  }

  void fail(Call* call) {
    if (call->done) toMain([done = std::move(call->done)] { done(MprisReply{}); });
    delete call;
  }

  /// Starts the oldest waiting call when none is out.
  void next() {
    while (!busy && !calls.empty()) {
      Call* call = calls.front();
      calls.pop_front();
      if (bus == nullptr || owner.empty()) {
        fail(call);
        continue;
      }
      busy = true;
      ++outstanding;
      const char* iface = call->iface.c_str();
      const char* method = call->method.c_str();
      GVariant* params = call->params;
      call->params = nullptr;
      if (call->kind == Kind::getAll) {
        iface = PROPS_IFACE;
        method = "GetAll";
        params = g_variant_ref_sink(g_variant_new("(s)", MPRIS_PLAYER_IFACE));
      } else if (call->kind == Kind::get) {
        iface = PROPS_IFACE;
        params = g_variant_ref_sink(g_variant_new("(ss)", MPRIS_PLAYER_IFACE, call->method.c_str()));
        method = "Get";
      }
      g_dbus_connection_call(bus, owner.c_str(), MPRIS_PATH, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
                             timeout, cancel, onReply, call);
      if (params) g_variant_unref(params);
    }
  }

  bool setup() {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection == nullptr) {
      looked = true;
      return false;
    }
    bus = connection;
    subscriptions[0] = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", name.c_str(),
        G_DBUS_SIGNAL_FLAGS_NONE, onOwnerChanged, this, nullptr);
    subscriptions[1] = g_dbus_connection_signal_subscribe(bus, nullptr, PROPS_IFACE, "PropertiesChanged", MPRIS_PATH,
                                                          MPRIS_PLAYER_IFACE, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          onPropertiesChanged, this, nullptr);
    subscriptions[2] = g_dbus_connection_signal_subscribe(bus, nullptr, MPRIS_PLAYER_IFACE, "Seeked", MPRIS_PATH,
                                                          nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSeeked, this, nullptr);
    GVariant* got = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, nullptr);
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
    g_cancellable_cancel(cancel);
    while (outstanding > 0) g_main_context_iteration(g_main_context_get_thread_default(), TRUE);
    for (Call* c : calls) delete c;
    calls.clear();
    if (bus) {
      for (guint id : subscriptions)
        if (id) g_dbus_connection_signal_unsubscribe(bus, id);
      // The session connection is shared in the process: only our handlers leave it.
      g_object_unref(bus);
      bus = nullptr;
    }
  }

  void enqueue(Call* call) {
    struct Hand {
      Thread* self;
      Call* call;
    };
    g_main_context_invoke_full(
        loop->context(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<Hand*>(data);
          h->call->self = h->self;
          h->self->calls.push_back(std::exchange(h->call, nullptr));
          h->self->next();
          return G_SOURCE_REMOVE;
        },
        new Hand{this, call}, [](gpointer data) {
          auto* h = static_cast<Hand*>(data);
          delete h->call;  // never handed over: the thread had no bus
          delete h;
        });
  }

  ~Thread() {
    loop.reset();
    g_object_unref(cancel);
  }
};

MprisLink::MprisLink(std::string busName, const char* job, MainQueue& queue, Events events, int callTimeoutMs)
    : alive_(std::make_shared<bool>(true)) {
  if (!sessionBusExpected()) return;
  thread_ = std::make_unique<Thread>(std::move(busName), queue, alive_, this, std::move(events), callTimeoutMs);
  Thread* t = thread_.get();
  thread_->loop.emplace(job, [t] { return t->setup(); }, [t] { t->teardown(); });
}

MprisLink::~MprisLink() {
  alive_.reset();
  thread_.reset();
}

bool MprisLink::ready() const { return !thread_ || thread_->looked; }

void MprisLink::call(const char* iface, std::string method, GVariant* params, Done done) {
  if (params) g_variant_ref_sink(params);
  auto* c = new Thread::Call{.kind = Thread::Kind::call, .iface = iface, .method = std::move(method), .params = params,
                             .done = std::move(done)};
  if (!thread_) {
    // No session bus: nothing is sent and no answer comes.
    delete c;
    return;
  }
  thread_->enqueue(c);
}

void MprisLink::set(std::string property, GVariant* value, Done done) {
  call(PROPS_IFACE, "Set", g_variant_new("(ssv)", MPRIS_PLAYER_IFACE, property.c_str(), value), std::move(done));
}

void MprisLink::getAll(Done done) {
  if (!thread_) return;
  thread_->enqueue(new Thread::Call{.kind = Thread::Kind::getAll, .done = std::move(done)});
}

void MprisLink::get(std::string property, Done done) {
  if (!thread_) return;
  thread_->enqueue(new Thread::Call{.kind = Thread::Kind::get, .method = std::move(property), .done = std::move(done)});
}

}  // namespace pemma
