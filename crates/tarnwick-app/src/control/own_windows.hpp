#pragma once
// Tarnwick's and Pemma's own windows, which computer control never acts on:
// an agent must not approve its own requests or press "Resume control".
// A window is theirs when the program behind its _NET_WM_PID is one of
// `tarnwick`, `tarnwick-window` or `pemma`.

#include <optional>
#include <string_view>

struct _XDisplay;

namespace tarnwick::control::own_windows {

/// Whether the program file `exe` (a /proc/<pid>/exe target) is one of ours.
bool is_own_program(std::string_view exe);

/// Whether process `pid` runs one of our programs.
bool is_own_pid(long pid);

/// The process of the topmost viewable top-level window at root point (x, y), if it says.
std::optional<long> pid_at(_XDisplay* display, int x, int y);

/// The process of the top-level window that has the input focus, if it says.
std::optional<long> focused_pid(_XDisplay* display);

/// Whether the topmost window at (x, y) is one of ours.
bool at_point(_XDisplay* display, int x, int y);

/// Whether one of our windows has the input focus.
bool focused(_XDisplay* display);

}  // namespace tarnwick::control::own_windows
