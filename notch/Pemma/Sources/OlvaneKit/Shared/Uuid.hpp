#pragma once
// Random identifiers of waiting approvals and questions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  /// A new random (version 4) identifier.
  static Uuid random();
  /// Upper-case text in the 8-4-4-4-12 form.
  std::string text() const;
  /// The identifier written as 8-4-4-4-12 hexadecimal digits in either case;
  /// none for anything else.
  static std::optional<Uuid> parse(std::string_view text);

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;
};

}  // namespace pemma
