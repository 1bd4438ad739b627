#pragma once
// The note taker's questions to Claude over HTTPS: one non-streamed
// Messages request at the Anthropic origin (PEMMA_ANTHROPIC_URL overrides
// it; plain http only to loopback), 180 seconds at most, the key only in
// its header. A question runs on a worker thread; its answer comes back on
// the main queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pemma {

class MainQueue;

namespace NoteClaudeClient {

/// The time a request may take (tests shorten it).
std::chrono::milliseconds& requestLimit();

/// One request with one model: the answer's text, or nothing.
std::optional<std::string> sendOne(const std::string& key, const std::string& body);

/// Asks (with the one fallback model) on a worker thread and hands the
/// answer to `done` on `queue`.
void ask(MainQueue& queue, std::string key, std::string system, std::string user, std::string model,
         std::int64_t maxTokens, std::function<void(std::optional<std::string>)> done);

}  // namespace NoteClaudeClient
}  // namespace pemma
