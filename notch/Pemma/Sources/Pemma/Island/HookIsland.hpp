#pragma once
// Where the island's answers to the agents go: a decision on the approval
// card, or the answers to a question (or its hand-back), through the hook
// server to the relay that waits for it.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/HookServer.hpp>

#include "../Screens/ScreenEvent.hpp"
#include "../Screens/SessionScreen.hpp"

namespace pemma {

/// Hands an answer to the hook server; false for an event that is not one.
bool answerAgent(HookServer& hooks, const ScreenEvent& event);

/// Brings the session's terminal forward: a running window of it, else its
/// desktop entry launched. False (and nothing done) for an id that is not a
/// known terminal.
bool activateHost(const std::optional<std::string>& desktopId);

/// Brings the terminal a session runs in forward: its host, else the
/// terminal the agent was started from. False when neither is known.
bool activateSessionTerminal(const AgentTask& task);

/// Whether the program in front (`front`, as the front-window watch saw it)
/// is the terminal `desktopId`.
bool hostIsFront(const std::optional<std::string>& desktopId, const std::optional<RunningApp>& front);

/// The diff card of a kept file change.
DiffCard diffCard(const FileDiff& diff);

/// The user's card settings, read from the defaults each time a request comes.
PermissionSettings permissionSettings(const Defaults& defaults);

}  // namespace pemma
