#pragma once
// Spoken summaries for the voice: the session's own agent command line run
// once, headless and without tools, on the reply; its answer trimmed. The
// Codex answer file lives in the private "voice-tmp" folder for the run only.

#include <atomic>
#include <expected>
#include <string>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::voice::summarizer {

/// "This session has no agent CLI that can summarize. Pick «Full» in Settings → Voice."
std::string no_cli_text();

/// The trimmed summary of `prompt` by `agent`'s command line, or why not
/// (the runner's texts, the folder's, the no-CLI text, or "The agent
/// returned an empty summary."). Blocks until the child ends, is killed by
/// the 60 s limit, or `cancel` stops it.
std::expected<std::string, std::string> summarize(tarnwick_core::model::Agent agent, const std::string& prompt,
                                                  const std::atomic<bool>& cancel);

}  // namespace tarnwick::voice::summarizer
