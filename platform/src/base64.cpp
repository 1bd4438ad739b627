#include "base64.hpp"

#include <cctype>
#include <cstring>

#include <openssl/evp.h>
#include <sodium.h>

namespace platform::base64 {

namespace {

int variant(Alphabet a) {
  return a == Alphabet::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

// Decodes with libsodium; `end` is where it stopped (null: the whole text).
std::optional<std::string> decode_with(std::string_view text, int v, const char** end) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, end, v) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet) {
  if (alphabet == Alphabet::Standard) {
    // OpenSSL's block encoder, a plain table walk: several times faster than
    // libsodium's constant-time one, which a screenshot of many megabytes
    // does not need.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // and its closing NUL
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(n));
    return out;
  }
  std::string out(sodium_base64_encoded_len(bytes.size(), variant(alphabet)), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant(alphabet));
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> decode(std::string_view text, Alphabet alphabet) {
  const char* end = nullptr;
  auto out = decode_with(text, variant(alphabet), &end);
  if (!out || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::string decode_prefix(std::string_view text) {
  // The run of the alphabet's characters; the padding after it adds nothing.
  std::size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '+' || text[n] == '/')) ++n;
  std::string_view run = text.substr(0, n);
  // A last group of one character holds no whole byte.
  if (run.size() % 4 == 1) run.remove_suffix(1);
  const char* end = nullptr;
  auto out = decode_with(run, sodium_base64_VARIANT_ORIGINAL_NO_PADDING, &end);
  if (!out) {
    // Stray bits in the last group: the bytes before it.
    run.remove_suffix(run.size() % 4);
    out = decode_with(run, sodium_base64_VARIANT_ORIGINAL_NO_PADDING, &end);
  }
  return out.value_or(std::string());
}

}  // namespace platform::base64
