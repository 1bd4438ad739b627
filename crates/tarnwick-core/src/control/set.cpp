/*
 * Maps the computer-control choices to and from JSON through a single table of keys and members,
 * which both directions share, so writing and reading use the same names.
 */
#include <tarnwick_core/control/set.hpp>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using control::ControlSet;

template <>
struct record<ControlSet> {
  static constexpr std::string_view name = "ControlSet";
  // The table order is the order in which the keys are written; a key marked Defaulted may be
  // absent.
  static constexpr auto fields = std::tuple{
      field{"browser", member<&ControlSet::browser>, Need::Defaulted},
      field{"real_chrome", member<&ControlSet::real_chrome>, Need::Defaulted},
      field{"mobile", member<&ControlSet::mobile>, Need::Defaulted},
      field{"desktop", member<&ControlSet::desktop>, Need::Defaulted},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::control {

void write_control_set(json::Writer& w, const ControlSet& c) { json::write_record(w, c); }
auto read_control_set(json::Reader& r) -> ControlSet { return json::read_record<ControlSet>(r); }

}  // namespace tarnwick_core::control
