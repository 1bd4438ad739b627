#pragma once
// Escape pressed in any other program closes the open island. A global
// monitor sees every keystroke, so this one listens to XInput2 raw key
// presses only while the island is open, looks at Escape alone, and keeps and
// logs nothing. Escape typed into the island itself is the island's own key:
// its screen acts on it first.

#include <functional>

struct _XDisplay;

namespace pemma {

class GlobalEscape {
 public:
  /// Opens its own connection to $DISPLAY; without one (or without XInput2)
  /// it stays silent. An Escape while the keyboard is in `ownWindow` (the
  /// island's X window) is left to that window.
  GlobalEscape(std::function<void()> onEscape, unsigned long ownWindow);
  ~GlobalEscape();
  GlobalEscape(const GlobalEscape&) = delete;
  GlobalEscape& operator=(const GlobalEscape&) = delete;

  /// Listens while `open` is true; stops listening otherwise.
  void setListening(bool open);
  bool listening() const { return listening_; }
  /// Reports an Escape that arrived (main thread, each loop turn).
  void dispatchPending();

 private:
  bool typedIntoOwnWindow() const;
  _XDisplay* display_ = nullptr;
  int opcode_ = -1;
  unsigned escapeKeycode_ = 0;
  unsigned long ownWindow_ = 0;
  bool listening_ = false;
  std::function<void()> onEscape_;
};

}  // namespace pemma
