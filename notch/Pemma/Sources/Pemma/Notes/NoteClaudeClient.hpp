#pragma once
// The note taker's questions to Claude over HTTPS: one non-streamed
// Messages request at the Anthropic origin (PEMMA_ANTHROPIC_URL overrides
// it; plain http only to loopback), 180 seconds at most, the key only in
// its header. A question runs on one of the note taker's workers; its
// answer comes back on the main queue. When the workers stop, the transfer
// in flight closes within 50 ms.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pemma {

class MainQueue;
class NoteWorkers;

namespace NoteClaudeClient {

/// The time a request may take (tests shorten it).
std::chrono::milliseconds& requestLimit();

/// One request with one model to Anthropic's `origin`: the answer's text,
/// or nothing (also when `cancel` turns true).
std::optional<std::string> sendOne(const std::string& origin, const std::string& key, const std::string& body,
                                   const std::atomic<bool>* cancel = nullptr);

/// Asks (with the one fallback model) on one of `workers` and hands the
/// answer to `done` on `queue`.
void ask(NoteWorkers& workers, MainQueue& queue, std::string key, std::string system, std::string user, std::string model,
         std::int64_t maxTokens, std::function<void(std::optional<std::string>)> done);

}  // namespace NoteClaudeClient
}  // namespace pemma
