#pragma once
// How a test shows a missing metrics value in its messages: the reason and
// the detail on one line.

#include <ostream>

#include <tarnwick_app/workspace/panels/absent.hpp>

namespace tarnwick::metrics_panel {

inline std::ostream& operator<<(std::ostream& out, const Absent& absent) { return out << one_line(absent); }

}  // namespace tarnwick::metrics_panel
