#pragma once
// What the selected session's top bar reports: one action per frame, carried
// out by `Workspace::handle_topbar` on the selected session.

#include <optional>
#include <string>
#include <variant>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::topbar {

struct ResumeSession {};
struct DeleteSession {};
struct ShowUpdate {};
struct ShowTerminal {};
struct ShowChanges {};
struct ShowKnowledgeBase {};
/// A built-in agent, or a custom agent by its id.
struct SwitchAgent {
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::Codex;
  std::optional<std::string> custom_id;
};
struct Dictate {};
struct ReadAloud {};
struct ToggleAppMode {};
struct RunProject {};

/// One action of the top bar, in this order.
using TopbarAction = std::variant<ResumeSession, DeleteSession, ShowUpdate, ShowTerminal, ShowChanges, ShowKnowledgeBase,
                                  SwitchAgent, Dictate, ReadAloud, ToggleAppMode, RunProject>;

}  // namespace tarnwick::topbar
