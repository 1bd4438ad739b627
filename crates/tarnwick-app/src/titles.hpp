#pragma once
// The name a session is shown under: its agent's generated title while the
// session takes its name from the agent and a title is known, else its
// stored name.

#include <map>
#include <string>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::titles {

/// Session id -> the title generated for the agent's conversation.
using Titles = std::map<std::string, std::string, std::less<>>;

/// The generated title when `name_auto` is set and `titles` holds one for
/// the session, otherwise the stored name. Never fails.
std::string display_name(const tarnwick_core::model::Session& session, const Titles& titles);

}  // namespace tarnwick::titles
