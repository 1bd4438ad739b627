#pragma once
// The office view's backdrop choice and the figure of an agent, as the
// settings store them ("office_world", a custom agent's "look").

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::office {

/// The office backdrop.
enum class World : std::uint8_t { Orbital, City, Battle, Office };
inline constexpr std::array<std::string_view, 4> WORLD_NAMES = {"orbital", "city", "battle", "office"};

/// The figure of an agent; after reading, skin < 4, hair < 5, style < 3.
struct Look {
  std::uint8_t skin = 0;
  std::uint8_t hair = 0;
  std::uint8_t style = 0;
  bool operator==(const Look&) const = default;
};

/// A look as a file gives it, each part a byte before it is reduced.
struct StoredLook {
  std::uint8_t skin = 0;
  std::uint8_t hair = 0;
  std::uint8_t style = 0;
  bool operator==(const StoredLook&) const = default;
};
/// Each part reduced into its range: skin mod 4, hair mod 5, style mod 3.
auto reduced(StoredLook stored) -> Look;

void write_world(json::Writer& w, World v);
/// "orbital", "city" or "battle" give those worlds, any other string the
/// office; `{"city": null}` reads like "city". Any other value is skipped
/// with one WARN line and reads as the office.
auto read_world(json::Reader& r) -> World;
/// {"skin", "hair", "style"} in that order.
void write_look(json::Writer& w, const Look& v);
/// The object {"skin", "hair", "style"} (each once, other keys skipped) or
/// [skin, hair, style], bytes, reduced; anything else is skipped with one
/// WARN line and reads as the first figure.
auto read_look(json::Reader& r) -> Look;

}  // namespace tarnwick_core::office
