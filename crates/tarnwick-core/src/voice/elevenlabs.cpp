/*
 * Builds the requests for the ElevenLabs speech service and turns its answers into voices, models
 * or a failure to display; sending is left to the caller. The request functions check the key and
 * their other input first and return a RequestError in place of a request. Successful bodies go to
 * parse_voices or parse_models, which read them into raw records and then copy what is usable into
 * the public types. Bodies of failed calls go to parse_error, which needs the key again to keep it
 * out of the shown text. No state is kept between calls, but the environment can replace the
 * endpoint.
 */
#include <tarnwick_core/voice/elevenlabs.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include <platform/environment.hpp>
#include <platform/url.hpp>
#include <platform/lang.hpp>
#include <tarnwick_core/json/json_record.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::voice::elevenlabs {

namespace raw {
// The raw types mirror the JSON of the answers. Optional members may be absent there, and the
// parse functions decide what absence means.
struct Language {
  std::optional<std::string> language_id;
};
// A model without model_id fails the whole list, since that field alone is required.
struct RawModel {
  std::string model_id;
  std::optional<std::string> name;
  std::optional<bool> can_do_text_to_speech;
  std::optional<std::uint64_t> maximum_text_length_per_request;
  std::optional<std::vector<Language>> languages;
};
struct RawVoice {
  std::string voice_id;
  std::optional<std::string> name;
  std::optional<std::string> category;
  std::optional<std::map<std::string, std::string>> labels;
};
// next_page_token is what voices_request takes to ask for the following page.
struct RawVoicesPage {
  std::vector<RawVoice> voices;
  std::optional<std::string> next_page_token;
  std::optional<bool> has_more;
};

// A labels object: its string members, the rest skipped; a name twice fails.
auto read_labels(json::Reader& r) -> std::map<std::string, std::string> {
  std::map<std::string, std::string> out;
  if (!r.begin_object("a map")) return out;
  // Holds the skipped keys too, so a name repeated with a value that is not a string still counts
  // as a duplicate.
  std::vector<std::string> seen;
  for (std::string key; r.next_key(key);) {
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      json::detail::fail_duplicate(r, key);
      return out;
    }
    seen.push_back(key);
    // The value has to be consumed either way, or the next call of next_key would start in the
    // middle of it.
    if (r.peek() == json::Kind::String) out[key] = r.read_string();
    else r.skip_value();
  }
  // Errors are not returned here but stay in the reader; parse_voices checks them once at the end.
  return out;
}
// Fills the writer's place in the field description of labels. It writes nothing, as these records
// are only read here.
void write_labels(json::Writer&, const std::map<std::string, std::string>&) {}
}  // namespace raw

}  // namespace tarnwick_core::voice::elevenlabs

namespace tarnwick_core::json {
namespace el = voice::elevenlabs::raw;
// The record descriptions specialize a template of the json namespace, so they stand there, and
// ahead of the parse functions that use them. The raw types have a named namespace so that they
// can be reached from here.
template <>
struct record<el::Language> {
  static constexpr std::string_view name = "RawLanguage";
  static constexpr auto fields = std::tuple{field{"language_id", member<&el::Language::language_id>, Need::Optional}};
};
template <>
struct record<el::RawModel> {
  static constexpr std::string_view name = "RawModel";
  static constexpr auto fields = std::tuple{
      field{"model_id", member<&el::RawModel::model_id>, Need::Required},
      field{"name", member<&el::RawModel::name>, Need::Optional},
      field{"can_do_text_to_speech", member<&el::RawModel::can_do_text_to_speech>, Need::Optional},
      field{"maximum_text_length_per_request", member<&el::RawModel::maximum_text_length_per_request>, Need::Optional},
      field{"languages", member<&el::RawModel::languages>, Need::Optional},
  };
};
// labels goes through read_labels, because its values may have mixed types and a plain map of
// strings could not hold them.
template <>
struct record<el::RawVoice> {
  static constexpr std::string_view name = "RawVoice";
  static constexpr auto fields = std::tuple{
      field{"voice_id", member<&el::RawVoice::voice_id>, Need::Required},
      field{"name", member<&el::RawVoice::name>, Need::Optional},
      field{"category", member<&el::RawVoice::category>, Need::Optional},
      field{"labels", member<&el::RawVoice::labels>, Need::Optional, via<el::read_labels, el::write_labels>},
  };
};
template <>
struct record<el::RawVoicesPage> {
  static constexpr std::string_view name = "RawVoicesPage";
  static constexpr auto fields = std::tuple{
      field{"voices", member<&el::RawVoicesPage::voices>, Need::Required},
      field{"next_page_token", member<&el::RawVoicesPage::next_page_token>, Need::Optional},
      field{"has_more", member<&el::RawVoicesPage::has_more>, Need::Optional},
  };
};
}  // namespace tarnwick_core::json

