/*
 * Offers files to other X11 windows: a worker thread polls the pointer, tells the window under it
 * that files hover there, and hands them over through the drag selection once the button is
 * released. Drag::start claims the connection, takes the selection and starts a Run, which goes
 * from Dragging through AwaitStatus, if an answer is still due, to AwaitFinish after the drop.
 * Events that server_time reads in passing wait in Conn's backlog until Run takes them. The Drag
 * object and its worker meet in Shared: a cancel request goes in, progress and outcome come out.
 */
#include <platform/desktop/xdnd_source.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include <platform/desktop/drag_icons.hpp>
#include <platform/utf8.hpp>
#include <platform/desktop/xcb_reply.hpp>

namespace platform::desktop::xdnd_source {

// Held by shared_ptr from both the Drag and its worker, so it lasts until the later of them lets
// go. The two flags are atomic so that they can be polled without the mutex.
struct Drag::Shared {
  std::atomic<bool> cancel{false};
  std::atomic<bool> done{false};
  mutable std::mutex mutex;
  std::optional<Outcome> outcome;  // under mutex
  Progress progress;               // under mutex
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t OUR_VERSION = 5;
constexpr std::uint32_t OLDEST_VERSION = 3;  // older targets lack the timestamps this source relies on
constexpr xcb_keysym_t ESCAPE_KEYSYM = 0xff1b;
constexpr int MAX_DEPTH = 32;  // window nesting followed when looking for a target

// The values double as indices into Conn::atoms and ATOM_NAMES, so ATOM_COUNT has to stay last.
enum Atom : std::size_t {
  XdndAware, XdndProxy, XdndEnter, XdndPosition, XdndStatus, XdndLeave, XdndDrop, XdndFinished,
  XdndSelection, XdndTypeList, XdndActionCopy, Targets, UriList, PlainUtf8, Utf8String, Plain,
  TimeProbe, ATOM_COUNT
};

// Must follow the order of Atom. A name missing here would leave a null pointer at the end of the
// array, which intern_atoms passes to strlen.
constexpr std::array<const char*, ATOM_COUNT> ATOM_NAMES = {
    "XdndAware", "XdndProxy", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
    "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy", "TARGETS", "text/uri-list",
    "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TARNWICK_DRAG_TIME"};

// The types offered, in order of preference; the first carries the URIs.
constexpr std::array<Atom, 4> OFFERED = {UriList, PlainUtf8, Utf8String, Plain};

constexpr std::array<std::pair<Outcome, std::string_view>, 6> OUTCOME_NAMES = {{
    {Outcome::Dropped, "dropped"}, {Outcome::Refused, "refused"}, {Outcome::NoTarget, "no target"},
    {Outcome::Cancelled, "cancelled"}, {Outcome::NoAnswer, "no answer"}, {Outcome::Failed, "failed"}}};

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

template <typename T>
using Reply = XcbReply<T>;

}  // namespace

// The drags' own connection and the window that speaks for them.
struct Link::Conn {
  xcb_connection_t* c = nullptr;
  const xcb_screen_t* screen = nullptr;  // part of the connection's setup
  xcb_window_t root = 0;
  xcb_window_t source = 0;
  std::array<xcb_atom_t, ATOM_COUNT> atoms{};
  // 0 when the keyboard map has no Escape; read_pointer then skips the key test. X keycodes start
  // at 8, so 0 cannot be a real key.
  xcb_keycode_t escape = 0;
  // Server time at which the source window took the selection. Positions carry it, and answer()
  // turns down requests stamped earlier.
  xcb_timestamp_t owned_at = 0;
  std::deque<xcb_generic_event_t*> backlog;  // events read while waiting for a timestamp
  std::atomic<bool> busy{false};             // a drag runs on the connection

  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  // Also runs when connect gives up halfway, so a failed connection is closed here too. Backlog
  // events are malloc'd by xcb and belong to Conn until next_event hands them out.
  ~Conn() {
    for (auto* e : backlog) std::free(e);
    if (c != nullptr) xcb_disconnect(c);
  }
  xcb_atom_t operator[](Atom a) const { return atoms[a]; }
};

namespace {

using Conn = Link::Conn;

// Sends the whole batch of requests before waiting for the first reply, so the names cost about
// one round trip instead of one apiece.
std::expected<void, std::string> intern_atoms(Conn& x) {
  std::array<xcb_intern_atom_cookie_t, ATOM_COUNT> cookies{};
  for (std::size_t i = 0; i < ATOM_COUNT; ++i) {
    cookies[i] = xcb_intern_atom(x.c, 0, std::uint16_t(std::strlen(ATOM_NAMES[i])), ATOM_NAMES[i]);
  }
  bool ok = true;
  for (std::size_t i = 0; i < ATOM_COUNT; ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(x.c, cookies[i], nullptr));
    // A failure does not end the loop: the remaining replies are still collected, which xcb would
    // otherwise keep until the connection closes.
    if (!reply) ok = false;
    else x.atoms[i] = reply->atom;
  }
  if (!ok) return std::unexpected(std::string("the X server did not name the drag's atoms"));
  return {};
}

xcb_keycode_t find_escape(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  std::uint8_t count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
  Reply<xcb_get_keyboard_mapping_reply_t> map(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr));
  if (!map || map->keysyms_per_keycode == 0) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  int total = xcb_get_keyboard_mapping_keysyms_length(map.get());
  // The map is a flat table with keysyms_per_keycode entries for each key, so dividing the index
  // gives the key. With min_keycode 8 and 7 keysyms per key, a match at index 7 to 13 yields 8 + 1
  // = keycode 9.
  for (int i = 0; i < total; ++i) {
    if (syms[i] == ESCAPE_KEYSYM) return xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
  }
  return 0;
}

