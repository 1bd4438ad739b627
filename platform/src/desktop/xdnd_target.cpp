/*
 * Receives file drops for an existing window by attaching a proxy window of its own, so that drag
 * sources send their messages here. Receiver::open prepares the proxy and starts a thread whose
 * loop reads the connection. on_message follows a drag from enter through its positions to a leave
 * or a drop; a drop requests the URI list, which on_selection reads and finish acknowledges.
 * on_event runs on that thread, so a slow callback delays the answers to the source. The
 * destructor stops the thread before it takes the proxy off the window.
 */
#include <platform/desktop/xdnd_target.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <platform/url.hpp>
#include <platform/worker.hpp>
#include <platform/desktop/xcb_reply.hpp>

namespace platform::desktop::xdnd_target {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t OUR_VERSION = 5;
// How long the source's data may take to arrive after the drop.
constexpr auto DATA_WAIT = std::chrono::seconds(5);
// The most of a URI list read (a property read is in 4-byte units).
constexpr std::uint32_t MAX_LIST_WORDS = 1u << 20;

enum Atom : std::size_t {
  XdndAware, XdndProxy, XdndEnter, XdndPosition, XdndStatus, XdndLeave, XdndDrop, XdndFinished,
  XdndSelection, XdndTypeList, XdndActionCopy, UriList, DropProperty, ATOM_COUNT
};

constexpr std::array<const char*, ATOM_COUNT> ATOM_NAMES = {
    "XdndAware", "XdndProxy", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop",
    "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy", "text/uri-list", "TARNWICK_DROP"};

template <typename T>
using Reply = XcbReply<T>;

}  // namespace

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> paths;
  while (!list.empty()) {
    std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // A line that names no local file (another host, a bad escape, a NUL) is left out.
    if (auto path = url::file_path(line)) paths.emplace_back(*path);
  }
  return paths;
}

// Run has no destructor that closes the connection or stop_fd; Receiver's destructor and the
// failure paths in open do that by hand. Once the thread runs, the drag fields belong to it.
struct Receiver::Run {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;  // the window stood in for
  xcb_window_t target = 0;  // the window the drag's source speaks to (this one or another naming our proxy)
  xcb_window_t proxy = 0;   // ours, where the source's messages arrive
  std::array<xcb_atom_t, ATOM_COUNT> atoms{};
  std::function<void(const Event&)> on_event;
  int stop_fd = -1;
  std::optional<platform::worker::Worker> thread;

  // The drag in progress.
  xcb_window_t source = 0;
  bool offers_files = false;
  bool entered = false;
  int x = 0, y = 0;
  std::optional<Clock::time_point> awaiting_data;

  xcb_atom_t operator[](Atom a) const { return atoms[a]; }

  void send(xcb_window_t to, Atom type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = atoms[type];
    std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
    xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
  }

