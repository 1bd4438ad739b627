#pragma once
// One-line steps for the island made from an agent's tool use: a verb, a
// middle dot and the subject (the command, the file, the search, the
// question); and the title of a plan.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pemma::StepText {

/// Looks a "step.*" key up in the program's string table; the English
/// default when it has none. Tests and other languages replace it.
using Localize = std::function<std::string(std::string_view key, std::string_view english)>;
/// The English defaults themselves.
std::string english(std::string_view key, std::string_view englishText);

/// The step line of a tool use, e.g. "Reads · notes.md".
std::string localizedStep(const std::string& tool, const nlohmann::json& input, const Localize& localize = english);
/// The verb of a shell command: reads, searches, tests or runs.
std::string bashVerb(const std::string& command, const Localize& localize = english);
/// The text on one line (line breaks and tabs become single spaces), at most
/// `limit` user-perceived characters and then "…".
std::string oneLine(std::string_view text, std::size_t limit);
/// The first non-blank line of a plan without its leading "#"s and spaces;
/// "Plan" when there is none.
std::string planTitle(const std::optional<std::string>& plan);

}  // namespace pemma::StepText
