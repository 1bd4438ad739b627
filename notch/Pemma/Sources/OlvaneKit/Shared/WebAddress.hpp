#pragma once
// A web address read and written by libcurl, which sends every request Pemma
// makes: a check of where a request goes agrees with where it goes, and an
// address built from a base and a path is the one libcurl would build.

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

struct WebAddress {
  std::string scheme;       ///< lower case: "https"
  std::string host;         ///< lower case, an IPv6 address without its brackets
  std::optional<int> port;  ///< the port the address names, when it names one
  std::string path;         ///< as written (escapes kept), "/" at the least
  std::string query;        ///< as written, without its "?"; empty for none
};

/// The parts of an absolute URL ("https://user@Example.com:8443/x"); none when
/// libcurl refuses it, it names no host, or a browser would read its host
/// otherwise (a backslash in it, "https:///x").
std::optional<WebAddress> webAddress(std::string_view url);

/// `reference` (a redirect's Location) read against the absolute `base` the
/// way libcurl follows a redirect: an absolute address as it is, a relative
/// one on the base's origin. None when libcurl refuses either.
std::optional<std::string> resolvedWebAddress(std::string_view base, std::string_view reference);

/// The absolute `url` with its path and query replaced by `path` (from its
/// "/") and `query` (an empty one leaves none), both written byte for byte
/// (their escapes are the caller's), and its fragment dropped; none when
/// libcurl refuses the address.
std::optional<std::string> webAddressWith(std::string_view url, std::string_view path, std::string_view query);

}  // namespace pemma