namespace tarnwick_core::voice::elevenlabs {

namespace {

using platform::lang::tr;
namespace re = request_error;

constexpr std::string_view DEFAULT_ENDPOINT = "https://api.elevenlabs.io";

// The format string is chosen at run time by language, which is why it needs fmt::runtime; both
// translations must keep the same two placeholders in the same order.
std::string invalid(std::string_view what, const std::string& reader_text) {
  return fmt::format(fmt::runtime(tr("The ElevenLabs {} answer is not valid: {}", "La respuesta de ElevenLabs para {} no es válida: {}")),
                     what, reader_text);
}

// Accepts visible ASCII, 33 to 126, without quote and backslash. Spaces, line breaks and non-ASCII
// bytes are refused, so a key pasted with a newline cannot break the header line it is put in.
std::optional<RequestError> check_key(const std::string& key) {
  if (key.empty()) return RequestError{re::MissingKey{}};
  for (unsigned char c : key)
    if (c < 33 || c > 126 || c == '\\' || c == '"') return RequestError{re::BadKey{}};
  return std::nullopt;
}

// Names the permission that the failed call needed. Other has none to name and falls through to
// the general sentence after the switch.
std::string permission_text(ApiCall call) {
  switch (call) {
    case ApiCall::Speech:
      return std::string(tr("The ElevenLabs API key is missing the Text to Speech permission.",
                            "A la API key de ElevenLabs le falta el permiso Text to Speech."));
    case ApiCall::Voices:
      return std::string(tr("The ElevenLabs API key is missing the Voices (read) permission.",
                            "A la API key de ElevenLabs le falta el permiso Voices (lectura)."));
    case ApiCall::Models:
      return std::string(tr("The ElevenLabs API key is missing the Models (read) permission.",
                            "A la API key de ElevenLabs le falta el permiso Models (lectura)."));
    case ApiCall::Other: break;
  }
  return std::string(tr("The ElevenLabs API key has no permission for this call.",
                        "La clave de la API de ElevenLabs no tiene permiso para esta llamada."));
}

// The first 300 characters of `s`.
std::string first_chars(std::string_view s, std::size_t n) {
  // i counts bytes and count counts code points, so the cut falls between characters: for "ñandú"
  // and n = 2, i ends at 3, after the two bytes of "ñ" and the one of "a". Shorter text comes back
  // whole.
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    agent_text::next_code_point(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

}  // namespace

// Read anew for each request. The request functions append a path that begins with a slash, so an
// override is expected without one at its end.
std::string endpoint() {
  if (auto e = platform::environment::non_empty("TARNWICK_ELEVENLABS_URL")) return *e;
  return std::string(DEFAULT_ENDPOINT);
}

// An empty result means that no file was set.
std::string ca_file() {
  if (auto e = platform::environment::non_empty("TARNWICK_ELEVENLABS_CA_FILE")) return *e;
  return {};
}

std::string RequestError::text() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        // The chain is resolved at compile time for each kind of error. The last branch takes the
        // kind not named above it, TooLong, and uses its count and limit; a new kind without these
        // members does not compile until it gets its own branch.
        if constexpr (std::is_same_v<K, re::MissingKey>)
          return std::string(tr("There is no ElevenLabs API key. Add one in Settings → Voice.",
                                "No hay clave de la API de ElevenLabs. Agrégala en Ajustes → Voz."));
        else if constexpr (std::is_same_v<K, re::BadKey>)
          return std::string(tr("The ElevenLabs API key has characters that are not allowed.",
                                "La clave de la API de ElevenLabs tiene caracteres no permitidos."));
        else if constexpr (std::is_same_v<K, re::NoVoice>)
          return std::string(tr("Pick a voice in Settings → Voice.", "Elige una voz en Ajustes → Voz."));
        else if constexpr (std::is_same_v<K, re::BadVoice>)
          return fmt::format(fmt::runtime(tr("The voice id {} is not valid.", "El id de voz {} no es válido.")),
                             agent_text::debug_quoted(k.id));
        else if constexpr (std::is_same_v<K, re::NoModel>)
          return std::string(tr("Pick a model in Settings → Voice.", "Elige un modelo en Ajustes → Voz."));
        else if constexpr (std::is_same_v<K, re::MissingLimit>)
          return std::string(tr("The text limit of the model is not known. Reload the models in Settings → Voice.",
                                "No se conoce el límite de texto del modelo. Recarga los modelos en Ajustes → Voz."));
        else if constexpr (std::is_same_v<K, re::NoText>)
          return std::string(tr("There is no text to read.", "No hay texto para leer."));
        else
          return fmt::format(fmt::runtime(tr("The reply has {} characters. The model reads at most {}.",
                                             "La respuesta tiene {} caracteres. El modelo lee como máximo {}.")),
                             k.count, k.limit);
      },
      kind);
}

