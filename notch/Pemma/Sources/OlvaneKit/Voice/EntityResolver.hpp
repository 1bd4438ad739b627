#pragma once
// Spoken pill names to pill ids: the way people say them ("git hub",
// "open ai"), then exact and whole-word names, then a slightly misheard
// name. Two equally likely pills give none.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pemma {

struct PillDefinition;
enum class PillCategory;

namespace EntityResolver {

/// The id of the pill among `pills` (of `category` only, when given) that
/// the spoken name means, or none.
std::optional<std::string> resolve(std::string_view spoken, std::span<const PillDefinition> pills,
                                   std::optional<PillCategory> category = std::nullopt);

/// Edit distance over user-perceived characters.
int levenshtein(std::string_view a, std::string_view b);

}  // namespace EntityResolver
}  // namespace pemma
