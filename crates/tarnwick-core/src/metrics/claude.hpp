#pragma once
// Claude Code's transcripts: where a conversation's file lies under the
// projects folder, and what its records say about the agent's turn.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::claude {

/// The text with every character (not byte) that is not an ASCII letter or
/// digit replaced by "-"; a byte that is not UTF-8 counts as one character.
std::string encode_text(std::string_view text);

/// The folder name of a working directory under the projects root: its real
/// path (the path as given when it cannot be resolved), encoded.
std::string cwd_folder(const std::filesystem::path& cwd);

/// projects / `cwd_folder` (cwd) / "<session id>.jsonl". Opens nothing.
std::filesystem::path transcript_path_in(const std::filesystem::path& projects, const std::filesystem::path& cwd,
                                         std::string_view session_id);

/// False when the text begins with "[Request interrupted by user",
/// "<local-command-", "<bash-stdout>" or "<bash-stderr>".
bool is_human_text(std::string_view text);

/// The summary of a whole transcript. Never fails: lines that are not JSON
/// objects and values of the wrong type are skipped.
AgentMetrics parse(std::string_view text);

}  // namespace tarnwick_core::metrics::claude
