#include <tarnwick_core/control/set.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::control {

namespace {
constexpr std::array<std::string_view, 4> FIELDS = {"browser", "real_chrome", "mobile", "desktop"};
constexpr json::StructSpec SPEC{"ControlSet", FIELDS, 0, 0};
}  // namespace

void write_control_set(json::Writer& w, const ControlSet& c) {
  w.begin_object();
  w.key("browser");
  w.boolean(c.browser);
  w.key("real_chrome");
  w.boolean(c.real_chrome);
  w.key("mobile");
  w.boolean(c.mobile);
  w.key("desktop");
  w.boolean(c.desktop);
  w.end_object();
}

auto read_control_set(json::Reader& r) -> ControlSet {
  ControlSet c;
  bool* fields[] = {&c.browser, &c.real_chrome, &c.mobile, &c.desktop};
  json::read_struct(r, SPEC, [&](std::size_t i) { *fields[i] = r.read_bool(); });
  return c;
}

}  // namespace tarnwick_core::control
