/*
 * Turns incident records into JSON lines, keeps them in a file with one rotated older generation,
 * and builds a text report from the newest lines. A record passes from write_job through append
 * and to_line to the path of default_path; a failure there goes to the application log. report_job
 * reads back through report and newest_lines, which treat the lines as text and do not parse them.
 * append stores the detail as given, so a caller has to run sanitize first.
 */
#include <tarnwick_core/store/incidents.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::incidents {

namespace fs = std::filesystem;

namespace {

// Indexed by the enumerator's number, so the words must stand in the order of Kind; the two tables
// below follow Result and WheelAfter the same way.
constexpr std::string_view KIND_NAMES[] = {"wheel_update", "wheel_still_lost"};
constexpr std::string_view RESULT_NAMES[] = {"updated", "unchanged", "failed", "timed_out", "still_lost"};
constexpr std::string_view WHEEL_AFTER_NAMES[] = {"unknown", "still_lost"};
constexpr size_t DETAIL_BYTES = 4000;

// Appends from several jobs at once stay whole lines, and a rotation happens once.
std::mutex append_lock;

void put_string(std::string& out, std::string_view s) { json::append_quoted(out, s); }

IoError io_error(int err) { return IoError{std::strerror(err)}; }

std::string decode_lossy(std::string_view bytes) {
  // Invalid UTF-8 sequences become U+FFFD.
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = n > 0 && i + n <= bytes.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    if (ok) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      // Steps over one byte only, so a whole character right after a broken lead byte survives: C3
      // 41 becomes U+FFFD and "A".
      i += 1;
    }
  }
  return out;
}

}  // namespace

std::optional<fs::path> default_path() {
  fs::path log = applog::default_log_path();
  if (log.empty() || !log.has_parent_path()) return std::nullopt;
  return log.parent_path() / "incidents.jsonl";
}

std::string to_line(const Incident& r) {
  std::string out = "{\"at\":";
  put_string(out, r.at);
  out += ",\"kind\":";
  put_string(out, KIND_NAMES[size_t(r.kind)]);
  out += ",\"tarnwick_version\":";
  put_string(out, r.tarnwick_version);
  out += ",\"codex_before\":";
  if (r.codex_before) put_string(out, *r.codex_before);
  else out += "null";
  out += ",\"codex_after\":";
  if (r.codex_after) put_string(out, *r.codex_after);
  else out += "null";
  out += ",\"result\":";
  put_string(out, RESULT_NAMES[size_t(r.result)]);
  out += ",\"detail\":";
  put_string(out, r.detail);
  out += fmt::format(",\"sessions\":{},\"reloaded_auto\":{},\"reloaded_confirmed\":{},\"postponed\":{},\"reload_failed\":{}",
                     r.sessions, r.reloaded_auto, r.reloaded_confirmed, r.postponed, r.reload_failed);
  out += ",\"wheel_after\":";
  put_string(out, WHEEL_AFTER_NAMES[size_t(r.wheel_after)]);
  out += "}";
  return out;
}

std::expected<void, IoError> append(const fs::path& path, const Incident& incident) {
  // Held from the size check to the last write: otherwise two jobs could both see a full file, and
  // the second rename would replace the older generation with a nearly new file.
  std::lock_guard guard(append_lock);
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(IoError{ec.message()});
  }
  std::string line = to_line(incident) + "\n";
  auto size = fs::file_size(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(IoError{ec.message()});
  // Measured before the new line is added, so a file of exactly 262,144 bytes still takes one more
  // record, and one of 262,145 is moved aside. The rename replaces an earlier ".1".
  if (!ec && size > ROTATE_BYTES) {
    fs::path rotated = applog::rotated_path(path);
    fs::rename(path, rotated, ec);
    if (ec) return std::unexpected(IoError{ec.message()});
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error(errno));
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, as close may set errno itself.
      int err = errno;
      ::close(fd);
      return std::unexpected(io_error(err));
    }
    if (n == 0) {
      ::close(fd);
      return std::unexpected(IoError{"failed to write whole buffer"});
    }
    done += size_t(n);
  }
  ::close(fd);
  return {};
}