// A server timestamp: touch a property of our own window and read the time
// of its notice. Other events read meanwhile wait in the backlog.
std::optional<xcb_timestamp_t> server_time(Conn& x) {
  // Appending zero bytes leaves the property's content as it is but still makes the server send a
  // PropertyNotify stamped with its clock. The source window selects property changes in connect;
  // without that, no notice would come to end the wait below.
  xcb_change_property(x.c, XCB_PROP_MODE_APPEND, x.source, x[TimeProbe], XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(x.c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(x.c)) {
    if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      auto* notice = reinterpret_cast<xcb_property_notify_event_t*>(e);
      if (notice->window == x.source && notice->atom == x[TimeProbe]) {
        xcb_timestamp_t time = notice->time;
        std::free(e);
        return time;
      }
    }
    // Ownership passes to the backlog. Freeing the event instead could lose a selection request or
    // a target's answer that came just ahead of the notice.
    x.backlog.push_back(e);
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<Conn>, std::string> connect(const std::string& display) {
  auto x = std::make_unique<Conn>();
  int screen_number = 0;
  x->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  // xcb_connect does not return null on failure, so the error has to be asked for.
  if (xcb_connection_has_error(x->c)) {
    return std::unexpected("could not connect to the X display " + (display.empty() ? std::string("$DISPLAY") : display));
  }
  // Children started while a drag runs must not inherit the connection.
  int fd = xcb_get_file_descriptor(x->c);
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x->c));
  // Walks to the screen the display name selects, such as screen 1 for ":0.1".
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected(std::string("the X display has no such screen"));
  x->screen = screens.data;
  x->root = screens.data->root;
  if (auto interned = intern_atoms(*x); !interned) return std::unexpected(interned.error());
  x->escape = find_escape(x->c);
  x->source = xcb_generate_id(x->c);
  // The values must stand in the order of their mask bits: override-redirect first, then the event
  // mask. Override-redirect keeps window managers from handling this window.
  std::array<std::uint32_t, 2> values = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(x->c, XCB_COPY_FROM_PARENT, x->source, x->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values.data());
  // XdndEnter has room for three types and four are offered, so the full list stands on the source
  // window, where a target can look it up.
  std::array<xcb_atom_t, OFFERED.size()> types{};
  for (std::size_t i = 0; i < OFFERED.size(); ++i) types[i] = (*x)[OFFERED[i]];
  xcb_change_property(x->c, XCB_PROP_MODE_REPLACE, x->source, (*x)[XdndTypeList], XCB_ATOM_ATOM, 32,
                      std::uint32_t(types.size()), types.data());
  xcb_flush(x->c);
  return x;
}

