/*
 * Takes over the X11 clipboard for a moment to paste text, then puts the former contents back. Two
 * connections split the work: a serving thread owns the selection and answers requests on one,
 * while callers take snapshots and type keys on the other. serve() passes items to that thread
 * under a mutex, raises a generation number and waits until the thread has applied it. paste()
 * chains the steps in a fixed order: snapshot, serve the text, type the shortcut, wait, and serve
 * the snapshot again if the selection was not lost meanwhile.
 */
#include "DictationPaste.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include <OlvaneKit/Shared/AppLog.hpp>

namespace pemma {

// An exact, case-sensitive match on the whole name: "kitty" matches, "Kitty" does not.
bool pastesWithShift(std::string_view wmClass) {
  static constexpr std::array<std::string_view, 12> terminals{
      "tarnwick", "kitty", "konsole", "gnome-terminal-server", "xterm", "alacritty",
      "terminator", "tilix", "xfce4-terminal", "urxvt", "foot", "wezterm"};
  return std::find(terminals.begin(), terminals.end(), wmClass) != terminals.end();
}

struct DictationClipboard::Impl {
  Display* serveDisplay = nullptr;  ///< the serving thread's
  Display* askDisplay = nullptr;    ///< the caller's (snapshot, XTest)
  Window owner = 0;
  Window asker = 0;
  Atom clipboard = 0, targets = 0, incr = 0;
  std::mutex lock;
  std::vector<ClipboardItem> served;
  bool wantOwn = false;
  unsigned long generation = 0;  ///< bumped by each serve request
  // The last generation the serving thread has picked up. It jumps straight to the newest, so
  // requests made within one poll collapse into one change of owner.
  unsigned long applied = 0;
  std::atomic<unsigned long> taken{0};
  std::atomic<bool> stop{false};
  std::condition_variable changed;
  std::thread thread;
  /// Answers too large for one property, sent in pieces as the requestor
  /// deletes each (an incremental transfer); serving thread only.
  struct Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    std::string bytes;
    std::size_t offset = 0;
  };
  std::vector<Transfer> transfers;

  Atom atom(Display* d, const std::string& name) { return XInternAtom(d, name.c_str(), False); }

