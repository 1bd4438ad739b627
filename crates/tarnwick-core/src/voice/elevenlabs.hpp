#pragma once
// The ElevenLabs API as Tarnwick uses it: the requests for the account's
// voices (paged), its models and the speech of one text as an MP3, checked
// before anything is sent; the answers' voices and models; and a failed
// answer turned into the text users see. The key travels only in the
// "xi-api-key" header and is replaced by "[redacted]" wherever an answer or
// an error would show it. Pure functions; the transfer is the caller's.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick_core::voice::elevenlabs {

/// The service's origin; TARNWICK_ELEVENLABS_URL names another (tests).
std::string endpoint();
/// Extra certificate authorities for the service (TARNWICK_ELEVENLABS_CA_FILE,
/// tests); empty: the system's.
std::string ca_file();

/// One request to send: method, address, headers (the key's among them),
/// body, and the file the answer goes to (speech) or none (a listing).
struct CurlRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::filesystem::path> output;
  std::chrono::seconds timeout{20};
  bool operator==(const CurlRequest&) const = default;
};

namespace request_error {
struct MissingKey { bool operator==(const MissingKey&) const = default; };
struct BadKey { bool operator==(const BadKey&) const = default; };
struct NoVoice { bool operator==(const NoVoice&) const = default; };
struct BadVoice { std::string id; bool operator==(const BadVoice&) const = default; };
struct NoModel { bool operator==(const NoModel&) const = default; };
struct MissingLimit { bool operator==(const MissingLimit&) const = default; };
struct NoText { bool operator==(const NoText&) const = default; };
struct TooLong { std::uint64_t count = 0; std::uint64_t limit = 0; bool operator==(const TooLong&) const = default; };
}  // namespace request_error

/// Why a request is refused before it is sent.
struct RequestError {
  std::variant<request_error::MissingKey, request_error::BadKey, request_error::NoVoice, request_error::BadVoice,
               request_error::NoModel, request_error::MissingLimit, request_error::NoText, request_error::TooLong>
      kind;
  /// The user text in the interface language.
  std::string text() const;
  bool operator==(const RequestError&) const = default;
};

/// The call a failure came from: it names the missing permission.
enum class ApiCall : std::uint8_t { Speech, Voices, Models, Other };

/// A failed answer: the text users see, the service's own words (key
/// redacted) and the HTTP status.
struct ApiFailure {
  std::string short_text;
  std::string detail;
  std::uint16_t status = 0;
  bool operator==(const ApiFailure&) const = default;
};

/// The key's header; the key is checked by the request builders.
std::pair<std::string, std::string> key_header(const std::string& key);

/// GET `url` with the key (20 s). MissingKey, BadKey.
std::expected<CurlRequest, RequestError> get_request(const std::string& key, const std::string& url);

/// One page of the voice listing, the token percent-encoded.
std::expected<CurlRequest, RequestError> voices_request(const std::string& key,
                                                        const std::optional<std::string>& page_token);

/// The speech of `text` into `output` (POST, 60 s), checked in this order:
/// key, voice, voice characters, model, limit, blank text, length.
std::expected<CurlRequest, RequestError> tts_request(const std::string& key, const std::optional<std::string>& voice_id,
                                                     const std::optional<std::string>& model_id,
                                                     std::optional<std::uint64_t> limit, const std::string& text,
                                                     const std::filesystem::path& output);

/// A failed answer's user text and detail, every occurrence of `key` redacted.
ApiFailure parse_error(std::uint16_t status, std::string_view body, const std::string& key, ApiCall call);

/// `text` with every occurrence of `secret` (when not empty) as "[redacted]".
std::string redact(std::string_view text, const std::string& secret);

/// One voice of the account.
struct Voice {
  std::string voice_id;
  std::optional<std::string> name;
  std::optional<std::string> category;
  std::map<std::string, std::string> labels;  ///< only the labels whose value is a string
  bool operator==(const Voice&) const = default;
};

/// One model that can speak, with its text limit per request.
struct Model {
  std::string model_id;
  std::optional<std::string> name;
  std::optional<std::uint64_t> text_limit;
  std::vector<std::string> languages;
  bool operator==(const Model&) const = default;
};

/// One page of the voice listing.
struct VoicesPage {
  std::vector<Voice> voices;
  std::optional<std::string> next_page_token;
  bool has_more = false;
  bool operator==(const VoicesPage&) const = default;
};

/// The page, or "The ElevenLabs voices answer is not valid: <reader's text>".
std::expected<VoicesPage, std::string> parse_voices(std::string_view body);
/// The models that can speak, in the answer's order, or the invalid-answer text.
std::expected<std::vector<Model>, std::string> parse_models(std::string_view body);

}  // namespace tarnwick_core::voice::elevenlabs