std::expected<std::vector<std::string>, IoError> newest_lines(const fs::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    // Only a file known to be missing counts as empty; one that exists but cannot be opened, or a
    // failed check, is an error.
    if (!fs::exists(path, ec) && !ec) return std::vector<std::string>{};
    return std::unexpected(io_error(errno ? errno : EIO));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(io_error(EIO));
  std::string text = decode_lossy(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed counts too, while a feed at the end adds no empty line:
    // "a\nb\n" gives two lines.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  std::vector<std::string> newest;
  for (size_t i = lines.size(); i > 0 && newest.size() < n; --i) newest.push_back(std::move(lines[i - 1]));
  return newest;
}

std::expected<std::string, IoError> report(const fs::path& path, size_t n) {
  auto lines = newest_lines(path, n);
  if (!lines) return std::unexpected(lines.error());
  if (lines->size() < n) {
    // The rotated file only fills the gap: with 20 asked for and 7 found, its 13 newest follow, so
    // the order stays newest first.
    auto older = newest_lines(applog::rotated_path(path), n - lines->size());
    if (!older) return std::unexpected(older.error());
    lines->insert(lines->end(), older->begin(), older->end());
  }
  if (lines->empty()) return std::string();
  std::string out(platform::lang::tr("Tarnwick incident report (newest first)",
                             "Informe de incidentes de Tarnwick (los más nuevos primero)"));
  out += "\n";
  for (size_t i = 0; i < lines->size(); ++i) {
    if (i) out += "\n";
    out += (*lines)[i];
  }
  out += "\n";
  return out;
}

// The character after ESC decides how much goes with it. An unknown one is dropped alone with the
// ESC, and a sequence cut short by the end of the text removes the rest.
std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b') {
      out.push_back(text[i++]);
      continue;
    }
    ++i;
    if (i >= text.size()) break;
    char c = text[i++];
    if (c == '[') {
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      ++i;
    } else if (c == ']' || c == 'P' || c == '_' || c == '^') {
      while (i < text.size() && text[i] != '\x07' && !(text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\')) ++i;
      // The sequence ends with BEL, one byte, or with ESC and a backslash, two bytes.
      i += (i < text.size() && text[i] == '\x1b') ? 2 : 1;
    } else if (c == '(' || c == ')' || c == '#') {
      ++i;
    }
  }
  return out;
}

std::string sanitize(std::string_view text, const std::optional<std::string>& home) {
  // Escapes go first, as one inside the home path would hide it from the search; the cut comes
  // last, as it could leave half of that path unmatched.
  std::string out = strip_ansi(text);
  // An empty home would match without moving pos on, and the loop would not end.
  if (home && !home->empty()) {
    std::string replaced;
    size_t pos = 0;
    while (true) {
      size_t found = out.find(*home, pos);
      if (found == std::string::npos) break;
      replaced.append(out, pos, found - pos);
      replaced += "~";
      pos = found + home->size();
    }
    replaced.append(out, pos, std::string::npos);
    out = std::move(replaced);
  }
  if (out.size() > DETAIL_BYTES) {
    // Keeps the end of the text: with 4,100 bytes the cut starts at 100 and moves forward past
    // continuation bytes, so 4,000 bytes or fewer remain.
    size_t cut = out.size() - DETAIL_BYTES;
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) >> 6) == 0x2) ++cut;
    out.erase(0, cut);
  }
  return out;
}

std::string now_stamp() {
  // Whole seconds, as %S would also print the fraction of a finer clock.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

std::optional<std::string> write_job(const Incident& incident) {
  std::optional<std::string> message;
  if (auto path = default_path()) {
    if (auto written = append(*path, incident); !written) message = written.error().text();
  } else {
    message = std::string(platform::lang::tr("could not determine the home directory", "no se pudo determinar la carpeta personal"));
  }
  if (message) {
    // The first message is returned even when this call fails too; that second failure goes to
    // stderr.
    auto logged = applog::log(applog::Level::Error, fmt::format("Could not write the incident record: {}", *message));
    if (!logged) fmt::print(stderr, "tarnwick: could not write the log: {}\n", logged.error().message);
  }
  return message;
}

std::expected<std::string, std::string> report_job() {
  auto path = default_path();
  if (!path) {
    return std::unexpected(std::string(platform::lang::tr("could not determine the home directory", "no se pudo determinar la carpeta personal")));
  }
  auto text = report(*path, 20);
  if (!text) return std::unexpected(text.error().text());
  return *text;
}

}  // namespace tarnwick_core::incidents