  std::vector<xcb_atom_t> type_list(xcb_window_t from) {
    std::vector<xcb_atom_t> types;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, from, atoms[XdndTypeList], XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->format != 32) return types;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes, hence the division by 4. The 1024 in the request counts 4-byte
    // units, so at most 1024 types are read.
    types.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
    return types;
  }

  // x, y and target are left alone, so a Left event sent after this call can still give the last
  // position.
  void forget_drag() {
    source = 0;
    offers_files = false;
    entered = false;
    awaiting_data.reset();
  }

  void on_message(const xcb_client_message_event_t& m) {
    const std::uint32_t* l = m.data.data32;
    if (m.type == atoms[XdndEnter]) {
      forget_drag();
      source = l[0];
      // Replies must name the window the source believes it is over, not the proxy, or the source
      // could not match them to its drag.
      target = m.window != XCB_NONE ? m.window : window;
      std::vector<xcb_atom_t> types;
      // Bit 0 says that the source offers more than three types and lists them in a property on
      // its window; otherwise they are in the message itself.
      if (l[1] & 1u) types = type_list(source);
      else types.assign(l + 2, l + 5);
      // The top byte is the source's version, so 0x05000001 means 5. A drag below version 3 or
      // without a URI list is still followed, but its positions are answered with a refusal.
      offers_files = (l[1] >> 24) >= 3 && std::find(types.begin(), types.end(), atoms[UriList]) != types.end();
      return;
    }
    if (l[0] != source || source == 0) return;  // a message of a drag we do not follow
    if (m.type == atoms[XdndPosition]) {
      // Each half is a signed 16-bit value: 0xFFF6 becomes -10, where without the cast it would
      // read as 65526.
      x = int(std::int16_t(l[2] >> 16));
      y = int(std::int16_t(l[2] & 0xffff));
      // Accepted, with a position wanted for every movement.
      send(source, XdndStatus, {target, offers_files ? 3u : 0u, 0, 0, offers_files ? atoms[XdndActionCopy] : 0u});
      if (!offers_files) return;
      // The first position reports Entered, since XdndEnter carries no coordinates.
      on_event({entered ? Event::Kind::Moved : Event::Kind::Entered, x, y, {}});
      entered = true;
    } else if (m.type == atoms[XdndLeave]) {
      bool was = entered;
      forget_drag();
      if (was) on_event({Event::Kind::Left, x, y, {}});
    } else if (m.type == atoms[XdndDrop]) {
      // The source still gets its finished message, with the success bit clear, so that it does
      // not wait for one until its time runs out.
      if (!offers_files || !entered) {
        send(source, XdndFinished, {target, 0, 0, 0, 0});
        forget_drag();
        return;
      }
      // l[2] is the time of the drop, by which the source can judge whether the request belongs to
      // its drag. The data comes later as a SelectionNotify, so this returns at once and loop
      // watches the time limit.
      xcb_convert_selection(c, proxy, atoms[XdndSelection], atoms[UriList], atoms[DropProperty], l[2]);
      xcb_flush(c);
      awaiting_data = Clock::now() + DATA_WAIT;
    }
  }

  // The source's answer to the drop: the URIs, then "finished" either way.
  void on_selection(const xcb_selection_notify_event_t& s) {
    // Once finish has run on the time limit, awaiting_data is empty and a late notice is ignored.
    if (!awaiting_data || s.requestor != proxy) return;
    std::vector<std::filesystem::path> paths;
    if (s.property != XCB_NONE) {
      // The 1 after the connection asks the server to delete the property once it has been read to
      // its end.
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          c, xcb_get_property(c, 1, proxy, atoms[DropProperty], XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_LIST_WORDS),
          nullptr));
      if (reply && reply->format == 8) {
        const char* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        paths = paths_from_uri_list(std::string_view(bytes, std::size_t(xcb_get_property_value_length(reply.get()))));
      }
    }
    finish(std::move(paths));
  }

  void finish(std::vector<std::filesystem::path> paths) {
    // Worked out before paths is moved into the event. In the same way the source is answered
    // before forget_drag zeroes it.
    const bool took = !paths.empty();
    send(source, XdndFinished, {target, took ? 1u : 0u, took ? atoms[XdndActionCopy] : 0u, 0, 0});
    Event event{took ? Event::Kind::Dropped : Event::Kind::Left, x, y, std::move(paths)};
    forget_drag();
    on_event(event);
  }

  void loop() {
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
      // The queue is emptied before poll because xcb may already hold events for which the socket
      // has nothing more to show.
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        const std::uint8_t type = e->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) on_message(*reinterpret_cast<xcb_client_message_event_t*>(e));
        if (type == XCB_SELECTION_NOTIFY) on_selection(*reinterpret_cast<xcb_selection_notify_event_t*>(e));
        std::free(e);
      }
      if (xcb_connection_has_error(c)) return;
      if (awaiting_data && Clock::now() >= *awaiting_data) finish({});
      // While data is awaited, poll wakes at least every 100 ms to test the deadline; otherwise it
      // sleeps until the connection or stop_fd has something.
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
      ::poll(fds.data(), fds.size(), awaiting_data ? 100 : -1);
      if (fds[1].revents != 0) return;
    }
  }
};

