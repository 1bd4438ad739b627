#pragma once
// The rules of the OpenAI chat-completions protocol as the local model
// servers (Ollama, LM Studio) and the keyed OpenAI-compatible services speak
// it: the normal form of a typed base address, the chat endpoint and its
// bearer token, one event line's text, and the visible answer with the
// reasoning between "<think>" and "</think>" hidden. The transfers
// themselves are the program's (Pemma/Chat).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ClaudeServiceModels.hpp"

namespace pemma::LocalChat {

/// The token sent as "Bearer wembix" wherever no API key applies.
inline constexpr std::string_view PLACEHOLDER_TOKEN = "wembix";

/// What a local server or an OpenAI-compatible service failed with.
struct Error {
  enum class Kind { serverUnreachable, modelNotFound, serverError, cutShort };
  Kind kind = Kind::serverUnreachable;
  /// The base address as passed (unreachable), the model name (not
  /// found), or the server's message or "HTTP <code>" (server error); a
  /// stream that closed before its end is `cutShort`, with the address.
  std::string text;
  bool operator==(const Error&) const = default;
};

/// Trimmed, trailing "/" removed, then one trailing "/api", then one "/v1".
std::string normaliseURL(std::string_view typed);

/// The chat request's address and its "Authorization" value: with a key,
/// base + "/chat/completions" and "Bearer <key>"; without one (or an empty
/// one), base + "/v1/chat/completions" and "Bearer wembix".
std::pair<std::string, std::string> streamEndpoint(std::string_view baseURL, const std::optional<std::string>& apiKey);

/// The text fragment of one event line ("data: {…choices[0].delta.content}"),
/// possibly empty; nothing for any other line, "[DONE]" included.
std::optional<std::string> parseSSEDelta(std::string_view line);

/// The text that may be shown of the answer so far: complete reasoning
/// blocks removed, trimmed, and cut before a block still open.
std::string progressiveFilter(std::string_view answer);

/// The final answer: complete reasoning blocks removed and trimmed (an open
/// block stays).
std::string finalAnswer(std::string_view answer);

/// The chat models of a local server's "/v1/models" body, in the server's
/// order (embedding, bge, all-minilm, clip and reranker ids left out); none
/// when the body is not an object with a "data" array.
std::optional<std::vector<ModelRow>> localModels(std::string_view body);

}  // namespace pemma::LocalChat
