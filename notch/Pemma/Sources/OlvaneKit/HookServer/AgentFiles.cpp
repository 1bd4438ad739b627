/*
 * Reads agents' settings files whole and replaces an existing one only after its old bytes have
 * been copied to a backup beside its path. ClaudeSettingsFile::read returns the parsed object with
 * the exact bytes, and the caller hands those bytes back to ClaudeSettingsFile::write, which
 * rereads the file and stops if they differ. The other path splits this work: checkFingerprint
 * compares hashes, while writeJsonFile backs up and replaces without comparing, so the check has
 * to come first. No state is held between calls; the file on disk is the only thing they share.
 */
#include "AgentFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <platform/files.hpp>
#include <platform/sha256.hpp>

#include "AgentJson.hpp"
#include "SafeWrite.hpp"

namespace pemma {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool blank(std::string_view bytes) { return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// Uses lstat so that a dangling link counts as present. Reading it then fails and is reported,
// instead of the link passing for a missing file and the caller starting from an empty object.
bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/// The real file behind `path` (links resolved); the path itself when it
/// does not exist yet or cannot be resolved.
fs::path realFile(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? path : real;
}

/// Copies `bytes` to a new file `backup` (never over an existing one).
std::expected<void, std::string> writeBackup(const fs::path& backup, std::string_view bytes, mode_t mode) {
  // O_EXCL makes the create fail when the name is taken, even by a dangling link, so an earlier
  // backup keeps its content.
  int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  auto written = platform::files::write_all(fd, bytes);
  // The copy is synced before success is reported, because the caller goes on to replace the
  // original.
  int synced = ::fsync(fd);
  int closed = ::close(fd);
  // A failure in any of the three steps removes the partial file, so a backup that exists after
  // success is complete and the name is free again after a failure.
  if (!written || synced != 0 || closed != 0) {
    int error = !written ? written.error().value() : errno;
    ::unlink(backup.c_str());
    return std::unexpected(std::string(std::strerror(error)));
  }
  return {};
}

// Follows links, so the mode is the target's and not the link's. Only the nine permission bits are
// kept, and 0600 is the fallback when stat fails.
mode_t permissionsOf(const fs::path& real) {
  struct stat st {};
  return ::stat(real.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
}

bool arrayOfObjects(const json& value) {
  if (!value.is_array()) return false;
  for (const json& item : value)
    if (!item.is_object()) return false;
  return true;
}

}  // namespace

std::expected<std::string, std::error_code> readRegularFile(const fs::path& path, bool noFollow) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before the type check
  // below could refuse it.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  // The type is checked on the open descriptor, not on the path, so the file checked is the very
  // one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::error_code(EINVAL, std::generic_category()));
  }
  std::string out;
  auto read = platform::files::read_to_end(fd, out);
  ::close(fd);
  if (!read) return std::unexpected(read.error());
  return out;
}

std::string singleQuotedLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // One pass over the input keeps the two escapes apart: the backslash put before a quote is not
    // doubled again. The text a\b'c becomes 'a\\b\'c'.
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else out.push_back(c);
  }
  return out + "'";
}

std::string backupStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

namespace ClaudeSettingsFile {

std::string Failure::text() const {
  switch (kind) {
    case unreadable: return name + " cannot be read \u2014 tarnwick has not touched it.";
    case invalid: return name + " is not valid JSON \u2014 tarnwick has not touched it.";
    case changed: return name + " changed since the preview. Nothing was written \u2014 review it again.";
    case backupFailed: return "Could not back up " + name + ". Nothing was written.";
    case writeFailed: return "Could not write " + name + ". The original is untouched.";
    case unexpectedHooks: return name + ": \"hooks\" has an unexpected type \u2014 tarnwick has not touched it.";
  }
  return name;
}

std::expected<Contents, Failure> read(const fs::path& at) {
  const std::string name = at.filename().string();
  // The bytes stay unset here, while an existing empty file gives an empty string. write relies on
  // that difference to tell "no file" from "empty file".
  if (!present(at)) return Contents{};
  auto bytes = readRegularFile(at);
  if (!bytes) return std::unexpected(Failure{Failure::unreadable, name});
  // A blank file skips the parser, but its exact whitespace is kept so that the later comparison
  // in write still matches.
  if (blank(*bytes)) return Contents{json::object(), std::move(*bytes)};
  auto parsed = AgentJson::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::unexpected(Failure{Failure::invalid, name});
  return Contents{std::move(*parsed), std::move(*bytes)};
}

fs::path freeBackupPath(const fs::path& file) {
  const std::string base = file.filename().string() + ".bak-" + backupStamp();
  fs::path candidate = file.parent_path() / base;
  // Counting starts at 2, so the names tried are base, base-2, base-3. The result is free only at
  // this moment, which is why writeBackup still creates it exclusively.
  for (int n = 2; present(candidate); ++n) candidate = file.parent_path() / (base + "-" + std::to_string(n));
  return candidate;
}

std::expected<std::optional<fs::path>, Failure> write(std::string_view data, const fs::path& to,
                                                      const std::optional<std::string>& expecting) {
  const std::string name = to.filename().string();
  std::optional<std::string> current;
  if (present(to)) {
    auto bytes = readRegularFile(to);
    if (!bytes) return std::unexpected(Failure{Failure::unreadable, name});
    current = std::move(*bytes);
  }
  // Compares presence as well as content: a file that appeared, vanished or differs by one byte
  // since the read is refused before anything is written.
  if (current != expecting) return std::unexpected(Failure{Failure::changed, name});

  // The replacement goes to the resolved target, since replacing the path itself would turn a link
  // into a plain file. The backup is still named after and placed beside the path given.
  const fs::path real = realFile(to);
  std::optional<fs::path> backup;
  mode_t mode = 0600;
  if (current) {
    mode = permissionsOf(real);
    // A name can be taken between the look and the exclusive create: look again.
    for (int attempt = 0; attempt < 5 && !backup; ++attempt) {
      fs::path candidate = freeBackupPath(to);
      auto copied = writeBackup(candidate, *current, mode);
      // A failed copy cleans up after itself, so a candidate that exists after a failure was
      // created by someone else and the next round picks another name. If it does not exist, the
      // cause is different and retrying stops.
      if (copied) backup = candidate;
      else if (!present(candidate)) return std::unexpected(Failure{Failure::backupFailed, name});
    }
    if (!backup) return std::unexpected(Failure{Failure::backupFailed, name});
  } else {
    std::error_code ec;
    // The error code keeps this call from throwing. Its value is not examined, so the result
    // reported is that of the write below.
    fs::create_directories(real.parent_path(), ec);
  }
  if (!writeFileAtomically(real, data, mode)) return std::unexpected(Failure{Failure::writeFailed, name});
  return backup;
}

std::expected<json, Failure> hooks(const json& in, const std::string& name) {
  auto it = in.find("hooks");
  if (it == in.end()) return json::object();
  // A null or a list under "hooks" is refused too, because installing over it would discard what
  // the user had there.
  if (!it->is_object()) return std::unexpected(Failure{Failure::unexpectedHooks, name});
  return *it;
}

std::expected<json, Failure> hookGroups(const json& in, const std::string& event, const std::string& name) {
  auto it = in.find(event);
  if (it == in.end()) return json::array();
  // One element that is not an object refuses the whole event.
  if (!arrayOfObjects(*it)) return std::unexpected(Failure{Failure::unexpectedHooks, name});
  return *it;
}

}  // namespace ClaudeSettingsFile