// Makes the source window the owner of the drag selection, from now.
std::expected<void, std::string> take_selection(Conn& x) {
  std::optional<xcb_timestamp_t> now = server_time(x);
  if (!now || xcb_connection_has_error(x.c)) return std::unexpected(std::string("the X connection closed"));
  x.owned_at = *now;
  xcb_set_selection_owner(x.c, x.source, x[XdndSelection], x.owned_at);
  // SetSelectionOwner has no reply and does nothing if its time is out of date, so asking for the
  // owner is the way to learn whether it worked.
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, x[XdndSelection]), nullptr));
  if (!owner || owner->owner != x.source) {
    return std::unexpected(std::string("the X server did not hand over the drag selection"));
  }
  return {};
}

// One 32-bit property value, when the window has it with that type.
std::optional<std::uint32_t> property_value(Conn& x, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  // The length 1 counts 4-byte units, so one value is fetched. A missing property comes back with
  // type 0 and a vanished window gives no reply; both end as nullopt.
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x.c, xcb_get_property(x.c, 0, window, property, type, 0, 1), nullptr));
  if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.get()), 4);
  return value;
}

// A window that takes drops, and where its messages go (itself or its proxy).
struct Target {
  xcb_window_t window = 0;
  xcb_window_t deliver_to = 0;
  std::uint32_t version = 0;
  bool operator==(const Target&) const = default;
};

// The XDND target `window` stands for, if any: the window itself when it
// carries XdndAware, else through a proxy that names itself as one.
std::optional<Target> as_target(Conn& x, xcb_window_t window, bool& aware) {
  xcb_window_t deliver = window;
  // A proxy is believed only if its own XdndProxy names itself. Otherwise the property may be left
  // over from a program that has exited, and messages would go to a dead or reused window id.
  if (auto proxy = property_value(x, window, x[XdndProxy], XCB_ATOM_WINDOW)) {
    auto back = property_value(x, *proxy, x[XdndProxy], XCB_ATOM_WINDOW);
    if (back && *back == *proxy) deliver = *proxy;
  }
  auto version = property_value(x, window, x[XdndAware], XCB_ATOM_ATOM);
  if (!version && deliver != window) version = property_value(x, deliver, x[XdndAware], XCB_ATOM_ATOM);
  // Set even when the version is too old, so that find_target stops at this window and does not go
  // on to its children.
  aware = version.has_value();
  if (!version || *version < OLDEST_VERSION) return std::nullopt;
  // Both sides speak the lower version: a target at 4 gives 4, one at 7 gives 5.
  return Target{window, deliver, std::min(*version, OUR_VERSION)};
}

// The top-level window at a screen position, leaving out `skip` (the drag's
// own icons, which lie under the pointer): the topmost viewable child of the
// root whose outer rectangle holds the point.
std::optional<xcb_window_t> top_window_at(Conn& x, std::int16_t px, std::int16_t py,
                                          const std::vector<xcb_window_t>& skip) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributes(std::size_t(count), xcb_get_window_attributes_cookie_t{});
  std::vector<xcb_get_geometry_cookie_t> geometries(std::size_t(count), xcb_get_geometry_cookie_t{});
  for (int i = 0; i < count; ++i) {
    attributes[std::size_t(i)] = xcb_get_window_attributes(x.c, children[i]);
    geometries[std::size_t(i)] = xcb_get_geometry(x.c, children[i]);
  }
  std::optional<xcb_window_t> found;
  for (int i = count - 1; i >= 0; --i) {  // children come bottom to top; every reply is collected
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(x.c, attributes[std::size_t(i)], nullptr));
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.c, geometries[std::size_t(i)], nullptr));
    if (found || !a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    if (std::find(skip.begin(), skip.end(), children[i]) != skip.end()) continue;
    // X gives a window's position as the outer corner of its border, while width and height leave
    // the border out. With x 100, width 200 and border 2, the window spans 100 to 303.
    int outer_w = g->width + 2 * g->border_width, outer_h = g->height + 2 * g->border_width;
    if (px >= g->x && px < g->x + outer_w && py >= g->y && py < g->y + outer_h) found = children[i];
  }
  return found;
}

