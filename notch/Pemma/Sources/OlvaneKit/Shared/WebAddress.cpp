#include "WebAddress.hpp"

#include <memory>

#include <curl/curl.h>

#include <platform/text.hpp>

namespace pemma {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Sets `url` on `u` (against what `u` holds already, for a relative one).
bool set(CURLU* u, std::string_view url) {
  // libcurl reads a C string: a NUL inside would cut the address short.
  if (url.find('\0') != std::string_view::npos) return false;
  return curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

// `url` read by libcurl, when it is absolute and names a host. Refused too
// where a browser would read another host than libcurl: a backslash (a
// browser's "/"; libcurl's part of the user name) and an authority left
// empty ("https:///x", whose host libcurl takes from the path).
Url parsed(std::string_view url) {
  if (url.find('\\') != std::string_view::npos) return nullptr;
  if (const auto slashes = url.find("://"); slashes != std::string_view::npos && url.substr(slashes + 3).starts_with('/'))
    return nullptr;
  Url u(curl_url());
  if (!u || !set(u.get(), url)) return nullptr;
  const auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return nullptr;
  return u;
}

}  // namespace

std::optional<WebAddress> webAddress(std::string_view url) {
  const Url u = parsed(url);
  if (!u) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  WebAddress out{platform::text::ascii_lower(*scheme), platform::text::ascii_lower(*host), std::nullopt,
                 part(u.get(), CURLUPART_PATH).value_or("/"), part(u.get(), CURLUPART_QUERY).value_or("")};
  if (const auto port = part(u.get(), CURLUPART_PORT)) out.port = std::stoi(*port);  // libcurl keeps 0-65535 only
  return out;
}

std::optional<std::string> resolvedWebAddress(std::string_view base, std::string_view reference) {
  const Url u = parsed(base);
  if (!u || reference.find('\\') != std::string_view::npos || !set(u.get(), reference)) return std::nullopt;
  const auto host = part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  return part(u.get(), CURLUPART_URL);
}

std::optional<std::string> webAddressWith(std::string_view url, std::string_view path, std::string_view query) {
  const Url u = parsed(url);
  if (!u || !path.starts_with('/') || path.find('\0') != std::string_view::npos || query.find('\0') != std::string_view::npos)
    return std::nullopt;
  // The origin as libcurl writes it; the path and query as given (libcurl
  // would write their escapes in lower case).
  if (curl_url_set(u.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
    return std::nullopt;
  auto out = part(u.get(), CURLUPART_URL);
  if (!out || !out->ends_with('/')) return std::nullopt;
  out->pop_back();
  *out += path;
  if (!query.empty()) *out += "?" + std::string(query);
  return out;
}

}  // namespace pemma