std::expected<json, InstallError> strictReadJsonObject(const fs::path& at, const std::string& label) {
  if (!present(at)) return json::object();
  auto bytes = readRegularFile(at);
  if (!bytes) return std::unexpected(InstallError{"tarnwick", 2, label + " cannot be read \u2014 tarnwick has not touched it."});
  auto parsed = AgentJson::parse(*bytes);
  if (!parsed || !parsed->is_object())
    return std::unexpected(InstallError{"tarnwick", 2, label + " is not valid JSON \u2014 tarnwick has not touched it."});
  return std::move(*parsed);
}

std::expected<void, InstallError> writeJsonFile(std::string_view data, const fs::path& to) {
  const fs::path real = realFile(to);
  mode_t mode = 0600;
  if (present(to)) {
    // The bytes are needed for the copy, so a failed read is reported as a failed backup, code 3.
    auto bytes = readRegularFile(to);
    if (!bytes)
      return std::unexpected(InstallError{"tarnwick", 3, "Could not back up " + to.filename().string() + ": " +
                                                             bytes.error().message()});
    mode = permissionsOf(real);
    fs::path backup = ClaudeSettingsFile::freeBackupPath(to);
    // There is a single attempt here: if the name is taken in between, the call fails with the
    // file still unchanged.
    if (auto copied = writeBackup(backup, *bytes, mode); !copied)
      return std::unexpected(InstallError{"tarnwick", 3, "Could not back up " + to.filename().string() + ": " + copied.error()});
  }
  std::error_code ec;
  fs::create_directories(real.parent_path(), ec);
  if (ec) return std::unexpected(InstallError{"tarnwick", 4, "Could not create " + real.parent_path().string() + ": " + ec.message()});
  if (auto written = writeFileAtomically(real, data, mode); !written)
    return std::unexpected(InstallError{"tarnwick", 4, "Could not write " + to.filename().string() + ": " + written.error()});
  return {};
}

std::string contentFingerprint(const fs::path& file) {
  // A missing file hashes like an empty one. AgentHookInstaller::preview does the same, so a first
  // install passes the check while the file is still absent.
  auto bytes = readRegularFile(file);
  return platform::sha256::hex(bytes ? *bytes : std::string());
}

std::expected<void, InstallError> checkFingerprint(const fs::path& file, const std::string& expected,
                                                   const std::string& display) {
  if (contentFingerprint(file) == expected) return {};
  return std::unexpected(InstallError{"tarnwick", 1, display + " changed since preview. Refresh and try again."});
}

bool isRelayCommand(const json& command) {
  // The type test must come first, because get_ref throws on a value that is not a string.
  return command.is_string() && command.get_ref<const std::string&>().find(relayMarker) != std::string::npos;
}

json removeLkHookEntries(const json& groups) {
  json kept = json::array();
  if (!groups.is_array()) return kept;
  for (const json& group : groups) {
    if (!group.is_object()) {
      kept.push_back(group);
      continue;
    }
    auto command = group.find("command");
    if (command != group.end() && isRelayCommand(*command)) continue;
    auto entries = group.find("hooks");
    // A group whose "hooks" is absent or not a list of objects cannot be filtered, so it is kept
    // untouched.
    if (entries == group.end() || !arrayOfObjects(*entries)) {
      kept.push_back(group);
      continue;
    }
    json left = json::array();
    for (const json& entry : *entries) {
      auto c = entry.find("command");
      if (c == entry.end() || !isRelayCommand(*c)) left.push_back(entry);
    }
    if (left.empty()) continue;
    // Starting from a copy keeps the group's other keys. A group with matcher "*" and entries
    // [relay, mine] comes out with the same matcher and [mine].
    json changed = group;
    changed["hooks"] = std::move(left);
    kept.push_back(std::move(changed));
  }
  return kept;
}

std::string quotedRelayPath(const fs::path& relay) {
  std::string out = "\"";
  for (char c : relay.string()) {
    // The path /a b/$x becomes "/a b/\$x", which the shell reads back as the original single word.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace pemma
