/*
 * Turns a host description into ssh argument lists and starts nothing itself. ssh_args checks the
 * host and user, derives the control socket path from a hash of the connection's fields, and lays
 * out the options with the destination last. tty_args and exec_args extend that list with the
 * remote command quoted into one argument. Refusals come back as RemoteError values, whose text()
 * gives the message in the interface language.
 */
#include <tarnwick_core/host/remote.hpp>

#include <fmt/format.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <platform/lang.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::remote {

namespace {

using platform::lang::tr;

// b must be 1 to 63: a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Mixes the four words in place. The order matters, as later steps read words that earlier ones
// changed.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// One field of the hash input: its length (8 bytes, little-endian), then its bytes.
void put_field(std::string& out, std::string_view field) {
  // The length keeps neighbouring fields apart: "ab","c" and "a","bc" would otherwise give the
  // same bytes. A size of 300 is written as 2c 01 and six zero bytes.
  std::uint64_t n = field.size();
  for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  out += field;
}

}  // namespace

// The formats are picked at run time, so the compiler cannot check them: both translations need
// the same placeholders in the same order.
std::string RemoteError::text() const {
  switch (kind) {
    case RemoteErrorKind::BadField:
      return fmt::format(fmt::runtime(tr("invalid {} for ssh: {}", "{} no válido para ssh: {}")), field,
                         agent_text::debug_quoted(value));
    case RemoteErrorKind::ControlPathTooLong:
      return fmt::format(fmt::runtime(tr("the ssh control socket path is {} bytes (max {}): {}",
                                         "la ruta del socket de control de ssh mide {} bytes (máximo {}): {}")),
                         path.size(), max, path);
    case RemoteErrorKind::ControlDirHasWhitespace:
      return fmt::format(fmt::runtime(tr("the ssh control folder has whitespace: {}",
                                         "la carpeta de control de ssh tiene espacios: {}")),
                         agent_text::debug_quoted(value));
  }
  return {};
}

// Refuses an empty word, a leading '-' that could be read as an option, and any space or control
// character. next_code_point advances i, which is why the loop has no step of its own.
std::expected<void, RemoteError> check_word(std::string_view field, std::string_view word) {
  bool bad = word.empty() || word.front() == '-';
  for (size_t i = 0; !bad && i < word.size();) {
    char32_t cp = agent_text::next_code_point(word, i);
    bad = agent_text::is_space(cp) || agent_text::is_control(cp);
  }
  if (bad) return std::unexpected(RemoteError{RemoteErrorKind::BadField, std::string(field), std::string(word), {}, 0});
  return {};
}

// SipHash with one round per 8-byte block and three at the end. For 11 bytes, full is 8: one block
// is mixed, then a last word made of the 3 remaining bytes and the length.
std::uint64_t siphash13(std::string_view in) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                v3 = 0x7465646279746573ULL;
  const size_t full = in.size() / 8 * 8;
  // Going through unsigned char stops bytes from 0x80 up being sign-extended over the other bits
  // of the word.
  auto byte = [&](size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])); };
  for (size_t off = 0; off < full; off += 8) {
    std::uint64_t m = 0;
    for (int i = 0; i < 8; ++i) m |= byte(off + i) << (8 * i);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The length takes the top byte (modulo 256); the tail has at most 7 bytes, so it never reaches
  // those bits.
  std::uint64_t last = static_cast<std::uint64_t>(in.size()) << 56;
  for (size_t i = full; i < in.size(); ++i) last |= byte(i) << (8 * (i - full));
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// Equal host, user, port and identity file give the same name, so such connections can share one
// socket. The marker byte tells a missing identity file from an empty one. Zero padding fixes the
// name at 16 characters, so 0x2a becomes "000000000000002a".
std::string control_socket_name(const CloudHost& host) {
  std::string input;
  put_field(input, host.ssh_host);
  put_field(input, host.ssh_user);
  put_field(input, std::to_string(host.ssh_port));
  if (host.identity_file) {
    input += '\x01';
    put_field(input, *host.identity_file);
  } else {
    input += '\x00';
  }
  return fmt::format("{:016x}", siphash13(input));
}

std::expected<std::vector<std::string>, RemoteError> ssh_args(const CloudHost& host,
                                                              const std::filesystem::path& control_dir) {
  if (auto ok = check_word("ssh_host", host.ssh_host); !ok) return std::unexpected(ok.error());
  if (auto ok = check_word("ssh_user", host.ssh_user); !ok) return std::unexpected(ok.error());
  const std::string dir = platform::utf8::lossy(control_dir.string());
  // ssh reads UserKnownHostsFile as a list split at whitespace, so a folder name with a space
  // would break into several files.
  for (size_t i = 0; i < dir.size();)
    if (agent_text::is_space(agent_text::next_code_point(dir, i)))
      return std::unexpected(RemoteError{RemoteErrorKind::ControlDirHasWhitespace, {}, dir, {}, 0});
  const std::string socket = (control_dir / control_socket_name(host)).string();
  // Unix socket addresses hold only a short path. The size counts bytes, and a path of exactly the
  // maximum passes.
  if (socket.size() > MAX_CONTROL_PATH)
    return std::unexpected(RemoteError{RemoteErrorKind::ControlPathTooLong, {}, {}, socket, MAX_CONTROL_PATH});
  std::vector<std::string> args = {"-o", "BatchMode=yes",
                                   "-o", "ConnectTimeout=10",
                                   "-o", "StrictHostKeyChecking=accept-new",
                                   "-o", "ControlMaster=auto",
                                   "-o", "ControlPersist=10m",
                                   "-o", "ControlPath=" + socket,
                                   "-o", "UserKnownHostsFile=" + (control_dir / "known_hosts").string(),
                                   "-p", std::to_string(host.ssh_port)};
  if (host.identity_file) {
    // IdentitiesOnly keeps ssh from also offering other keys held by an agent.
    args.insert(args.end(), {"-i", *host.identity_file, "-o", "IdentitiesOnly=yes"});
  }
  // The destination must stay last: tty_args inserts before it, and both callers append the
  // command after it.
  args.push_back(host.ssh_user + "@" + host.ssh_host);
  return args;
}

// ssh hands the command to the remote shell as one string, so each word is quoted to survive that
// second parse.
std::string quote_command(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += platform::shell::quote(w);
  }
  return out;
}

std::expected<std::vector<std::string>, RemoteError> tty_args(const CloudHost& host,
                                                              const std::filesystem::path& control_dir,
                                                              const std::vector<std::string>& words) {
  auto args = ssh_args(host, control_dir);
  if (!args) return args;
  // ssh options belong before the destination, so the list ends "-t", "user@host", command.
  args->insert(args->end() - 1, "-t");
  args->push_back(quote_command(words));
  return args;
}

// Unlike tty_args it requests no terminal.
std::expected<std::vector<std::string>, RemoteError> exec_args(const CloudHost& host,
                                                               const std::filesystem::path& control_dir,
                                                               const std::vector<std::string>& words) {
  auto args = ssh_args(host, control_dir);
  if (!args) return args;
  args->push_back(quote_command(words));
  return args;
}

}  // namespace tarnwick_core::remote