// The window that takes drops at a screen position: from the top-level
// window under the pointer down through its children, the first one
// carrying XdndAware answers (a too old one means no target).
std::optional<Target> find_target(Conn& x, std::int16_t px, std::int16_t py, const std::vector<xcb_window_t>& skip) {
  std::optional<xcb_window_t> top = top_window_at(x, px, py, skip);
  if (!top) return std::nullopt;
  xcb_window_t window = *top;
  for (int depth = 0; depth < MAX_DEPTH; ++depth) {
    bool aware = false;
    std::optional<Target> target = as_target(x, window, aware);
    if (aware) return target;
    // Besides converting the coordinates, the reply names the mapped child that holds the point.
    // No child means the innermost window was reached without finding XdndAware.
    Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
        x.c, xcb_translate_coordinates(x.c, x.root, window, px, py), nullptr));
    if (!reply || reply->child == XCB_NONE) return std::nullopt;
    window = reply->child;
  }
  return std::nullopt;
}

// event.window names the target even when a proxy receives the message, so the proxy can tell
// which window is meant. The empty event mask makes the server deliver to the client that created
// the destination window.
void send_message(Conn& x, const Target& to, Atom type, std::array<std::uint32_t, 5> data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = to.window;
  event.type = x[type];
  std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
  xcb_send_event(x.c, 0, to.deliver_to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(x.c);
}

// The drag from its first pointer read to its end; runs on the drag thread.
class Run {
 public:
  Run(Conn& x, const Request& request, Drag::Shared& shared)
      : x_(x), limits_(request.limits), shared_(shared), paths_(request.paths), show_icons_(request.show_icons),
        uris_(uri_list(request.paths)), text_(plain_text(request.paths)) {}

  // The loop: take the events that arrived, end on a cancel, read the
  // pointer while the button is held, end waits that ran out, then sleep
  // until the next event or tick.
  Outcome go() {
    while (!ended_) {
      // Events come before the cancel and deadline checks, so an answer that has already arrived
      // counts even if its wait has just run out.
      while (xcb_generic_event_t* e = next_event()) {
        handle(e);
        std::free(e);
      }
      if (xcb_connection_has_error(x_.c)) return Outcome::Failed;
      if (!ended_ && shared_.cancel) end_with_leave(Outcome::Cancelled);
      if (ended_) break;
      if (phase_ == Phase::Dragging) read_pointer();
      else if (Clock::now() >= deadline_) on_deadline();
      if (ended_) break;
      pollfd fd{xcb_get_file_descriptor(x_.c), POLLIN, 0};
      ::poll(&fd, 1, int(limits_.tick.count()));
    }
    icons_.reset();
    // Every message sent has reached the server before the drag reports its end.
    Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(x_.c, xcb_get_input_focus(x_.c), nullptr));
    return outcome_;
  }

 private:
  // AwaitStatus begins at a release with an answer outstanding, AwaitFinish once XdndDrop is sent.
  // deadline_ has a meaning in these two phases alone.
  enum class Phase { Dragging, AwaitStatus, AwaitFinish };

  // The backlog goes first because its events were read before those still in xcb's queue; the
  // other way round would reorder a target's messages. The caller frees the event, and null means
  // nothing is waiting.
  xcb_generic_event_t* next_event() {
    if (!x_.backlog.empty()) {
      xcb_generic_event_t* e = x_.backlog.front();
      x_.backlog.pop_front();
      return e;
    }
    return xcb_poll_for_event(x_.c);
  }

  void handle(xcb_generic_event_t* e) {
    // The top bit marks events that a client sent with SendEvent, as XDND messages are; masking it
    // lets them match the plain type codes.
    switch (e->response_type & 0x7f) {
      case XCB_CLIENT_MESSAGE: on_message(*reinterpret_cast<xcb_client_message_event_t*>(e)); break;
      case XCB_SELECTION_REQUEST: answer(*reinterpret_cast<xcb_selection_request_event_t*>(e)); break;
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(e);
        if (clear->selection == x_[XdndSelection] && !ended_) end_with_leave(Outcome::Cancelled);
        break;
      }
      default: break;  // errors of requests to windows that went away, property notices
    }
  }

  void on_message(const xcb_client_message_event_t& m) {
    // A target names its window in the first word, so late answers from a window the pointer has
    // left are ignored.
    if (!target_ || m.format != 32 || m.data.data32[0] != target_->window) return;
    if (m.type == x_[XdndStatus]) {
      awaiting_status_ = false;
      accepted_ = (m.data.data32[1] & 1) != 0;
      publish();
      if (phase_ == Phase::AwaitStatus) return drop_or_leave();
      // The target is ready for more, so the newest position held back meanwhile goes out; those
      // between were overwritten and are skipped.
      if (pending_) send_position(*pending_);
    } else if (m.type == x_[XdndFinished] && phase_ == Phase::AwaitFinish) {
      // The success bit came with version 5; an older target that reports finished counts as
      // having taken the files.
      bool success = target_->version < 5 || (m.data.data32[1] & 1) != 0;
      end(success ? Outcome::Dropped : Outcome::Refused);
    }
  }

  void read_pointer() {
    xcb_query_pointer_cookie_t pointer_cookie = xcb_query_pointer(x_.c, x_.root);
    xcb_query_keymap_cookie_t keys_cookie = xcb_query_keymap(x_.c);
    Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(x_.c, pointer_cookie, nullptr));
    Reply<xcb_query_keymap_reply_t> keys(xcb_query_keymap_reply(x_.c, keys_cookie, nullptr));
    if (!pointer || !keys) return;
    // The keymap holds one bit for each keycode: keycode 9 is bit 1 of byte 1.
    if (x_.escape != 0 && (keys->keys[x_.escape / 8] & (1u << (x_.escape % 8))) != 0) {
      return end_with_leave(Outcome::Cancelled);
    }
    Position at{pointer->root_x, pointer->root_y};
    // Created on the first read, when a position is known, and ahead of move_to, which needs the
    // icons' windows to leave them out of its search.
    if (show_icons_ && !icons_) icons_.emplace(x_.c, *x_.screen, paths_, at.first, at.second);
    if (!last_ || *last_ != at) {
      if (icons_) icons_->move(at.first, at.second);
      move_to(at);
    }
    last_ = at;
    ++reads_;
    publish();
    // Tested after move_to, so the target under the release point is the one that gets the drop.
    if ((pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1) == 0) release();
  }

  using Position = std::pair<std::int16_t, std::int16_t>;

  void move_to(Position at) {
    std::optional<Target> under =
        find_target(x_, at.first, at.second, icons_ ? icons_->windows() : std::vector<xcb_window_t>{});
    // Compares window, delivery window and version. On a change the old target hears a leave
    // before the new one hears an enter, and the old one's acceptance and held position are
    // discarded.
    if (under != target_) {
      if (target_) send_message(x_, *target_, XdndLeave, {x_.source, 0, 0, 0, 0});
      target_ = under;
      accepted_ = false;
      awaiting_status_ = false;
      pending_.reset();
      if (target_) {
        // The version sits in the top byte, and bit 0 says that more than three types are offered,
        // so version 5 gives 0x05000001. The target then reads XdndTypeList for the full list.
        std::uint32_t flags = (target_->version << 24) | (OFFERED.size() > 3 ? 1u : 0u);
        send_message(x_, *target_, XdndEnter,
                     {x_.source, flags, x_[OFFERED[0]], x_[OFFERED[1]], x_[OFFERED[2]]});
      }
    }
    if (!target_) return;
    // While an answer is due, a newer position replaces the one held, so a slow target is not
    // flooded with messages.
    if (awaiting_status_) pending_ = at;
    else send_position(at);
  }

  void send_position(Position at) {
    // x goes in the high half and y in the low: 300 and 20 pack to 0x012C0014. The 16-bit unsigned
    // casts keep a negative y from spilling its sign bits into x.
    std::uint32_t packed = (std::uint32_t(std::uint16_t(at.first)) << 16) | std::uint16_t(at.second);
    send_message(x_, *target_, XdndPosition, {x_.source, 0, packed, x_.owned_at, x_[XdndActionCopy]});
    awaiting_status_ = true;
    pending_.reset();
  }

  // The button went up: drop where the target accepted, after its answer to
  // the last position if that is still on its way.
  void release() {
    if (!target_) return end(Outcome::NoTarget);
    pending_.reset();
    if (awaiting_status_) {
      phase_ = Phase::AwaitStatus;
      deadline_ = Clock::now() + limits_.status_wait;
      return;
    }
    drop_or_leave();
  }

  void drop_or_leave() {
    if (!accepted_) return end_with_leave(Outcome::Refused);
    // The drop carries a fresh server time, which the target passes on when it requests the data.
    // Events read while waiting for it are handled afterwards from the backlog.
    std::optional<xcb_timestamp_t> now = server_time(x_);
    if (!now) return end(Outcome::Failed);
    drop_time_ = *now;
    send_message(x_, *target_, XdndDrop, {x_.source, 0, drop_time_, 0, 0});
    phase_ = Phase::AwaitFinish;
    deadline_ = Clock::now() + limits_.finish_wait;
  }

  // A missing status counts as a refusal, and the target is told that the drag left. Once the drop
  // is sent it cannot be taken back, so that case ends without a leave.
  void on_deadline() {
    if (phase_ == Phase::AwaitStatus) end_with_leave(Outcome::Refused);
    else end(Outcome::NoAnswer);
  }

  // Hands the payload of one offered type to a requesting window.
  void answer(const xcb_selection_request_event_t& request) {
    // Older requestors may leave the property unset; by convention the target atom then serves as
    // the property name.
    xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    bool in_time = request.time == XCB_CURRENT_TIME || request.time >= x_.owned_at;
    bool given = false;
    if (request.selection == x_[XdndSelection] && in_time) {
      if (request.target == x_[Targets]) {
        std::array<xcb_atom_t, OFFERED.size() + 1> types{x_[Targets]};
        for (std::size_t i = 0; i < OFFERED.size(); ++i) types[i + 1] = x_[OFFERED[i]];
        xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                            std::uint32_t(types.size()), types.data());
        given = true;
      } else if (const std::string* data = payload(request.target)) {
        // Larger than one request would need the incremental transfer; paths never are.
        std::size_t limit = std::size_t(xcb_get_maximum_request_length(x_.c)) * 4 - 64;
        // The maximum is in 4-byte units, and 64 bytes are kept back for the request's own header:
        // 65535 units leave 262076 bytes of payload.
        if (data->size() <= limit) {
          xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                              std::uint32_t(data->size()), data->data());
          given = true;
        }
      }
    }
    xcb_selection_notify_event_t notice{};
    notice.response_type = XCB_SELECTION_NOTIFY;
    notice.time = request.time;
    notice.requestor = request.requestor;
    notice.selection = request.selection;
    notice.target = request.target;
    // The requestor waits for this notice, so it goes out on a refusal too, with no property to
    // say so.
    notice.property = given ? property : XCB_NONE;
    xcb_send_event(x_.c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notice));
    xcb_flush(x_.c);
  }

  const std::string* payload(xcb_atom_t type) const {
    if (type == x_[UriList]) return &uris_;
    for (Atom text : {PlainUtf8, Utf8String, Plain}) {
      if (type == x_[text]) return &text_;
    }
    return nullptr;
  }

  void end_with_leave(Outcome outcome) {
    if (target_ && phase_ != Phase::AwaitFinish) send_message(x_, *target_, XdndLeave, {x_.source, 0, 0, 0, 0});
    end(outcome);
  }

  void end(Outcome outcome) {
    outcome_ = outcome;
    ended_ = true;
  }

  void publish() {
    std::lock_guard lock(shared_.mutex);
    shared_.progress = Progress{.target = target_ ? target_->window : 0,
                                .accepted = target_ && accepted_,
                                .x = last_ ? last_->first : 0,
                                .y = last_ ? last_->second : 0,
                                .reads = reads_};
  }

  Conn& x_;
  Limits limits_;
  Drag::Shared& shared_;
  std::vector<std::filesystem::path> paths_;
  bool show_icons_ = true;
  std::string uris_;
  std::string text_;
  std::optional<drag_icons::Icons> icons_;
  Phase phase_ = Phase::Dragging;
  std::optional<Target> target_;
  bool accepted_ = false;
  bool awaiting_status_ = false;
  std::optional<Position> pending_;  // the newest position not yet sent
  std::optional<Position> last_;
  std::uint64_t reads_ = 0;
  xcb_timestamp_t drop_time_ = 0;
  Clock::time_point deadline_{};
  bool ended_ = false;
  Outcome outcome_ = Outcome::Cancelled;
};

}  // namespace

