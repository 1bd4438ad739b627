#include <tarnwick_core/share/seal.hpp>

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::share::seal {

namespace {

using platform::lang::tr;
constexpr std::string_view MAGIC = "TWKSEAL1";
constexpr std::uint32_t LAST_COUNTER = 0xffffffffu;

SealError io_error(std::error_code ec) { return SealError{.kind = SealErrorKind::Io, .io = ec}; }
SealError too_long() {
  return SealError{.kind = SealErrorKind::Io, .io = std::make_error_code(std::errc::invalid_argument),
                   .detail = "input too long to seal"};
}

void nonce_for(unsigned char nonce[24], const unsigned char prefix[19], std::uint32_t counter, bool last) {
  std::memcpy(nonce, prefix, 19);
  nonce[19] = static_cast<unsigned char>(counter >> 24);
  nonce[20] = static_cast<unsigned char>(counter >> 16);
  nonce[21] = static_cast<unsigned char>(counter >> 8);
  nonce[22] = static_cast<unsigned char>(counter);
  nonce[23] = last ? 1 : 0;
}

// The key as the cipher reads it, wiped when sealing or opening ends.
struct KeyCopy {
  unsigned char bytes[32];
  explicit KeyCopy(const link::ShareKey& key) { std::memcpy(bytes, key.bytes.data(), 32); }
  ~KeyCopy() { sodium_memzero(bytes, sizeof bytes); }
};

// Encrypts the piece in `buf` in place (the tag appended) and writes it.
std::expected<std::uint64_t, SealError> seal_chunk(int out, std::string& buf, const unsigned char prefix[19],
                                                   std::uint32_t counter, bool last, const KeyCopy& key) {
  if (!last && counter == LAST_COUNTER) return std::unexpected(too_long());
  unsigned char nonce[24];
  nonce_for(nonce, prefix, counter, last);
  const std::size_t plain = buf.size();
  buf.resize(plain + TAG);
  unsigned long long written = 0;
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(p, &written, p, plain, nullptr, 0, nullptr, nonce, key.bytes) != 0)
    return std::unexpected(too_long());
  if (auto w = platform::files::write_all(out, buf); !w) return std::unexpected(io_error(w.error()));
  return std::uint64_t(written);
}

// Decrypts the chunk in `buf` in place and writes its plaintext.
std::expected<std::uint64_t, SealError> open_chunk(int out, std::string& buf, const unsigned char prefix[19],
                                                   std::uint32_t counter, bool last, const KeyCopy& key) {
  if (buf.size() < TAG || (!last && counter == LAST_COUNTER)) return std::unexpected(SealError{.kind = SealErrorKind::Damaged});
  unsigned char nonce[24];
  nonce_for(nonce, prefix, counter, last);
  unsigned long long plain = 0;
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(p, &plain, nullptr, p, buf.size(), nullptr, 0, nonce, key.bytes) != 0)
    return std::unexpected(SealError{.kind = SealErrorKind::Damaged});
  if (auto w = platform::files::write_all(out, std::string_view(buf.data(), plain)); !w)
    return std::unexpected(io_error(w.error()));
  return std::uint64_t(plain);
}

}  // namespace

std::string SealError::text() const {
  auto f = [](std::string_view en, std::string_view es) { return fmt::runtime(tr(en, es)); };
  switch (kind) {
    case SealErrorKind::Io:
      return fmt::format(f("could not read or write the sealed package: {}", "no se pudo leer o escribir el paquete sellado: {}"),
                         detail.empty() ? io.message() : detail);
    case SealErrorKind::Random:
      return fmt::format(f("could not get random bytes: {}", "no se pudieron obtener bytes aleatorios: {}"), detail);
    case SealErrorKind::NotSealed:
      return std::string(tr("the file is not a sealed Tarnwick package", "el archivo no es un paquete sellado de Tarnwick"));
    case SealErrorKind::Damaged:
      return std::string(tr("the sealed package is damaged, incomplete or uses another key",
                            "el paquete sellado está dañado, incompleto o usa otra clave"));
  }
  return {};
}

std::expected<void, std::error_code> read_up_to(int fd, std::string& buffer, std::size_t n) {
  buffer.resize(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buffer.data() + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      buffer.resize(got);
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (r == 0) break;
    got += std::size_t(r);
  }
  buffer.resize(got);
  return {};
}

std::uint64_t sealed_size(std::uint64_t size) {
  std::uint64_t chunks = (size + PIECE - 1) / PIECE;
  if (chunks == 0) chunks = 1;
  return HEADER + size + TAG * chunks;
}

std::expected<std::uint64_t, SealError> seal(int in, int out, const link::ShareKey& key_in) {
  unsigned char prefix[19];
  if (::getentropy(prefix, sizeof prefix) != 0)
    return std::unexpected(SealError{.kind = SealErrorKind::Random, .detail = std::strerror(errno)});
  std::string header(MAGIC);
  header.append(reinterpret_cast<const char*>(prefix), sizeof prefix);
  if (auto w = platform::files::write_all(out, header); !w) return std::unexpected(io_error(w.error()));
  const KeyCopy key(key_in);
  std::string current, next;
  current.reserve(CHUNK);
  next.reserve(CHUNK);
  std::uint64_t total = HEADER;
  std::uint32_t counter = 0;
  if (auto r = read_up_to(in, current, PIECE); !r) return std::unexpected(io_error(r.error()));
  while (current.size() == PIECE) {
    if (auto r = read_up_to(in, next, PIECE); !r) return std::unexpected(io_error(r.error()));
    if (next.empty()) break;
    auto w = seal_chunk(out, current, prefix, counter, false, key);
    if (!w) return std::unexpected(w.error());
    total += *w;
    ++counter;
    std::swap(current, next);
  }
  auto w = seal_chunk(out, current, prefix, counter, true, key);
  if (!w) return std::unexpected(w.error());
  return total + *w;
}

std::expected<std::uint64_t, SealError> open(int in, int out, const link::ShareKey& key_in) {
  std::string header;
  if (auto r = read_up_to(in, header, HEADER); !r) return std::unexpected(io_error(r.error()));
  if (header.size() < MAGIC.size()) return std::unexpected(SealError{.kind = SealErrorKind::Damaged});
  if (std::string_view(header).substr(0, MAGIC.size()) != MAGIC) return std::unexpected(SealError{.kind = SealErrorKind::NotSealed});
  if (header.size() < HEADER) return std::unexpected(SealError{.kind = SealErrorKind::Damaged});
  unsigned char prefix[19];
  std::memcpy(prefix, header.data() + MAGIC.size(), sizeof prefix);
  const KeyCopy key(key_in);
  std::string current, next;
  current.reserve(CHUNK);
  next.reserve(CHUNK);
  if (auto r = read_up_to(in, current, CHUNK); !r) return std::unexpected(io_error(r.error()));
  if (current.empty()) return std::unexpected(SealError{.kind = SealErrorKind::Damaged});
  std::uint64_t total = 0;
  std::uint32_t counter = 0;
  while (current.size() == CHUNK) {
    if (auto r = read_up_to(in, next, CHUNK); !r) return std::unexpected(io_error(r.error()));
    if (next.empty()) break;
    auto w = open_chunk(out, current, prefix, counter, false, key);
    if (!w) return std::unexpected(w.error());
    total += *w;
    ++counter;
    std::swap(current, next);
  }
  auto w = open_chunk(out, current, prefix, counter, true, key);
  if (!w) return std::unexpected(w.error());
  return total + *w;
}

}  // namespace tarnwick_core::share::seal
