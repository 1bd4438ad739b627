#include <tarnwick_core/office/office_look.hpp>

#include <tarnwick_core/json/json_record.hpp>

namespace tarnwick_core::json {

using office::Look;

template <>
struct record<Look> {
  static constexpr std::string_view name = "Look";
  static constexpr auto fields = std::tuple{
      field{"skin", member<&Look::skin>, Need::Required},
      field{"hair", member<&Look::hair>, Need::Required},
      field{"style", member<&Look::style>, Need::Required},
  };
  // Out-of-range parts wrap into the figures there are.
  static void after_read(Look& v) {
    v.skin %= 4;
    v.hair %= 5;
    v.style %= 3;
  }
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::office {

void write_world(json::Writer& w, World v) { json::write_enum(w, WORLD_NAMES, v); }
auto read_world(json::Reader& r) -> World { return json::read_enum<World>(r, WORLD_NAMES, "enum World"); }

void write_look(json::Writer& w, const Look& v) { json::write_record(w, v); }
auto read_look(json::Reader& r) -> Look { return json::read_record<Look>(r); }

}  // namespace tarnwick_core::office