  // Writes the data into a property on the requestor's window, then sends the SelectionNotify that
  // names it. A reply whose property is still None means refusal, which is what an unknown target
  // gets. It takes the mutex itself, so the caller must not hold it.
  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    // Older clients may send None as the property; the convention is then to use the target atom
    // as the property name.
    const Atom property = req.property == None ? req.target : req.property;
    std::lock_guard guard(lock);
    if (req.target == targets) {
      std::vector<Atom> list{targets};
      for (const auto& item : served) list.push_back(atom(serveDisplay, item.target));
      XChangeProperty(serveDisplay, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
      reply.property = property;
    } else {
      // Big requests (when the server has them) carry a picture of a few MiB.
      const long extended = XExtendedMaxRequestSize(serveDisplay);
      // Request sizes count 4-byte units, and the 100 bytes taken off leave room for the request's
      // header. A limit of 65535 units gives 65535 * 4 - 100 = 262040 bytes.
      const long maxBytes = (extended > 0 ? extended : XMaxRequestSize(serveDisplay)) * 4 - 100;
      for (const auto& item : served) {
        if (atom(serveDisplay, item.target) != req.target) continue;
        const Atom type = atom(serveDisplay, item.type);
        if (long(item.bytes.size()) > maxBytes) {
          // Too large for one property: INCR with the size, then the pieces
          // as the requestor deletes each.
          XSelectInput(serveDisplay, req.requestor, PropertyChangeMask);
          const long size = long(item.bytes.size());
          XChangeProperty(serveDisplay, req.requestor, property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          // The transfer keeps its own copy of the bytes, so a later serve() can replace the items
          // while pieces are still going out.
          transfers.push_back({req.requestor, property, type, item.bytes, 0});
          reply.property = property;
          break;
        }
        // Xlib takes 32-bit items as an array of longs, so atoms are counted by sizeof(Atom):
        // where that is 8, 24 bytes make 3 atoms. Everything else goes out as plain bytes.
        const int format = type == XA_ATOM ? 32 : 8;
        const int count = format == 32 ? int(item.bytes.size() / sizeof(Atom)) : int(item.bytes.size());
        XChangeProperty(serveDisplay, req.requestor, property, type, format, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(item.bytes.data()), count);
        reply.property = property;
        break;
      }
    }
    XSendEvent(serveDisplay, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(serveDisplay);
  }

  // Each deletion by the requestor asks for the next piece. With pieces of at most 262040 bytes,
  // an answer of 600000 goes out as 262040, 262040, 75920 and then 0. Deletions that match no
  // transfer are ignored.
  void sendPiece(const XPropertyEvent& deleted) {
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
      return t.requestor == deleted.window && t.property == deleted.atom;
    });
    if (it == transfers.end()) return;
    const std::size_t piece =
        std::min(std::size_t(XMaxRequestSize(serveDisplay) * 4 - 100), it->bytes.size() - it->offset);
    // The last piece is empty: the requestor knows the answer is whole.
    XChangeProperty(serveDisplay, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->bytes.data() + it->offset), int(piece));
    it->offset += piece;
    if (piece == 0) {
      XSelectInput(serveDisplay, it->requestor, NoEventMask);
      transfers.erase(it);
    }
    XFlush(serveDisplay);
  }

  // The serving loop: apply a new ownership request, drain the events, then sleep in poll. The
  // mutex is released around the X round trip, and it is free again while events are handled,
  // because answer() and the SelectionClear branch lock it themselves.
  void run() {
    pthread_setname_np(pthread_self(), "pemma-clipboard");
    const int fd = ConnectionNumber(serveDisplay);
    while (!stop) {
      {
        std::unique_lock guard(lock);
        if (applied != generation) {
          applied = generation;
          const Window want = wantOwn ? owner : None;
          guard.unlock();
          XSetSelectionOwner(serveDisplay, clipboard, want, CurrentTime);
          // Synced, not only flushed: the server has taken the change before
          // serve() asks who owns the selection on its other connection (a
          // flushed request may still wait in the server's queue behind it).
          XSync(serveDisplay, False);
          guard.lock();
          changed.notify_all();
        }
      }
      while (XPending(serveDisplay) > 0) {
        XEvent e;
        XNextEvent(serveDisplay, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) sendPiece(e.xproperty);
        else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard) {
          // Counting the loss lets paste() see that the clipboard changed hands while it slept.
          // The items go too, since nobody can request them from this window any more.
          ++taken;
          std::lock_guard guard(lock);
          served.clear();
          wantOwn = false;
        }
      }
      // serve() and the destructor don't write to this descriptor, so the 20 ms timeout bounds how
      // long a new generation or the stop flag goes unnoticed on an idle connection.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  }

  /// Waits for a SelectionNotify for `target` on the asking window.
  std::optional<std::pair<Atom, std::string>> convert(Atom target, std::chrono::milliseconds limit,
                                                      std::size_t maxBytes = CLIPBOARD_ITEM_LIMIT) {
    const Atom property = atom(askDisplay, "PEMMA_CLIP");
    XConvertSelection(askDisplay, clipboard, target, property, asker, CurrentTime);
    XFlush(askDisplay);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      XEvent e;
      if (XCheckTypedWindowEvent(askDisplay, asker, SelectionNotify, &e)) {
        if (e.xselection.property == None) return std::nullopt;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in 4-byte units, rounded up by one: 16 MiB asks for 4194305 units, or
        // 16777220 bytes. A value up to 4 bytes too long therefore still arrives whole, and
        // snapshot() checks the exact size again.
        if (XGetWindowProperty(askDisplay, asker, property, 0, long(maxBytes / 4 + 1), True, AnyPropertyType,
                               &type, &format, &count, &after, &data) != Success)
          return std::nullopt;
        std::string bytes;
        if (data != nullptr) {
          // Xlib hands back format 32 data as longs, so the size in memory is count times
          // sizeof(long), not count times 4.
          const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? 2 : 1;
          bytes.assign(reinterpret_cast<char*>(data), count * unit);
          XFree(data);
        }
        if (after > 0) return std::pair{incr, std::string()};  // over the limit
        return std::pair{type, std::move(bytes)};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
  }
};

DictationClipboard::DictationClipboard() : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.serveDisplay = XOpenDisplay(nullptr);
  i.askDisplay = XOpenDisplay(nullptr);
  // Without both connections no thread is started; available() then reports false and the public
  // calls return early.
  if (i.serveDisplay == nullptr || i.askDisplay == nullptr) return;
  i.owner = XCreateSimpleWindow(i.serveDisplay, DefaultRootWindow(i.serveDisplay), 0, 0, 1, 1, 0, 0, 0);
  i.asker = XCreateSimpleWindow(i.askDisplay, DefaultRootWindow(i.askDisplay), 0, 0, 1, 1, 0, 0, 0);
  i.clipboard = XInternAtom(i.serveDisplay, "CLIPBOARD", False);
  i.targets = XInternAtom(i.serveDisplay, "TARGETS", False);
  // Atoms belong to the server, not to a connection, so one interned here also works on the
  // serving connection.
  i.incr = XInternAtom(i.askDisplay, "INCR", False);
  XFlush(i.serveDisplay);
  XFlush(i.askDisplay);
  // Started last, because the thread reads the window and the atoms without a lock.
  i.thread = std::thread([&i] { i.run(); });
}

