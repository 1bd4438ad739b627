/*
 * Writes a UiState as one JSON object, reads it back, and gives the document ratio within usable
 * bounds. The order of FIELDS sets the case numbers in the reader, while the writer spells the
 * same names by hand, so a new field needs a change in all three places. Enums are stored by name,
 * and the two optional fields as null when unset.
 */
#include <tarnwick_core/ui_state.hpp>

#include <algorithm>
#include <cmath>

#include <tarnwick_core/json.hpp>

namespace tarnwick_core::ui_state {

namespace {

constexpr std::array<std::string_view, 7> FIELDS = {"sidebar_visible", "metrics_visible", "main_mode",
                                                    "window_position", "left_tab",        "right_tab",
                                                    "doc_ratio"};
constexpr json::StructSpec SPEC{"UiState", FIELDS, 0, 0};

// Unknown names fall back to the default variant; other JSON kinds fail.
template <class E, std::size_t N>
E read_tolerant(json::Reader& r, const std::array<std::string_view, N>& names, E fallback, std::string_view what) {
  // The index found is cast straight to the enum, so each name list must follow the order of its
  // enum's values.
  auto i = json::read_variant(r, names, what, std::size_t(fallback));
  return i ? E(*i) : fallback;
}

}  // namespace

auto UiState::effective_doc_ratio() const -> float {
  // NaN needs its own test, because every comparison with it is false and clamp would hand it
  // back.
  if (!doc_ratio || std::isnan(*doc_ratio)) return 0.5f;
  return std::clamp(*doc_ratio, 0.2f, 0.8f);
}

void write_ui_state(json::Writer& w, const UiState& u) {
  w.begin_object();
  w.key("sidebar_visible");
  w.boolean(u.sidebar_visible);
  w.key("metrics_visible");
  w.boolean(u.metrics_visible);
  w.key("main_mode");
  json::write_enum(w, MAIN_MODE_NAMES, u.main_mode);
  w.key("window_position");
  if (u.window_position) {
    w.begin_array();
    w.i64((*u.window_position)[0]);
    w.i64((*u.window_position)[1]);
    w.end_array();
  } else {
    w.null();
  }
  w.key("left_tab");
  json::write_enum(w, LEFT_TAB_NAMES, u.left_tab);
  w.key("right_tab");
  json::write_enum(w, RIGHT_TAB_NAMES, u.right_tab);
  w.key("doc_ratio");
  // The stored ratio is written, not the clamped one: 0.95 stays 0.95 in the file and becomes 0.8
  // only on use.
  if (u.doc_ratio) w.f32(*u.doc_ratio); else w.null();
  w.end_object();
}

auto read_ui_state(json::Reader& r) -> UiState {
  // A field whose case does not run keeps the value it has in a fresh UiState.
  UiState u;
  json::read_struct(r, SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: u.sidebar_visible = r.read_bool(); break;
      case 1: u.metrics_visible = r.read_bool(); break;
      case 2: u.main_mode = read_tolerant(r, MAIN_MODE_NAMES, MainMode::Single, "enum MainMode"); break;
      case 3:
        if (r.take_null()) u.window_position.reset();
        else u.window_position = json::read_array<2>(r, [](json::Reader& rr) { return rr.read_i32(); });
        break;
      case 4: u.left_tab = read_tolerant(r, LEFT_TAB_NAMES, LeftTab::Sessions, "enum LeftTab"); break;
      case 5: u.right_tab = read_tolerant(r, RIGHT_TAB_NAMES, RightTab::Panel, "enum RightTab"); break;
      // Stands for index 6, "doc_ratio". A name added to FIELDS without a case of its own would
      // land here too.
      default:
        if (r.take_null()) u.doc_ratio.reset();
        else u.doc_ratio = r.read_f32();
        break;
    }
  });
  return u;
}

}  // namespace tarnwick_core::ui_state
