#pragma once
// The one readable line of why an agent's turn ended in an error, from the
// several shapes a "StopFailure" event carries it in.

#include <OlvaneKit/HookServer/StepText.hpp>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace pemma {

/// At most 200 characters on one line; nothing when the payload explains nothing.
std::optional<std::string> stopFailureDetail(const nlohmann::json& payload,
                                             const StepText::Localize& localize = StepText::english);

}  // namespace pemma