std::pair<std::string, std::string> key_header(const std::string& key) { return {"xi-api-key", key}; }

// The URL is used as given, so its variable parts must already be encoded, as voices_request does.
std::expected<CurlRequest, RequestError> get_request(const std::string& key, const std::string& url) {
  if (auto bad = check_key(key)) return std::unexpected(*bad);
  return CurlRequest{.method = "GET", .url = url, .headers = {key_header(key)}};
}

std::expected<CurlRequest, RequestError> voices_request(const std::string& key,
                                                        const std::optional<std::string>& token) {
  std::string url = endpoint() + "/v2/voices?page_size=100";
  // The token comes from the service and may hold characters such as "&" or "=", which would
  // otherwise split the query. Without a token the first page is asked for.
  if (token) url += "&next_page_token=" + platform::url::percent_encode(*token);
  return get_request(key, url);
}

// The checks run in a fixed order, key, voice, model, limit, text and length, and the first that
// fails is the one reported. No request exists until all have passed.
std::expected<CurlRequest, RequestError> tts_request(const std::string& key, const std::optional<std::string>& voice_id,
                                                     const std::optional<std::string>& model_id,
                                                     std::optional<std::uint64_t> limit, const std::string& text,
                                                     const std::filesystem::path& output) {
  if (auto bad = check_key(key)) return std::unexpected(*bad);
  const std::string_view voice = voice_id ? agent_text::trim(*voice_id) : std::string_view();
  if (voice.empty()) return std::unexpected(RequestError{re::NoVoice{}});
  // The id becomes a part of the URL path without encoding, so a slash, a question mark or a space
  // in it would change the address. Letters, digits, "-" and "_" need no encoding.
  for (char c : voice) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::unexpected(RequestError{re::BadVoice{std::string(voice)}});
  }
  const std::string_view model = model_id ? agent_text::trim(*model_id) : std::string_view();
  if (model.empty()) return std::unexpected(RequestError{re::NoModel{}});
  // An unknown limit is an error, not "no limit", because the length could not be checked before
  // sending.
  if (!limit) return std::unexpected(RequestError{re::MissingLimit{}});
  // Trimming serves this test alone; the text is counted and sent with its outer white space.
  if (agent_text::trim(text).empty()) return std::unexpected(RequestError{re::NoText{}});
  // Counts characters, not bytes: "sí" is 2, though it takes 3 bytes in UTF-8. A text exactly at
  // the limit passes; with a limit of 5000, 5001 characters give TooLong{5001, 5000}.
  const std::uint64_t count = agent_text::code_points(text);
  if (count > *limit) return std::unexpected(RequestError{re::TooLong{count, *limit}});
  // Doubled braces are literal ones for fmt, and json_quote supplies the quotes, so "Hi" and model
  // "m1" give {"text":"Hi","model_id":"m1"}.
  const std::string body =
      fmt::format("{{\"text\":{},\"model_id\":{}}}", agent_text::json_quote(text), agent_text::json_quote(model));
  return CurlRequest{.method = "POST",
                     .url = endpoint() + "/v1/text-to-speech/" + std::string(voice) + "?output_format=mp3_44100_128",
                     .headers = {key_header(key), {"Content-Type", "application/json"}},
                     .body = body,
                     .output = output,
                     .timeout = std::chrono::seconds(60)};
}

std::string redact(std::string_view text, const std::string& secret) {
  std::string out(text);
  // An empty secret is found at every position, and the loop would keep inserting the marker.
  if (secret.empty()) return out;
  // The 10 is the length of "[redacted]", and the two must change together. Searching on after the
  // marker keeps a secret such as "red", which the marker itself contains, from being replaced
  // again without end. With secret "abc", "key=abc, abc" is replaced at 4 and searched again from
  // 14.
  for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 10))
    out.replace(at, secret.size(), "[redacted]");
  return out;
}

