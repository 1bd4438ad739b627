/*
 * Carries a question to Claude from the caller's thread to a worker and back. `ask` hands the
 * blocking part to a worker, where NoteClaude's own `ask` picks the requests to make and calls
 * back into `sendOne` for them; the result is then posted to the queue. The workers' stop flag
 * goes along the whole way, so a shut-down cuts the exchange short.
 */
#include "NoteClaudeClient.hpp"

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/NoteClaude.hpp>
#include <OlvaneKit/Notes/NoteWorkers.hpp>
#include <Pemma/Chat/ChatNetwork.hpp>
#include <platform/desktop/http.hpp>

namespace pemma::NoteClaudeClient {

namespace http = platform::desktop::http;

// One value for the whole process: a change through the reference holds for requests built after
// it.
std::chrono::milliseconds& requestLimit() {
  static std::chrono::milliseconds limit{std::chrono::seconds(NoteClaude::REQUEST_SECONDS)};
  return limit;
}

std::optional<std::string> sendOne(const std::string& origin, const std::string& key, const std::string& body,
                                   const std::atomic<bool>* cancel) {
  http::Request r;
  r.method = "POST";
  r.url = origin + "/v1/messages";
  r.timeout = requestLimit();
  // Connecting gets 10 seconds at most within the total; a limit shortened to 500 ms caps both at
  // 500 ms.
  r.connect_timeout = std::min(requestLimit(), std::chrono::milliseconds(10000));
  r.allow_loopback_http = true;  // plain http only ever reaches a loopback host
  r.user_agent = "Pemma";
  r.max_response = 8u << 20;
  r.headers = {{"x-api-key", key},
               {"anthropic-version", std::string(NoteClaude::API_VERSION)},
               {"content-type", "application/json"}};
  r.body = body;
  r.cancel = cancel;
  auto answer = http::transfer(r);
  // Without an HTTP response there is nothing to parse; an error status still goes on to
  // `messagesText` with its body.
  if (!answer) return std::nullopt;
  return NoteClaude::messagesText(answer->status, answer->body);
}

void ask(NoteWorkers& workers, MainQueue& queue, std::string key, std::string system, std::string user,
         std::string model, std::int64_t maxTokens, std::function<void(std::optional<std::string>)> done) {
  // Points into `workers`, which must therefore outlive the job.
  const std::atomic<bool>* cancel = &workers.stopping();
  // Read here: the worker never reads the environment.
  std::string origin = ChatNetwork::origin(ChatProvider::anthropic);
  workers.run("tarnwick-notes", [&queue, cancel, origin = std::move(origin), key = std::move(key), system = std::move(system),
                                 user = std::move(user), model = std::move(model), maxTokens, done = std::move(done)] {
    auto send = [&](const std::string&, const std::string& body) -> std::optional<std::string> {
      if (cancel->load()) return std::nullopt;  // quitting: no fallback request either
      return sendOne(origin, key, body, cancel);
    };
    auto answer = NoteClaude::ask(send, system, user, model, maxTokens);
    queue.post([done, answer = std::move(answer)]() mutable { done(std::move(answer)); });
  });
}

}  // namespace pemma::NoteClaudeClient
