#pragma once
// The program a dictation is pasted into: the window the window manager
// calls active (_NET_ACTIVE_WINDOW), else the top-level window holding the
// keyboard focus. Its id is the WM_CLASS instance ("firefox", "kitty"), its
// name the desktop entry's Name, else the WM_CLASS class.

#include <optional>
#include <string>

struct _XDisplay;

namespace pemma {

struct FrontProgram {
  std::string bundleID;  ///< WM_CLASS instance
  std::string name;
  std::optional<int> pid;
  unsigned long window = 0;
  bool operator==(const FrontProgram&) const = default;
};

std::optional<FrontProgram> frontProgram(_XDisplay* display);

}  // namespace pemma
