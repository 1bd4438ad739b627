/*
 * Turns a share link's id and 32-byte key into text and back. format and parse both build the
 * front of the link from share_host, so they agree only while that host stays the same. parse
 * checks the text from left to right and returns a link only when the id decodes to 16 bytes and
 * the key to 32.
 */
#include <tarnwick_core/share/link.hpp>

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include <platform/base64.hpp>
#include <platform/environment.hpp>
#include <platform/lang.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::share::link {

using platform::lang::tr;

std::string share_host() {
  if (auto env = platform::environment::non_empty("TARNWICK_SHARE_HOST")) return *env;
  return std::string(DEFAULT_SHARE_HOST);
}

std::string LinkError::text() const {
  if (kind == LinkErrorKind::Random)
    return fmt::format(fmt::runtime(tr("could not generate a link key: {}", "no se pudo generar la clave del enlace: {}")), detail);
  return std::string(tr("this is not a Tarnwick share link", "esto no es un enlace para compartir de Tarnwick"));
}

std::expected<ShareKey, LinkError> ShareKey::generate() {
  ShareKey key;
  // getentropy fills the whole buffer or fails, and accepts at most 256 bytes a call, so 32 need
  // no loop.
  if (::getentropy(key.bytes.data(), key.bytes.size()) != 0)
    return std::unexpected(LinkError{LinkErrorKind::Random, std::strerror(errno)});
  return key;
}

std::string base64url(const unsigned char* bytes, std::size_t size) {
  return platform::base64::encode(std::string_view(reinterpret_cast<const char*>(bytes), size),
                                  platform::base64::Alphabet::UrlNoPadding);
}

std::optional<std::string> from_base64url(std::string_view text) {
  return platform::base64::decode(text, platform::base64::Alphabet::UrlNoPadding);
}

std::string ShareLink::format() const {
  return "https://" + share_host() + "/s/" + id + "#" + base64url(key.bytes.data(), key.bytes.size());
}

std::expected<ShareLink, LinkError> ShareLink::parse(std::string_view text) {
  const auto refuse = std::unexpected(LinkError{});
  std::string_view t = agent_text::trim(text);
  // A link that names another host, or has no https, is refused here.
  const std::string prefix = "https://" + share_host() + "/s/";
  if (!t.starts_with(prefix)) return refuse;
  t.remove_prefix(prefix.size());
  const std::size_t hash = t.find('#');
  // A missing '#' gives npos, which also differs from 22. Sixteen bytes are 128 bits, and 22
  // characters of 6 bits hold 132.
  if (hash != 22) return refuse;
  const std::string_view id = t.substr(0, 22);
  auto id_bytes = from_base64url(id);
  if (!id_bytes || id_bytes->size() != 16) return refuse;
  // Skips the 22 id characters and the '#'. The key's 256 bits need 43 characters.
  const std::string_view key_text = t.substr(23);
  if (key_text.size() != 43) return refuse;
  auto key_bytes = from_base64url(key_text);
  if (!key_bytes || key_bytes->size() != 32) return refuse;
  ShareLink link{.id = std::string(id), .key = {}};
  std::memcpy(link.key.bytes.data(), key_bytes->data(), 32);
  return link;
}

}  // namespace tarnwick_core::share::link