DictationClipboard::~DictationClipboard() {
  Impl& i = *impl_;
  i.stop = true;
  // Joined before the displays are closed, since the loop is still using serveDisplay.
  if (i.thread.joinable()) i.thread.join();
  if (i.serveDisplay) XCloseDisplay(i.serveDisplay);
  if (i.askDisplay) XCloseDisplay(i.askDisplay);
}

bool DictationClipboard::available() const { return impl_->serveDisplay != nullptr && impl_->askDisplay != nullptr; }

unsigned long DictationClipboard::takenAway() const { return impl_->taken; }

ClipboardSnapshot DictationClipboard::snapshot(ClipboardLimits limits) {
  ClipboardSnapshot out;
  Impl& i = *impl_;
  if (!available()) return out;
  if (XGetSelectionOwner(i.askDisplay, i.clipboard) == None) return out;
  const auto list = i.convert(i.targets, std::chrono::milliseconds(300));
  // Only a list of type ATOM is read as targets; any other answer gives an empty snapshot.
  if (!list || list->first != XA_ATOM) return out;
  const auto* atoms = reinterpret_cast<const Atom*>(list->second.data());
  const std::size_t n = list->second.size() / sizeof(Atom);
  std::size_t total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char* name = XGetAtomName(i.askDisplay, atoms[k]);
    if (name == nullptr) continue;
    const std::string target(name);
    XFree(name);
    if (target == "TARGETS" || target == "MULTIPLE" || target == "TIMESTAMP" || target == "SAVE_TARGETS") continue;
    const auto got = i.convert(atoms[k], std::chrono::milliseconds(300), limits.item);
    // A form that doesn't fit is skipped, not the end of the search: with 60 of 64 MiB used, a 5
    // MiB form is dropped but a later 3 MiB one is kept.
    if (!got || got->first == i.incr || got->second.size() > limits.item || total + got->second.size() > limits.total) {
      out.dropped.push_back(target);
      continue;
    }
    char* typeName = XGetAtomName(i.askDisplay, got->first);
    std::string type = typeName ? typeName : "STRING";
    if (typeName) XFree(typeName);
    total += got->second.size();
    out.items.push_back({target, std::move(type), got->second});
  }
  if (!out.dropped.empty())
    appendAppLog("lk.log", fmt::format("[Zare] the clipboard kept {} of its forms; {} left out", out.items.size(),
                                       out.dropped.size()));
  return out;
}