// Shape: redact, read the body's "detail" (text, list of messages or
// object with code and status), redact again, then the first rule of the
// classification that fits.
ApiFailure parse_error(std::uint16_t status, std::string_view body_in, const std::string& key, ApiCall call) {
  const std::string body = redact(body_in, key);
  std::string detail;
  std::string code, word;
  bool read = false;
  // With exceptions turned off, a body that is not JSON, such as an HTML error page, gives a
  // discarded value and ends in the plain text fallback below.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_discarded() && doc.is_object() && doc.contains("detail")) {
    const auto& d = doc["detail"];
    if (d.is_string()) {
      detail = d.get<std::string>();
      read = true;
    } else if (d.is_array()) {
      // Items without a text "msg" are left out. If none has one, the detail is empty, and the raw
      // body is not shown in its place because read is set.
      std::vector<std::string> messages;
      for (const auto& item : d)
        if (item.is_object() && item.contains("msg") && item["msg"].is_string()) messages.push_back(item["msg"].get<std::string>());
      detail = fmt::format("{}", fmt::join(messages, "; "));
      read = true;
    } else if (d.is_object()) {
      // A missing member or one of another type becomes empty text, so get cannot throw on an
      // unexpected shape.
      auto text_of = [&](const char* name) {
        return d.contains(name) && d[name].is_string() ? d[name].get<std::string>() : std::string();
      };
      code = text_of("code");
      word = text_of("status");
      detail = text_of("message");
      read = true;
    }
  }
  // No usable "detail" was found, so the start of the body itself serves as the detail, cut to
  // keep a long page short.
  if (!read) detail = first_chars(agent_text::trim(body), 300);
  detail = redact(detail, key);
  // The service's error name may be in either field, so both are compared.
  auto is = [&](std::string_view name) { return code == name || word == name; };
  std::string text;
  // The order matters, because named errors can share a status with a more general rule. A 401
  // with "quota_exceeded" reports missing credits and a 401 with "missing_permissions" the
  // permission; a 401 with no name matched earlier is reported as an invalid key.
  if (is("quota_exceeded") || is("insufficient_credits") || status == 402)
    text = tr("Your ElevenLabs account has no credits left.", "Tu cuenta de ElevenLabs no tiene créditos.");
  else if (word == "missing_permissions" || is("insufficient_permissions") || status == 403)
    text = permission_text(call);
  else if (is("invalid_api_key") || status == 401)
    text = tr("The ElevenLabs API key is not valid.", "La clave de la API de ElevenLabs no es válida.");
  else if (is("rate_limit_exceeded") || is("concurrent_limit_exceeded") || status == 429)
    text = tr("ElevenLabs is limiting requests. Try again later.",
              "ElevenLabs está limitando las solicitudes. Inténtalo más tarde.");
  else if (status == 400 || status == 422)
    text = tr("ElevenLabs rejected the request.", "ElevenLabs rechazó la solicitud.");
  else if (status == 404)
    text = tr("ElevenLabs did not find the voice or the model.", "ElevenLabs no encontró la voz o el modelo.");
  else if (status >= 500 && status <= 599)
    text = tr("ElevenLabs had a server error.", "ElevenLabs tuvo un error del servidor.");
  else
    text = fmt::format(fmt::runtime(tr("ElevenLabs answered with HTTP {}.", "ElevenLabs respondió con HTTP {}.")), status);
  // The sentence for the user and the service's own detail stay separate, and the status is kept
  // for the caller.
  return ApiFailure{std::move(text), std::move(detail), status};
}

std::expected<VoicesPage, std::string> parse_voices(std::string_view body) {
  json::Reader r(body);
  auto page = json::read_record<raw::RawVoicesPage>(r);
  r.finish();
  // One check after finish covers errors from the record, its labels and the end of the input; the
  // page must not be used before it.
  if (!r.ok()) return std::unexpected(invalid("voices", r.error().text()));
  // A missing has_more counts as the last page.
  VoicesPage out{.next_page_token = page.next_page_token, .has_more = page.has_more.value_or(false)};
  for (auto& v : page.voices)
    out.voices.push_back(Voice{std::move(v.voice_id), std::move(v.name), std::move(v.category), v.labels.value_or(std::map<std::string, std::string>{})});
  return out;
}

std::expected<std::vector<Model>, std::string> parse_models(std::string_view body) {
  json::Reader r(body);
  // The body is a bare list here, unlike the voices, which come inside a page object.
  auto models = json::read_list(r, [](json::Reader& rr) { return json::read_record<raw::RawModel>(rr); });
  r.finish();
  if (!r.ok()) return std::unexpected(invalid("models", r.error().text()));
  std::vector<Model> out;
  for (auto& m : models) {
    // Comparing the optional with true skips a model that says false and also one that says
    // nothing.
    if (m.can_do_text_to_speech != true) continue;
    // The limit stays optional: a model without one is still listed, but tts_request refuses to
    // build a request without a limit.
    Model model{std::move(m.model_id), std::move(m.name), m.maximum_text_length_per_request, {}};
    // An absent list is treated as empty, and entries without an id are skipped, so neither costs
    // the model its place.
    for (auto& l : m.languages.value_or(std::vector<raw::Language>{}))
      if (l.language_id) model.languages.push_back(*l.language_id);
    out.push_back(std::move(model));
  }
  return out;
}

}  // namespace tarnwick_core::voice::elevenlabs
