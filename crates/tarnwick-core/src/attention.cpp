/*
 * Turns a tool call described by a hook's JSON input into a fixed-length fingerprint, and reads
 * back a stored line of a fingerprint and a repeat count. The fingerprint is the SHA-256 of the
 * tool name and its arguments, computed by the private routines here. Parsing the stored line is
 * independent of the hashing and does not check that its first word looks like a hash. No mutable
 * state is shared between calls.
 */
#include <tarnwick_core/attention.hpp>

#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tarnwick_core::attention {

namespace {

// FIPS 180-4 SHA-256. Kept here rather than taken from a crypto library so the
// short-lived hook process loads no extra shared object.
constexpr std::array<uint32_t, 64> K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Valid for n from 1 to 31, since a shift by 32 is undefined; the callers use 2 to 25.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads exactly 64 bytes and updates h in place. Each block builds on the result of the one
// before, so blocks must be passed in order.
void compress(std::array<uint32_t, 8>& h, const unsigned char* block) {
  uint32_t w[64];
  // Bytes are joined most significant first: 61 62 63 80 gives 0x61626380. The casts keep the
  // shift by 24 out of signed int.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
           uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten.
    hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  // Whole blocks are hashed straight from the input: 130 bytes give full = 128 and leave 2 for the
  // tail.
  size_t full = n / 64 * 64;
  for (size_t i = 0; i < full; i += 64) compress(h, p + i);
  unsigned char tail[128] = {};
  size_t rest = n - full;
  std::memcpy(tail, p + full, rest);
  tail[rest] = 0x80;
  // Padding needs 9 bytes, the 0x80 marker and an 8-byte length. A rest of 55 just fits one block
  // (64); 56 needs a second.
  size_t tail_len = rest + 9 <= 64 ? 64 : 128;
  uint64_t bits = uint64_t(n) * 8;
  // The length is stored in bits, big-endian, at the very end: 3 input bytes put 24 in the last
  // byte.
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < tail_len; i += 64) compress(h, tail + i);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(64, '0');
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = HEX[(h[i] >> (28 - 4 * j)) & 0xF];
  return out;
}

// Only invalid JSON or a missing or non-string tool_name fails; absent arguments do not.
std::expected<std::string, std::string> call_hash(std::string_view hook_input) {
  nlohmann::json input;
  try {
    input = nlohmann::json::parse(hook_input);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("the hook input is not valid JSON: ") + e.what());
  }
  if (!input.is_object()) return std::unexpected(std::string("the hook input has no tool_name"));
  auto name = input.find("tool_name");
  if (name == input.end() || !name->is_string())
    return std::unexpected(std::string("the hook input has no tool_name"));
  auto tool_input = input.find("tool_input");
  std::string data = name->get<std::string>();
  // The zero byte separates name from arguments. dump escapes control characters, so the last zero
  // byte is always this boundary.
  data += '\0';
  // Absent arguments hash the same as an explicit null. Parsing and dumping again drops white
  // space and sorts object keys, so calls differing only in those hash alike.
  data += tool_input == input.end() ? std::string("null")
                                    : tool_input->dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
  return sha256_hex(data);
}

// For example, "ab12 3" with a trailing newline gives "ab12" and 3. A line with no space, or one
// that starts with a space, gives nothing.
std::optional<Calls> parse_calls(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && std::strchr(" \t\n\r\f\v", text[end - 1]) != nullptr) --end;
  text = text.substr(0, end);
  size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string_view number = text.substr(space + 1);
  // from_chars does not accept a plus sign, so one is removed first; "++3" still fails.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  uint32_t count = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
  // Rejects a number too large for 32 bits, such as 4294967296, and anything after the digits, as
  // in "3 4".
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return Calls{std::string(text.substr(0, space)), count};
}

}  // namespace tarnwick_core::attention