std::expected<std::unique_ptr<Receiver>, std::string> Receiver::open(const std::string& display, std::uint32_t window,
                                                                     std::function<void(const Event&)> on_event) {
  auto run = std::make_unique<Run>();
  run->c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(run->c)) {
    xcb_disconnect(run->c);
    const char* env = std::getenv("DISPLAY");
    return std::unexpected("could not connect to the X display " + (display.empty() ? std::string(env ? env : "") : display));
  }
  xcb_connection_t* c = run->c;
  std::array<xcb_intern_atom_cookie_t, ATOM_COUNT> cookies{};
  for (std::size_t i = 0; i < ATOM_COUNT; ++i)
    cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(ATOM_NAMES[i])), ATOM_NAMES[i]);
  for (std::size_t i = 0; i < ATOM_COUNT; ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    run->atoms[i] = reply ? reply->atom : 0;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  run->window = window;
  run->proxy = xcb_generate_id(c);
  // The window selects no events and needs none: messages sent with an empty event mask go to the
  // client that created the window.
  xcb_void_cookie_t made = xcb_create_window_checked(c, 0, run->proxy, screen->root, -1, -1, 1, 1, 0,
                                                     XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
  if (Reply<xcb_generic_error_t> error{xcb_request_check(c, made)}) {
    xcb_disconnect(c);
    return std::unexpected("the X server refused the drop window (error " + std::to_string(error->error_code) + ")");
  }
  const std::uint32_t version = OUR_VERSION;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, run->proxy, run->atoms[XdndAware], XCB_ATOM_ATOM, 32, 1, &version);
  // The proxy names itself, which sources check before they believe a proxy. Both of its
  // properties are set before the window is marked below, so a source that finds the mark finds
  // the proxy ready.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, run->proxy, run->atoms[XdndProxy], XCB_ATOM_WINDOW, 32, 1,
                      &run->proxy);
  xcb_void_cookie_t set = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, run->atoms[XdndProxy],
                                                      XCB_ATOM_WINDOW, 32, 1, &run->proxy);
  if (Reply<xcb_generic_error_t> error{xcb_request_check(c, set)}) {
    xcb_disconnect(c);
    return std::unexpected("the X server refused to mark the window for drops (error " +
                           std::to_string(error->error_code) + ")");
  }
  run->on_event = std::move(on_event);
  run->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  // Stays valid when run moves into the receiver, since the unique_ptr moves and the Run itself
  // does not.
  Run* raw = run.get();
  auto thread = platform::worker::Worker::start("tarnwick-drop", [raw] { raw->loop(); });
  if (!thread) {
    xcb_delete_property(c, window, run->atoms[XdndProxy]);
    xcb_flush(c);
    xcb_disconnect(c);
    ::close(run->stop_fd);
    return std::unexpected("could not start the drop thread: " + thread.error().text());
  }
  run->thread.emplace(std::move(*thread));
  std::unique_ptr<Receiver> receiver(new Receiver());
  receiver->run_ = std::move(run);
  return receiver;
}

Receiver::~Receiver() {
  if (!run_) return;
  // An eventfd takes 8-byte writes; a nonzero count makes stop_fd readable and wakes the loop from
  // poll.
  const std::uint64_t one = 1;
  (void)::write(run_->stop_fd, &one, sizeof one);
  // Waits for the thread to end, so the requests below have the connection to themselves and no
  // further events are reported.
  run_->thread.reset();
  // The window may be gone already; the error that earns is not looked at.
  xcb_delete_property(run_->c, run_->window, run_->atoms[XdndProxy]);
  xcb_destroy_window(run_->c, run_->proxy);
  // One round trip: once the receiver is gone, the server has handed the
  // window back to its toolkit (other clients see no proxy).
  std::free(xcb_get_input_focus_reply(run_->c, xcb_get_input_focus(run_->c), nullptr));
  xcb_disconnect(run_->c);
  ::close(run_->stop_fd);
}

}  // namespace platform::desktop::xdnd_target