// Works on raw bytes, so a space becomes %20 and é in UTF-8 (C3 A9) becomes %C3%A9. The path
// should be absolute; without its leading slash the first component would be read as a host.
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The unsigned type matters: a byte above 0x7F in a signed char would make c >> 4 a negative
  // index.
  for (unsigned char c : path.native()) {
    if (unreserved(c)) {
      uri += char(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 15];
    }
  }
  return uri;
}

std::string uri_list(const std::vector<std::filesystem::path>& paths) {
  std::string list;
  for (const auto& path : paths) list += file_uri(path) + "\r\n";
  return list;
}

std::string plain_text(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The newline separates paths rather than ending them, so a single path is pasted without a
    // line break.
    if (i > 0) text += '\n';
    text += platform::utf8::lossy(paths[i].native());
  }
  return text;
}

std::string_view outcome_name(Outcome outcome) {
  for (const auto& [value, name] : OUTCOME_NAMES) {
    if (value == outcome) return name;
  }
  return "unknown";
}

std::expected<std::unique_ptr<Link>, std::string> Link::open(const std::string& display) {
  auto conn = connect(display);
  if (!conn) return std::unexpected(conn.error());
  std::unique_ptr<Link> link(new Link());
  link->conn_ = std::move(*conn);
  return link;
}

