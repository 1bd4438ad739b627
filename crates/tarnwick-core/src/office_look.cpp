/*
 * Writes and reads a look and a world as JSON; reading a look brings each number into its range,
 * while writing leaves it as it is.
 */
#include <tarnwick_core/office_look.hpp>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::office {

namespace {
constexpr std::array<std::string_view, 3> FIELDS = {"skin", "hair", "style"};
constexpr json::StructSpec SPEC{"Look", FIELDS, 0b111, 3};
}  // namespace

void write_world(json::Writer& w, World v) { json::write_enum(w, WORLD_NAMES, v); }
auto read_world(json::Reader& r) -> World { return json::read_enum<World>(r, WORLD_NAMES, "enum World"); }

void write_look(json::Writer& w, const Look& v) {
  w.begin_object();
  w.key("skin");
  w.u64(v.skin);
  w.key("hair");
  w.u64(v.hair);
  w.key("style");
  w.u64(v.style);
  w.end_object();
}

auto read_look(json::Reader& r) -> Look {
  Look v;
  // Same order as FIELDS, since the callback's index selects the target.
  std::uint8_t* fields[] = {&v.skin, &v.hair, &v.style};
  json::read_struct(r, SPEC, [&](std::size_t i) { *fields[i] = r.read_u8(); });
  // Wraps instead of rejecting: a skin of 6 becomes 2.
  v.skin %= 4;
  v.hair %= 5;
  v.style %= 3;
  return v;
}

}  // namespace tarnwick_core::office
