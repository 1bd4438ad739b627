#pragma once
// The scheme and host of a web address, read by libcurl, which sends every
// request Pemma makes: a check of where a request goes agrees with where it
// goes.

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

struct WebAddress {
  std::string scheme;  ///< lower case: "https"
  std::string host;    ///< lower case, an IPv6 address without its brackets
};

/// The parts of an absolute URL ("https://user@Example.com:8443/x"); none when
/// libcurl refuses it or it names no host.
std::optional<WebAddress> webAddress(std::string_view url);

}  // namespace pemma
