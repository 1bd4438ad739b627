/*
 * Writes the transcript lines that the usage tests feed to the parser and the scan, and gives them
 * a temporary folder to live in. Each line builder returns one complete JSON line with its line
 * feed, so a transcript is made by joining their results, in memory or through put and append.
 * Arguments are inserted as they are, without JSON escaping, which lets tests pass invalid bytes
 * but means quotes and backslashes must already be escaped by the caller.
 */
#pragma once
// Transcripts in the agents' own formats for the usage tests: Claude Code
// assistant/user/system lines and Codex rollout records, and a temporary HOME.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace tarnwick_core::test::usage {

namespace fs = std::filesystem;

// Owns a new folder for the length of a test and deletes it with all its contents. Copying is
// disabled because two owners would remove the same folder.
struct UsageDir {
  fs::path path;
  UsageDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "tw-usage-XXXXXX").string();
    path = fs::path(::mkdtemp(tmpl.data()));
  }
  ~UsageDir() {
    std::error_code ec;
    // A test may have taken permissions away from the folder, and without them it could not be
    // emptied. Errors go to ec because a destructor must not throw.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  UsageDir(const UsageDir&) = delete;
  UsageDir& operator=(const UsageDir&) = delete;
};

// Creates the parent folders and replaces an existing file. Binary mode keeps line endings exactly
// as given.
inline void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Does not create folders, so the parent must exist already, for instance from an earlier put.
inline void append(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

/// A Claude Code assistant line as the agent writes it.
inline std::string claude_assistant(const std::string& ts, const std::string& id, std::uint64_t in,
                                    std::uint64_t out, const std::string& model = "claude-sonnet-4-5-20250929",
                                    std::uint64_t cache_write = 0, std::uint64_t cache_read = 0,
                                    const std::string& session = "s-1", const std::string& cwd = "/work/p") {
  // Doubled braces are literal ones in a fmt string. The counts are passed as input, cache write,
  // cache read, output, while the parameters have output second; id is used again for requestId.
  return fmt::format(
      R"({{"parentUuid":"u0","isSidechain":false,"userType":"external","cwd":"{}","sessionId":"{}","version":"2.0.1",)"
      R"("type":"assistant","message":{{"id":"{}","type":"message","role":"assistant","model":"{}","content":[{{"type":"text","text":"ok"}}],)"
      R"("stop_reason":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{},"service_tier":"standard"}}}},)"
      R"("requestId":"req_{}","uuid":"u1","timestamp":"{}"}})"
      "\n",
      cwd, session, id, model, in, cache_write, cache_read, out, id, ts);
}

/// A Claude Code tool-result line (the bulk of a transcript's bytes).
inline std::string claude_tool_result(const std::string& ts, const std::string& body,
                                      const std::string& session = "s-1", const std::string& cwd = "/work/p") {
  return fmt::format(
      R"({{"parentUuid":"u1","isSidechain":false,"cwd":"{}","sessionId":"{}","type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_1","type":"tool_result","content":"{}"}}]}},"uuid":"u2","timestamp":"{}"}})"
      "\n",
      cwd, session, body, ts);
}

// The line has no session id and no cwd, so a transcript made of these alone has neither.
inline std::string claude_turn(const std::string& ts, std::uint64_t ms) {
  return fmt::format(R"({{"type":"system","subtype":"turn_duration","durationMs":{},"timestamp":"{}","isMeta":false}})" "\n", ms,
                     ts);
}

inline std::string codex_meta(const std::string& id, const std::string& cwd, const std::string& ts = "2025-01-31T09:00:00.000Z") {
  // ts appears twice, once for the record and once inside the payload.
  return fmt::format(R"({{"timestamp":"{}","type":"session_meta","payload":{{"id":"{}","timestamp":"{}","cwd":"{}","originator":"codex_cli_rs","cli_version":"0.46.0"}}}})" "\n",
                     ts, id, ts, cwd);
}

inline std::string codex_context(const std::string& model, const std::string& cwd = "/work/p",
                                 const std::string& ts = "2025-01-31T09:00:01.000Z") {
  return fmt::format(R"({{"timestamp":"{}","type":"turn_context","payload":{{"cwd":"{}","approval_policy":"on-request","model":"{}","summary":"auto"}}}})" "\n",
                     ts, cwd, model);
}

// The counts are running totals of the session, not those of one call, and cached is a part of in,
// so total_tokens is in + out. last_token_usage stays fixed at 1 and 1 whatever the totals are.
// rate_limits is inserted as raw JSON.
inline std::string codex_tokens(const std::string& ts, std::uint64_t in, std::uint64_t cached, std::uint64_t out,
                                const std::string& rate_limits = "null") {
  return fmt::format(
      R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":0,"total_tokens":{}}},"last_token_usage":{{"input_tokens":1,"cached_input_tokens":0,"output_tokens":1,"reasoning_output_tokens":0,"total_tokens":2}},"model_context_window":272000}},"rate_limits":{}}}}})"
      "\n",
      ts, in, cached, out, in + out, rate_limits);
}

inline std::string codex_done(const std::string& ts, std::uint64_t ms) {
  return fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"task_complete","turn_id":"1","last_agent_message":"done","duration_ms":{}}}}})" "\n",
                     ts, ms);
}

}  // namespace tarnwick_core::test::usage
