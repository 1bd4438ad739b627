/*
 * Turns typed addresses, stream lines, answers and model lists of a chat service into values the
 * caller can use, without doing any transfer or keeping state. Fragments from parseSSEDelta are
 * meant to be joined by the caller: progressiveFilter takes the whole text so far, not one
 * fragment, and finalAnswer the finished text. Both share withoutClosedBlocks and differ only in
 * how they treat a block that is still open. Malformed JSON gives an empty result, not an
 * exception.
 */
#include "LocalChat.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include <platform/text.hpp>

namespace pemma::LocalChat {

namespace {

using platform::text::trim;

constexpr std::string_view OPEN_TAG = "<think>";
constexpr std::string_view CLOSE_TAG = "</think>";

// Every "<think>…</think>" removed, shortest match, across line breaks.
std::string withoutClosedBlocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find(OPEN_TAG, at);
    if (open == std::string_view::npos) break;
    // The search starts behind the opening tag and takes the first closing one, so a nested
    // opening tag is swallowed: "<think>a<think>b</think>c" leaves "c".
    const std::size_t close = text.find(CLOSE_TAG, open + OPEN_TAG.size());
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    at = close + CLOSE_TAG.size();
  }
  // Copies the rest, including an opening tag without its end; the callers decide what becomes of
  // it.
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string normaliseURL(std::string_view typed) {
  std::string_view text = trim(typed);
  while (text.ends_with('/')) text.remove_suffix(1);
  // The order counts: "host/v1/api" loses both endings, but "host/api/v1" only its "/v1".
  if (text.ends_with("/api")) text.remove_suffix(4);
  if (text.ends_with("/v1")) text.remove_suffix(3);
  return std::string(text);
}

std::pair<std::string, std::string> streamEndpoint(std::string_view baseURL, const std::optional<std::string>& apiKey) {
  // A keyed base is used as it stands, so it must already hold any version segment; only the
  // keyless form adds "/v1".
  if (apiKey && !apiKey->empty()) return {std::string(baseURL) + "/chat/completions", "Bearer " + *apiKey};
  return {std::string(baseURL) + "/v1/chat/completions", "Bearer " + std::string(PLACEHOLDER_TOKEN)};
}

std::optional<std::string> parseSSEDelta(std::string_view line) {
  if (!line.starts_with("data: ")) return std::nullopt;
  const std::string_view payload = line.substr(6);
  if (payload == "[DONE]") return std::nullopt;
  // With exceptions off, bad JSON yields a discarded value, which fails the object test below.
  const auto json = nlohmann::json::parse(payload, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto choices = json.find("choices");
  if (choices == json.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return std::nullopt;
  const auto& first = (*choices)[0];
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return std::nullopt;
  const auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

std::string progressiveFilter(std::string_view answer) {
  const std::string cleaned = withoutClosedBlocks(answer);
  std::string_view visible = trim(cleaned);
  // "Hi <think>hmm" shows "Hi"; the second trim takes the blank left before the tag.
  if (const std::size_t open = visible.find(OPEN_TAG); open != std::string_view::npos)
    visible = trim(visible.substr(0, open));
  return std::string(visible);
}

std::string finalAnswer(std::string_view answer) { return std::string(trim(withoutClosedBlocks(answer))); }

std::optional<std::vector<ModelRow>> localModels(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto data = json.find("data");
  if (data == json.end() || !data->is_array()) return std::nullopt;
  constexpr std::array<std::string_view, 5> NOT_CHAT{"embed", "bge-", "all-minilm", "clip", "rerank"};
  std::vector<ModelRow> rows;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) continue;
    const std::string text = id->get<std::string>();
    const std::string lower = platform::text::ascii_lower(text);
    // Matched on the lowercase copy, so "Nomic-Embed" is dropped too, while the row keeps the id's
    // own spelling. An empty result differs from none: the body was readable but listed no chat
    // model.
    if (std::any_of(NOT_CHAT.begin(), NOT_CHAT.end(), [&](std::string_view part) { return lower.find(part) != std::string::npos; }))
      continue;
    rows.push_back({text, text});
  }
  return rows;
}

}  // namespace pemma::LocalChat
