#pragma once
// The languages a dictation can be translated into, each with a short hint
// about its regional variety for the model's instructions.

#include <optional>
#include <span>
#include <string_view>

namespace pemma {

struct FlowLanguage {
  std::string_view code;  ///< "en-GB", "es-419"
  std::string_view hint;
  bool operator==(const FlowLanguage&) const = default;
};

namespace FlowLanguages {
std::span<const FlowLanguage> all();
/// The entry with exactly this code; none for any other (the empty code: no translation).
std::optional<FlowLanguage> language(std::string_view code);
}  // namespace FlowLanguages

}  // namespace pemma