Link::~Link() = default;

std::expected<std::unique_ptr<Drag>, std::string> Drag::start(Link& link, Request request) {
  if (request.paths.empty()) return std::unexpected(std::string("no files to drag"));
  Conn& x = *link.conn_;
  // The exchange claims the connection in one step, so of two simultaneous starts one gets
  // through. The failure paths below have to clear the flag again.
  if (x.busy.exchange(true)) return std::unexpected(std::string("a drag is already in progress"));
  if (auto taken = take_selection(x); !taken) {
    x.busy = false;
    return std::unexpected(taken.error());
  }
  std::unique_ptr<Drag> drag(new Drag());
  drag->shared_ = std::make_shared<Shared>();
  // The worker holds its own reference to Shared but a plain reference to the Conn, which is why
  // the Link must outlive the drag.
  auto worker = platform::worker::Worker::start("tarnwick-drag", [shared = drag->shared_, &x, request = std::move(request)] {
    Outcome outcome = Run(x, request, *shared).go();
    // Cleared before done is set, so a caller that sees finished() can start the next drag at
    // once. The outcome is also stored before done, and on_end runs last, when both can be read.
    x.busy = false;
    {
      std::lock_guard lock(shared->mutex);
      shared->outcome = outcome;
    }
    shared->done = true;
    if (request.on_end) request.on_end();
  });
  if (!worker) {
    x.busy = false;
    return std::unexpected("could not start the drag: " + worker.error().text());
  }
  drag->thread_ = std::move(*worker);
  return drag;
}

Drag::~Drag() {
  // Without the cancel, the join would wait until the user lets go of the button or a deadline
  // passes.
  cancel();
  thread_.reset();  // joins
}

// The worker looks at this flag once per round of its loop, so the drag may still be running when
// cancel returns.
void Drag::cancel() { shared_->cancel = true; }

bool Drag::finished() const { return shared_->done; }

std::optional<Outcome> Drag::outcome() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->outcome;
}

Progress Drag::progress() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->progress;
}

}  // namespace platform::desktop::xdnd_source
