#pragma once
// The confirmation before /context is typed into a session's agent, which
// makes Claude Code write a fresh breakdown of its context into the
// transcript.

#include <optional>
#include <string>

namespace tarnwick::app {

class Workspace;
struct ContextDialog;
struct CompactDialog;

/// One frame of the /context confirmation: Cancel (or the close request)
/// closes it; Update starts the send and closes it, or shows why nothing
/// was sent. True when it acted.
bool run_context_confirm(Workspace& ws, ContextDialog& d, bool close);

/// One frame of the /compact confirmation, the same way: Compact starts the
/// send (keeping the compaction summary the panel knows, to see when the
/// agent wrote a new one) and closes it, or shows why nothing was sent.
bool run_compact_confirm(Workspace& ws, CompactDialog& d, bool close);

/// The session's agent is in a turn (true), idle (false) or unknown: as
/// the metrics panel read it in the transcript, and unknown unless the
/// panel shows this session and has read it.
std::optional<bool> agent_working(const Workspace& ws, const std::string& session_id);

}  // namespace tarnwick::app