bool DictationClipboard::serve(std::vector<ClipboardItem> items) {
  Impl& i = *impl_;
  if (!available()) return false;
  std::unique_lock guard(i.lock);
  i.served = std::move(items);
  i.wantOwn = !i.served.empty();
  // Taken under the lock, so the thread sees the items and their generation together. The wait
  // accepts any later generation too, as the thread may have skipped past this one.
  const unsigned long mine = ++i.generation;
  // The serving thread takes the selection within a poll (20 ms) on a quiet machine; the limit
  // only keeps a wedged X server from holding the caller forever.
  i.changed.wait_for(guard, std::chrono::seconds(10), [&] { return i.applied >= mine; });
  guard.unlock();
  if (!i.wantOwn) return true;
  XSync(i.askDisplay, False);
  // Asks the server itself, so a timeout or another program grabbing the selection at once shows
  // up as false.
  return XGetSelectionOwner(i.askDisplay, i.clipboard) == i.owner;
}

bool DictationClipboard::canType() const {
  if (!available()) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(impl_->askDisplay, &event, &error, &major, &minor) != 0;
}

bool DictationClipboard::typePaste(bool shift) {
  Impl& i = *impl_;
  if (!available()) return false;
  Display* d = i.askDisplay;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) return false;
  // Held modifiers are lifted around the paste, then pressed again.
  char keys[32] = {};
  XQueryKeymap(d, keys);
  std::vector<KeyCode> lifted;
  XModifierKeymap* map = XGetModifierMapping(d);
  if (map != nullptr) {
    for (int m = 0; m < 8 * map->max_keypermod; ++m) {
      const KeyCode code = map->modifiermap[m];
      // The keymap holds one bit per keycode: code 50 is bit 2 of byte 6. Zero entries in the
      // modifier map are unused slots.
      if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) lifted.push_back(code);
    }
    XFreeModifiermap(map);
  }
  // Without this a held Alt would turn the paste into Ctrl+Alt+V.
  for (KeyCode c : lifted) XTestFakeKeyEvent(d, c, False, CurrentTime);
  KeyCode v = XKeysymToKeycode(d, XK_v);
  if (v == 0) v = 55;
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);
  XTestFakeKeyEvent(d, control, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shiftKey, True, CurrentTime);
  XTestFakeKeyEvent(d, v, True, CurrentTime);
  XTestFakeKeyEvent(d, v, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shiftKey, False, CurrentTime);
  XTestFakeKeyEvent(d, control, False, CurrentTime);
  for (KeyCode c : lifted) XTestFakeKeyEvent(d, c, True, CurrentTime);
  XSync(d, False);
  return true;
}

bool DictationClipboard::paste(const std::string& text, bool shift, bool restore) {
  Impl& i = *impl_;
  if (!available()) return false;
  // Must come before serve(), which replaces the contents it has to remember.
  ClipboardSnapshot before = snapshot();
  std::vector<ClipboardItem> items = {
      {"UTF8_STRING", "UTF8_STRING", text},
      {"STRING", "STRING", text},
      {"text/plain;charset=utf-8", "text/plain;charset=utf-8", text},
      {"org.nspasteboard.TransientType", "STRING", ""},
      {"org.nspasteboard.ConcealedType", "STRING", ""},
      {"x-kde-passwordManagerHint", "STRING", "secret"},
  };
  if (!serve(std::move(items))) return false;
  // Read once the text is being served, so losses from before this paste don't count as a new
  // copy.
  const unsigned long takenBefore = i.taken;
  typePaste(shift);
  if (!restore) return true;
  std::this_thread::sleep_for(RESTORE_AFTER);
  // A copy the user made meanwhile stays.
  if (i.taken != takenBefore) return true;
  // An empty snapshot serves nothing, which gives the selection up instead of leaving the dictated
  // text there.
  serve(std::move(before.items));
  return true;
}

}  // namespace pemma
