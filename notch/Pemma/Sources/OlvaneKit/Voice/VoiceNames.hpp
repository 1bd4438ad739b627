#pragma once
// Two small name functions of the assistant: the gender of a speech voice
// the system does not classify, told from its identifier and display name,
// and the user's first name for the chat's system prompt.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pemma {

namespace VoiceGenderNames {

/// Lower-case first names without accents (45 female, 31 male).
const std::unordered_set<std::string>& female();
const std::unordered_set<std::string>& male();

/// "female", "male" or none. The identifier speaks first ("female", then
/// "_male", ".male" or "-male" in any case); otherwise the display name's
/// first word (cut at spaces and opening parentheses), folded to lower
/// case without accents, looked up in the female set and then the male one.
std::optional<std::string> gender(std::string_view name, std::string_view identifier);

}  // namespace VoiceGenderNames

/// The first word of an account's full name when it reads as a person's
/// first name: none for an empty name, one over 32 characters, one that
/// looks like a login handle, or a first word with anything but letters,
/// apostrophes and hyphens.
std::optional<std::string> firstNameFromFullName(std::string_view fullName);

/// The full name of the account running this process: the password entry's
/// GECOS field up to its first comma (empty when there is none).
std::string accountFullName();

/// The user's first name for the assistant to address them by:
/// `firstNameFromFullName(accountFullName())`.
std::optional<std::string> resolveUserFirstName();

}  // namespace pemma
