#pragma once
// Share links: "https://<share host>/s/<id>#<key>", where the id is the
// relay's 22-character name of the share and the key, 32 random bytes in
// base64url, travels only in the fragment. The share host is built in;
// TARNWICK_SHARE_HOST (host and port) replaces it for a local relay.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::share::link {

/// The built-in host of the share site and relay.
inline constexpr std::string_view DEFAULT_SHARE_HOST = "share.tarnwick.app";
/// The host links name and the relay is reached at.
std::string share_host();

enum class LinkErrorKind : std::uint8_t { Random, NotALink };
struct LinkError {
  LinkErrorKind kind = LinkErrorKind::NotALink;
  std::string detail;  ///< Random: the source's error text
  std::string text() const;
  bool operator==(const LinkError&) const = default;
};

struct ShareKey {
  std::array<unsigned char, 32> bytes{};
  /// 32 bytes from the system's secure random source.
  static std::expected<ShareKey, LinkError> generate();
  bool operator==(const ShareKey&) const = default;
};

struct ShareLink {
  std::string id;  ///< 22 base64url characters (16 bytes)
  ShareKey key;
  /// The link text.
  std::string format() const;
  /// The link in `text` (white space around it allowed), else NotALink.
  static std::expected<ShareLink, LinkError> parse(std::string_view text);
  bool operator==(const ShareLink&) const = default;
};

/// Unpadded URL-safe base64 of `bytes`.
std::string base64url(const unsigned char* bytes, std::size_t size);
/// The bytes of canonical unpadded URL-safe base64 text, or none.
std::optional<std::string> from_base64url(std::string_view text);

}  // namespace tarnwick_core::share::link
