/*
 * Carries the chat traffic: it builds HTTP requests, blocks until each transfer ends, and turns
 * the bytes into model rows or an answer. The two streaming calls share one path: received bytes
 * go through a LineSplitter, complete lines are parsed for text, and the text gathers in a
 * TokenThrottle that limits how often the caller is told. After the transfer the leftover line
 * must be read before the throttle finishes and before the end marker is checked. An HTTP status
 * of 200 alone is not success, since the stream must also have announced its own end.
 */
#include "ChatNetwork.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include <platform/desktop/http.hpp>
#include <platform/text.hpp>

namespace pemma::ChatNetwork {

namespace http = platform::desktop::http;
using LocalChat::Error;
using Kind = LocalChat::Error::Kind;

namespace {

// Integer division makes this 66 ms, the shortest gap between two throttled hand-overs.
constexpr std::chrono::milliseconds HANDOVER{1000 / 15};

struct Service {
  ChatProvider provider;
  const char* variable;
  const char* host;
  // Appended to the origin by compatibleBase. It is empty for Anthropic, whose calls add their own
  // "/v1/..." paths.
  const char* compatiblePath;
};

constexpr Service SERVICES[] = {
    {ChatProvider::anthropic, "PEMMA_ANTHROPIC_URL", "https://api.anthropic.com", ""},
    {ChatProvider::google, "PEMMA_GOOGLE_URL", "https://generativelanguage.googleapis.com", "/v1beta/openai"},
    {ChatProvider::openai, "PEMMA_OPENAI_URL", "https://api.openai.com", "/v1"},
    {ChatProvider::deepseek, "PEMMA_DEEPSEEK_URL", "https://api.deepseek.com", "/v1"},
    {ChatProvider::qwen, "PEMMA_QWEN_URL", "https://dashscope-intl.aliyuncs.com", "/compatible-mode/v1"},
    {ChatProvider::moonshot, "PEMMA_MOONSHOT_URL", "https://api.moonshot.ai", "/v1"},
};

// Gives null for a provider without a row, such as the local servers; origin and compatibleBase
// turn that into an empty string.
const Service* serviceOf(ChatProvider provider) {
  for (const Service& s : SERVICES)
    if (s.provider == provider) return &s;
  return nullptr;
}

http::Request request(std::string method, std::string url, std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  // A chat may run for 300 s, yet a host that does not accept the connection is given up after 10
  // s. A shorter total limit wins, so a local model list waits 5 s at most.
  r.connect_timeout = std::min(timeout, std::chrono::milliseconds(10000));
  r.allow_loopback_http = true;  // plain http only ever reaches a loopback host
  r.cancel = cancel;
  r.user_agent = "Pemma";
  // 8u << 20 is 8,388,608 bytes, the cap for lists and streams alike.
  r.max_response = 8u << 20;
  return r;
}

// Shared by the keyed lists, which differ only in URL, headers and the reader of the body. A
// failed transfer and a status other than 200 both give an empty list, so the caller cannot tell
// them from a service without models. No cancel flag is passed; only the time limit ends the wait
// early.
std::vector<ModelRow> keyedList(std::string url, const std::vector<std::pair<std::string, std::string>>& headers,
                                std::vector<ModelRow> (*read)(std::string_view)) {
  http::Request r = request("GET", std::move(url), limits().keyedModels, nullptr);
  r.headers = headers;
  auto answer = http::transfer(r);
  if (!answer || answer->status != 200) return {};
  return read(answer->body);
}

// The "error"."message" of a JSON body, when it has one. Google's
// compatible endpoint wraps its error object in a list.
std::optional<std::string> errorMessage(std::string_view body) {
  // With exceptions off, malformed text gives a discarded value that is neither array nor object,
  // so it falls through to nullopt below.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_array() && !json.empty()) json = json.front();
  if (!json.is_object()) return std::nullopt;
  const auto error = json.find("error");
  if (error == json.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

}  // namespace

// One mutable instance for the whole process. A request copies its limit when it is built, so a
// change reaches only transfers started afterwards.
Limits& limits() {
  static Limits value;
  return value;
}

std::string origin(ChatProvider provider) {
  const Service* s = serviceOf(provider);
  if (s == nullptr) return {};
  const char* named = std::getenv(s->variable);
  std::string text = named != nullptr ? std::string(platform::text::trim(named)) : std::string();
  while (text.ends_with('/')) text.pop_back();
  return text.empty() ? std::string(s->host) : text;
}

std::string compatibleBase(ChatProvider provider) {
  const Service* s = serviceOf(provider);
  return s == nullptr ? std::string() : origin(provider) + s->compatiblePath;
}

// Passes the whole text so far through the filter, not just the new piece, so a receiver replaces
// what it shows instead of appending. Setting the time here starts the next 66 ms gap.
void TokenThrottle::handOver(std::chrono::steady_clock::time_point now) {
  last_ = now;
  held_ = false;
  if (onToken_) onToken_(visible_(text_));
}

// The first piece goes out at once because last_ is still empty. With pieces at 0, 30 and 70 ms,
// the second is only stored and marked held; the third goes out and carries all three.
void TokenThrottle::append(std::string_view piece) {
  text_.append(piece);
  const auto now = std::chrono::steady_clock::now();
  if (last_ && now - *last_ < HANDOVER) {
    held_ = true;
    return;
  }
  handOver(now);
}

// Driven by the transfer's progress callback, it delivers held text when no further piece arrives.
// Without held text it does nothing, so an idle stream does not repeat itself.
void TokenThrottle::flush() {
  const auto now = std::chrono::steady_clock::now();
  if (held_ && (!last_ || now - *last_ >= HANDOVER)) handOver(now);
}

// Ignores both the gap and held_, so the last text is delivered even if it arrived a moment after
// the previous hand-over.
void TokenThrottle::finish() {
  if (onToken_) onToken_(visible_(text_));
}

// An empty address, a failed transfer, another status and an unreadable list all become the same
// serverUnreachable error carrying the address.
std::expected<std::vector<ModelRow>, Error> fetchModelsResult(const std::string& baseURL, const std::atomic<bool>* cancel) {
  const Error unreachable{Kind::serverUnreachable, baseURL};
  if (baseURL.empty()) return std::unexpected(unreachable);
  http::Request r = request("GET", baseURL + "/v1/models", limits().localModels, cancel);
  r.headers = {{"Authorization", "Bearer " + std::string(LocalChat::PLACEHOLDER_TOKEN)}};
  auto answer = http::transfer(r);
  if (!answer || answer->status != 200) return std::unexpected(unreachable);
  auto rows = LocalChat::localModels(answer->body);
  if (!rows) return std::unexpected(unreachable);
  return std::move(*rows);
}

std::expected<std::string, Error> streamChat(const std::string& baseURL, const std::string& body, const std::string& model,
                                             const std::optional<std::string>& apiKey, const OnToken& onToken,
                                             const std::atomic<bool>* cancel) {
  const auto [url, authorization] = LocalChat::streamEndpoint(baseURL, apiKey);
  http::Request r = request("POST", url, limits().chat, cancel);
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", authorization}, {"Accept", "text/event-stream"}};
  r.body = body;
  // The throttle keeps a reference to onToken, not a copy, so the callback must outlive it; the
  // caller's argument does.
  TokenThrottle throttle(onToken, LocalChat::progressiveFilter);
  r.on_progress = [&throttle] { throttle.flush(); };
  LineSplitter lines;
  std::string errorBody;
  long status = 0;
  bool finished = false;
  auto onLine = [&](std::string_view line) {
    if (line == "data: [DONE]") finished = true;
    else if (auto piece = LocalChat::parseSSEDelta(line)) throttle.append(*piece);
  };
  r.on_data = [&](long code, std::string_view piece) {
    status = code;
    if (code == 404) return false;  // the body is not read
    if (code != 200) {
      // Keeps at most 4097 bytes of an error body: with 4000 already stored, only 97 more are
      // taken. The callback asks to stop once the cap is reached.
      errorBody.append(piece.substr(0, 4097 - std::min<std::size_t>(errorBody.size(), 4097)));
      return errorBody.size() < 4097;
    }
    lines.feed(piece, onLine);
    return true;
  };
  auto answer = http::transfer(r);
  // A transfer that fails once the answer began is an answer cut short.
  if (!answer) return std::unexpected(Error{status == 200 ? Kind::cutShort : Kind::serverUnreachable, baseURL});
  // on_data never ran if the answer had no body, so the status is then taken from the finished
  // transfer.
  if (status == 0) status = answer->status;
  if (status == 404) return std::unexpected(Error{Kind::modelNotFound, model});
  if (status != 200) {
    if (auto message = errorMessage(errorBody)) return std::unexpected(Error{Kind::serverError, *message});
    return std::unexpected(Error{Kind::serverError, "HTTP " + std::to_string(status)});
  }
  // Reads a last line that came without a newline. It must precede the check of finished, as that
  // line may be the "[DONE]" itself.
  lines.end(onLine);
  throttle.finish();
  // A stream that closes before its "[DONE]" is a broken answer, not a whole one.
  if (!finished) return std::unexpected(Error{Kind::cutShort, baseURL});
  // The streamed views used progressiveFilter; the returned answer is filtered anew from the
  // complete raw text.
  return LocalChat::finalAnswer(throttle.text());
}

std::vector<ModelRow> fetchModels(const std::string& origin, const std::string& apiKey) {
  return keyedList(origin + "/v1/models?limit=100",
                   {{"x-api-key", apiKey}, {"anthropic-version", "2023-06-01"}}, anthropicModels);
}

std::vector<ModelRow> fetchGoogleModels(const std::string& origin, const std::string& apiKey) {
  return keyedList(origin + "/v1beta/openai/models", {{"Authorization", "Bearer " + apiKey}}, googleModels);
}

std::vector<ModelRow> fetchOpenAIModels(const std::string& origin, const std::string& apiKey) {
  return keyedList(origin + "/v1/models", {{"Authorization", "Bearer " + apiKey}}, openAIModels);
}

std::vector<ModelRow> fetchOpenAICompatibleModels(const std::string& baseURL, const std::string& apiKey) {
  return keyedList(baseURL + "/models", {{"Authorization", "Bearer " + apiKey}}, compatibleModels);
}

std::expected<std::string, MessagesError> streamMessages(const std::string& origin, const std::string& apiKey,
                                                         const std::string& body, const OnToken& onToken,
                                                         const std::atomic<bool>* cancel) {
  http::Request r = request("POST", origin + "/v1/messages", limits().chat, cancel);
  r.headers = {{"Content-Type", "application/json"},
               {"Accept", "text/event-stream"},
               {"x-api-key", apiKey},
               {"anthropic-version", "2023-06-01"}};
  r.body = body;
  TokenThrottle throttle(onToken, [](std::string_view text) { return std::string(platform::text::trim(text)); });
  r.on_progress = [&throttle] { throttle.flush(); };
  LineSplitter lines;
  std::string errorBody;
  long status = 0;
  std::optional<std::string> streamError;
  bool stopped = false;
  auto onLine = [&](std::string_view line) {
    // Only the data lines matter: each carries its event's "type".
    if (!line.starts_with("data:")) return;
    std::string_view payload = line.substr(5);
    // The space after "data:" is optional in Server-Sent Events, and only one belongs to the
    // framing.
    if (payload.starts_with(' ')) payload.remove_prefix(1);
    const auto event = nlohmann::json::parse(payload, nullptr, false);
    if (!event.is_object()) return;
    const std::string type = event.value("type", std::string());
    if (type == "content_block_delta") {
      const auto delta = event.find("delta");
      // Deltas of other types are skipped, so only answer text reaches the throttle.
      if (delta != event.end() && delta->is_object() && delta->value("type", std::string()) == "text_delta") {
        const auto text = delta->find("text");
        if (text != delta->end() && text->is_string()) throttle.append(text->get<std::string>());
      }
    } else if (type == "error") {
      streamError = errorMessage(payload).value_or("The answer stopped with an error.");
    } else if (type == "message_stop") {
      stopped = true;
    }
  };
  r.on_data = [&](long code, std::string_view piece) {
    status = code;
    if (code != 200) {
      // The size is tested before appending, so the stored body can pass 65536 bytes by part of
      // one piece.
      if (errorBody.size() < 65536) errorBody.append(piece);
      return true;
    }
    lines.feed(piece, onLine);
    // An error event inside a 200 answer ends the reading here, after the current piece has been
    // split into lines.
    return !streamError.has_value();
  };
  auto answer = http::transfer(r);
  if (!answer) return std::unexpected(MessagesError{MessagesError::Kind::unreachable, 0, {}});
  if (status == 0) status = answer->status;
  if (status != 200)
    return std::unexpected(MessagesError{MessagesError::Kind::http, status, errorMessage(errorBody).value_or("")});
  lines.end(onLine);
  throttle.finish();
  // Tested before the missing "message_stop", because a stream that reported an error has usually
  // not sent one, and the service's message says more than "unreachable".
  if (streamError) return std::unexpected(MessagesError{MessagesError::Kind::stream, status, *streamError});
  // A stream cut before its "message_stop" is a broken answer, not a whole one.
  if (!stopped) return std::unexpected(MessagesError{MessagesError::Kind::unreachable, status, {}});
  return std::string(platform::text::trim(throttle.text()));
}

}  // namespace pemma::ChatNetwork
