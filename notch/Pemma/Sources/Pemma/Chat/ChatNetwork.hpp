#pragma once
// The chat services over HTTPS (libcurl, certificates checked): the model
// lists of every keyed service and local server, the streamed chat
// completions of the OpenAI-compatible ones (OpenAI, Google's compatible
// endpoint, DeepSeek, Qwen, Moonshot, Ollama, LM Studio) and the Anthropic
// Messages stream. Each call blocks its worker thread for one transfer; a
// caller's flag stops it within a second. Keys travel only in their header.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Agents/LocalChat.hpp>

namespace pemma::ChatNetwork {

/// Time limits of the transfers (tests shorten them).
struct Limits {
  std::chrono::milliseconds keyedModels{10000};
  std::chrono::milliseconds localModels{5000};
  std::chrono::milliseconds chat{300000};
};
Limits& limits();

/// A keyed service's origin (scheme, host, port): its public host unless
/// PEMMA_ANTHROPIC_URL, PEMMA_GOOGLE_URL, PEMMA_OPENAI_URL,
/// PEMMA_DEEPSEEK_URL, PEMMA_QWEN_URL or PEMMA_MOONSHOT_URL names another.
/// Plain http is accepted for a loopback host only. Read on the thread
/// that starts the work and handed to it: a worker thread never reads the
/// environment, which may change under it.
std::string origin(ChatProvider provider);
/// The base of an OpenAI-compatible chat service, ending in its version
/// folder: OpenAI "/v1", Google "/v1beta/openai", DeepSeek "/v1", Qwen
/// "/compatible-mode/v1", Moonshot "/v1".
std::string compatibleBase(ChatProvider provider);

/// Receives the visible answer so far, at most 15 times a second and once
/// at the end (on the transfer's thread).
using OnToken = std::function<void(const std::string& visible)>;

std::expected<std::vector<ModelRow>, LocalChat::Error> fetchModelsResult(const std::string& baseURL,
                                                                        const std::atomic<bool>* cancel = nullptr);
std::expected<std::string, LocalChat::Error> streamChat(const std::string& baseURL, const std::string& body,
                                                        const std::string& model, const std::optional<std::string>& apiKey,
                                                        const OnToken& onToken, const std::atomic<bool>* cancel = nullptr);

/// Lists of the keyed services at their `origin`; every failure gives an
/// empty list.
std::vector<ModelRow> fetchModels(const std::string& origin, const std::string& apiKey);
std::vector<ModelRow> fetchGoogleModels(const std::string& origin, const std::string& apiKey);
std::vector<ModelRow> fetchOpenAIModels(const std::string& origin, const std::string& apiKey);
std::vector<ModelRow> fetchOpenAICompatibleModels(const std::string& baseURL, const std::string& apiKey);

/// What an Anthropic Messages turn failed with.
struct MessagesError {
  enum class Kind { unreachable, http, stream };
  Kind kind = Kind::unreachable;
  long status = 0;
  std::string message;  ///< the service's own message, when it gave one
};
/// POST /v1/messages at Anthropic's `origin` with "stream": true, read as
/// Server-Sent Events.
std::expected<std::string, MessagesError> streamMessages(const std::string& origin, const std::string& apiKey,
                                                         const std::string& body,
                                                         const OnToken& onToken, const std::atomic<bool>* cancel = nullptr);

/// Hands the visible text over at most 15 times a second; `finish` once.
/// Text held back because it came too soon goes over at the next piece or
/// at the next `flush` that is due, so a stream that pauses shows what it
/// has within about a second.
class TokenThrottle {
 public:
  TokenThrottle(const OnToken& onToken, std::function<std::string(std::string_view)> visible)
      : onToken_(onToken), visible_(std::move(visible)) {}
  void append(std::string_view piece);
  void flush();
  void finish();
  const std::string& text() const { return text_; }

 private:
  void handOver(std::chrono::steady_clock::time_point now);
  const OnToken& onToken_;
  std::function<std::string(std::string_view)> visible_;
  std::string text_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  bool held_ = false;
};

/// Splits a byte stream into lines ("\n", a "\r" before it dropped).
class LineSplitter {
 public:
  template <typename F>
  void feed(std::string_view piece, F&& onLine) {
    buffer_.append(piece);
    std::size_t start = 0;
    while (true) {
      const std::size_t end = buffer_.find('\n', start);
      if (end == std::string::npos) break;
      std::string_view line(buffer_.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      onLine(line);
      start = end + 1;
    }
    buffer_.erase(0, start);
  }
  template <typename F>
  void end(F&& onLine) {
    if (!buffer_.empty()) onLine(std::string_view(buffer_));
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

}  // namespace pemma::ChatNetwork
