#include <tarnwick_core/office/office_look.hpp>

#include <cstdio>
#include <string>

#include <tarnwick_core/json/json_record.hpp>
#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::office {
namespace {

/// One WARN line for a stored value that is skipped; a log that cannot be
/// written says so on standard error.
void warn(std::string_view what) {
  if (auto logged = applog::log(applog::Level::Warn, "settings: " + std::string(what)); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", std::string(logged.error().text()).c_str());
}

/// A world's name: "orbital", "city" and "battle" name theirs; any other
/// name is the office.
World world_named(std::string_view name) {
  for (std::size_t i = 0; i < 3; ++i)
    if (WORLD_NAMES[i] == name) return World(i);
  return World::Office;
}

}  // namespace

void write_world(json::Writer& w, World v) { json::write_enum(w, WORLD_NAMES, v); }

// A string, or an object whose only key is the name with null as its value.
// Anything else is skipped with a warning and reads as the office, so one
// odd value never costs the rest of the file.
auto read_world(json::Reader& r) -> World {
  const json::Reader::Mark start = r.mark();
  switch (r.peek()) {
    case json::Kind::String: return world_named(r.read_string());
    case json::Kind::Object: {
      std::string key;
      if (r.begin_object("a world") && r.next_key(key) && r.peek() == json::Kind::Null) {
        r.take_null();
        std::string more;
        if (!r.next_key(more) && r.ok()) return world_named(key);
      }
      break;
    }
    default: break;
  }
  if (!r.ok()) return World::Office;
  r.rewind(start);
  r.skip_value();
  warn("office_world is neither a world name nor {\"name\": null}; the office is shown");
  return World::Office;
}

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

auto reduced(StoredLook stored) -> Look {
  return {std::uint8_t(stored.skin % 4), std::uint8_t(stored.hair % 5), std::uint8_t(stored.style % 3)};
}

namespace {

/// A byte 0..255 at the reader, or none (nothing consumed past the value).
std::optional<std::uint8_t> byte_at(json::Reader& r) {
  if (r.peek() != json::Kind::Number) return std::nullopt;
  const double v = r.read_f64();
  if (!r.ok() || v < 0 || v > 255 || v != double(std::uint8_t(v))) return std::nullopt;
  return std::uint8_t(v);
}

/// The object form (skin, hair and style each once, other keys skipped) or
/// the array of exactly three numbers; none when the value is neither.
std::optional<StoredLook> stored_look(json::Reader& r) {
  StoredLook s;
  if (r.peek() == json::Kind::Array) {
    if (!r.begin_array("a look")) return std::nullopt;
    std::array<std::uint8_t*, 3> parts = {&s.skin, &s.hair, &s.style};
    std::size_t n = 0;
    while (r.next_element()) {
      auto b = n < 3 ? byte_at(r) : std::nullopt;
      if (!b) return std::nullopt;
      *parts[n++] = *b;
    }
    return r.ok() && n == 3 ? std::optional(s) : std::nullopt;
  }
  if (r.peek() != json::Kind::Object || !r.begin_object("a look")) return std::nullopt;
  std::array<bool, 3> seen{};
  std::string key;
  while (r.next_key(key)) {
    int i = key == "skin" ? 0 : key == "hair" ? 1 : key == "style" ? 2 : -1;
    if (i < 0) {
      r.skip_value();
      continue;
    }
    auto b = seen[std::size_t(i)] ? std::nullopt : byte_at(r);
    if (!b) return std::nullopt;
    seen[std::size_t(i)] = true;
    (i == 0 ? s.skin : i == 1 ? s.hair : s.style) = *b;
  }
  return r.ok() && seen[0] && seen[1] && seen[2] ? std::optional(s) : std::nullopt;
}

}  // namespace

// A malformed look is skipped with a warning and gives the first figure.
auto read_look(json::Reader& r) -> Look {
  const json::Reader::Mark start = r.mark();
  if (auto s = stored_look(r)) return reduced(*s);
  if (!r.ok()) return Look{};
  r.rewind(start);
  r.skip_value();
  warn("a custom agent's look is not {skin, hair, style} or [skin, hair, style] of bytes; the first figure is used");
  return Look{};
}

}  // namespace tarnwick_core::office
