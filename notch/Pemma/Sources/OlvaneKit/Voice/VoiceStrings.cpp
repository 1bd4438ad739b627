// The voice answers' text tables and their lookup.
#include "VoiceStrings.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <platform/utf8.hpp>

#include "../Shared/AppLog.hpp"

namespace pemma::VoiceStrings {

namespace {

void skipSpace(std::string_view line, std::size_t& i) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
}

// On success `i` is left just past the closing quote, so `parse` can go on from there. A missing
// quote at either end, an unknown escape or a backslash at the line's end gives none, and the
// whole line is then rejected.
std::optional<std::string> quoted(std::string_view line, std::size_t& i) {
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    switch (line[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'U':
      case 'u': {
        // With `i` on the letter, the four digits sit at `i + 1` to `i + 4`, so `i + 4` must still
        // be inside the line.
        if (i + 4 >= line.size()) return std::nullopt;
        char* end = nullptr;
        const std::string hex(line.substr(i + 1, 4));
        const long cp = std::strtol(hex.c_str(), &end, 16);
        // `strtol` stops at the first character it can't use: "00g1" ends after two, which is
        // short of four and rejects the escape.
        if (end != hex.c_str() + 4) return std::nullopt;
        platform::utf8::append(out, static_cast<char32_t>(cp));
        // This leaves `i` on the last digit, and the loop's own `++i` then steps past it.
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// What is left of a line once its comments are out; `inComment` carries a
// block comment over to the next line.
std::string withoutComments(std::string_view line, bool& inComment) {
  std::string out;
  // Starts anew with each line, so a string can't run on to the next one, while a block comment
  // can.
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (inComment) {
      if (line.compare(i, 2, "*/") == 0) {
        inComment = false;
        ++i;
      }
      continue;
    }
    const char c = line[i];
    // Inside a string, comment marks are plain text, so "a//b" stays whole. A backslash is copied
    // together with the character after it, so that an escaped quote doesn't end the string.
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < line.size()) out += line[++i];
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (line.compare(i, 2, "/*") == 0) {
      inComment = true;
      ++i;
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    out += c;
  }
  return out;
}

}  // namespace

// Works line by line, so an entry must fit on one line. Empty text counts as one blank line and
// gives an empty table.
Table parse(std::string_view text) {
  Table table;
  bool inComment = false;
  int number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // Counted before blank lines are passed over, so the numbers in `badLines` match the lines of
    // the file.
    ++number;
    const std::string line = withoutComments(text.substr(start, end - start), inComment);
    start = end + 1;
    std::size_t i = 0;
    skipSpace(line, i);
    if (i == line.size()) {
      if (end == text.size()) break;
      continue;
    }
    auto key = quoted(line, i);
    skipSpace(line, i);
    const bool equals = i < line.size() && line[i] == '=';
    if (equals) ++i;
    skipSpace(line, i);
    // The value is read only after a key and an equals sign; otherwise it stays empty and the line
    // fails the test below.
    auto value = key && equals ? quoted(line, i) : std::nullopt;
    skipSpace(line, i);
    const bool closed = i < line.size() && line[i] == ';';
    if (closed) ++i;
    skipSpace(line, i);
    // An entry needs all its parts and nothing after the semicolon: two entries on one line are
    // both refused, and the line is listed once. A key that comes again replaces the earlier text.
    if (value && closed && i == line.size()) table.entries[std::move(*key)] = std::move(*value);
    else table.badLines.push_back(number);
    if (end == text.size()) break;
  }
  return table;
}

// For "/usr/bin" this looks in "/usr/share/pemma". The path must have no trailing slash, since
// `parent_path` would then only take off the slash. The error code keeps `exists` from throwing; a
// failed check counts as not installed.
std::filesystem::path resourceFolder(const std::filesystem::path& programFolder) {
  const auto installed = programFolder.parent_path() / "share" / "pemma";
  std::error_code ignored;
  if (std::filesystem::exists(installed / "en.lproj", ignored)) return installed;
  return std::filesystem::path(PEMMA_SOURCE_RESOURCES);
}

Tables::Tables(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::string> Tables::lookup(const std::string& name, std::string_view key) {
  // Held through reading and parsing as well, so threads asking for the same table at once load it
  // a single time.
  std::lock_guard guard(lock_);
  auto it = loaded_.find(name);
  if (it == loaded_.end()) {
    std::optional<Table> table;
    const auto file = folder_ / (name + ".lproj") / "Localizable.strings";
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      table = parse(text.str());
      if (!table->badLines.empty()) {
        std::string lines;
        for (int n : table->badLines) lines += (lines.empty() ? "" : ", ") + std::to_string(n);
        appendAppLog("lk.log", fmt::format("[Voice] WARN {}.lproj/Localizable.strings: {} line(s) skipped ({})", name,
                                           table->badLines.size(), lines));
      }
    }
    // A file that couldn't be opened is stored too, as an empty optional, so it isn't tried again
    // on later lookups. For the same reason the warning about skipped lines comes once per table.
    it = loaded_.emplace(name, std::move(table)).first;
  }
  if (!it->second) return std::nullopt;
  const auto entry = it->second->entries.find(key);
  if (entry == it->second->entries.end()) return std::nullopt;
  return entry->second;
}

namespace {
// Guards the pointer to the shared tables; what is inside them is guarded by their own `lock_`.
std::mutex sharedLock;
std::unique_ptr<Tables>& sharedTables() {
  static std::unique_ptr<Tables> tables = std::make_unique<Tables>(std::filesystem::path(PEMMA_SOURCE_RESOURCES));
  return tables;
}
}  // namespace

Tables& shared() {
  std::lock_guard guard(sharedLock);
  return *sharedTables();
}

// The former `Tables` is destroyed here with all it had loaded, so a reference taken from `shared`
// earlier ends with this call. Choose the folder before lookups begin.
void use(std::filesystem::path folder) {
  std::lock_guard guard(sharedLock);
  sharedTables() = std::make_unique<Tables>(std::move(folder));
}

std::string languageCode(std::string_view identifier) {
  return std::string(identifier.substr(0, identifier.find_first_of("-_")));
}

// "fr_FR" gives "fr_FR", "fr-FR" and "fr". Repeats stay in: "fr" gives "fr" three times, and the
// later tries find the table already loaded.
std::vector<std::string> candidates(std::string_view identifier) {
  std::string dashed(identifier);
  for (char& c : dashed)
    if (c == '_') c = '-';
  std::vector<std::string> out;
  for (std::string c : {std::string(identifier), dashed, languageCode(identifier)})
    if (!c.empty()) out.push_back(std::move(c));
  return out;
}

std::string systemLanguage() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view v = value;
    v = v.substr(0, v.find(':'));
    // The encoding must go before the test below, so that "C.UTF-8" becomes "C" and is passed over
    // like a plain "C".
    v = v.substr(0, v.find_first_of(".@"));
    // These values name no language, so the next variable gets its turn.
    if (v.empty() || v == "C" || v == "POSIX") continue;
    return std::string(v);
  }
  return {};
}

std::string localized(std::string_view key, const std::optional<std::string>& locale) {
  Tables& tables = shared();
  const auto from = [&](std::string_view identifier) -> std::optional<std::string> {
    for (const std::string& name : candidates(identifier)) {
      // A text equal to its key counts as not translated, and the search goes on to the next
      // candidate and then to the system language.
      if (auto text = tables.lookup(name, key); text && *text != key) return text;
    }
    return std::nullopt;
  };
  if (locale) {
    if (auto text = from(*locale)) return *text;
  }
  if (auto text = from(systemLanguage())) return *text;
  return std::string(key);
}

// Values beyond the last mark are ignored, and marks beyond the last value are dropped: "%@ of %@"
// with only "3" gives "3 of ". Values are not scanned themselves, so a "%@" inside one stays as it
// is.
std::string filled(std::string_view text, const std::vector<std::string>& values, std::string_view fallback) {
  if (text.find("%@") == std::string_view::npos) return std::string(fallback);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "%@") == 0) {
      if (next < values.size()) out += values[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace pemma::VoiceStrings
