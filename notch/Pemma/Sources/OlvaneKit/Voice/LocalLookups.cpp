// Files, applications and contacts by spoken name.
#include "LocalLookups.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <platform/text.hpp>

#include "IntentParser.hpp"
#include "VoiceQuery.hpp"
#include "VoiceText.hpp"
#include "VoiceWords.hpp"

namespace fs = std::filesystem;

namespace pemma {

namespace FileLookup {

namespace {

// The newest match so far, passed by reference through the walks of all folders, so files in
// different folders compete with each other. `found` says whether `when` holds a real time yet.
struct Best {
  fs::path path;
  struct timespec when {};
  bool found = false;
};

// Strictly later, nanoseconds deciding within one second. Equal times give false, which is what
// lets the file met first keep its place.
bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The canonical form of a name; a plain ASCII name is folded here, the
// others by the parser's normalisation (the same result, far quicker).
std::string nameKey(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return IntentParser::normalise(name);
  std::string out;
  out.reserve(name.size());
  // A separator is only remembered here and written before the next letter or digit, so runs of
  // them collapse into one space and none is left at the end.
  bool space = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (space && !out.empty()) out += ' ';
      space = false;
      out += c;
    } else if (c == ' ' || c == '\'' || c == '-') {
      // Other ASCII punctuation vanishes without separating: "Tax-Report_2024.pdf" becomes "tax
      // report2024pdf".
      space = true;
    }
  }
  return out;
}

// Depth 1 is a folder the caller named. Its subfolders are walked at depth 2, and folders met
// there are not entered.
void walk(const fs::path& folder, int depth, const std::vector<std::string>& words, Best& best) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as empty, and the search goes on with the others.
  if (dir == nullptr) return;
  // The descriptor belongs to `dir` and ends with closedir. The stat calls below resolve entry
  // names against it, so they need no full path.
  const int dfd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // The dot test also drops "." and "..", without which the walk would enter the same folder
    // again and its parent.
    if (name.empty() || name[0] == '.') continue;
    unsigned char type = e->d_type;
    // Some file systems do not report the type in the directory entry, so it is asked for here,
    // without following a link.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (depth < 2) walk(folder / name, depth + 1, words, best);
      continue;
    }
    if (type != DT_REG) continue;  // links are neither followed nor matched
    const std::string key = nameKey(name);
    const std::size_t dot = name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? std::string() : platform::text::lower(name.substr(dot + 1));
    // Words match in any order and anywhere in the key, so "port" fits "report". The extension
    // must be equal as a whole.
    const bool all = std::all_of(words.begin(), words.end(),
                                 [&](const std::string& w) { return key.find(w) != std::string::npos || w == ext; });
    if (!all) continue;
    // The time is read only for names that already match, which spares a call for the other files.
    // The type is tested again because the entry may have been replaced since it was listed.
    struct statx sx {};
    if (::statx(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME, &sx) != 0 || !S_ISREG(sx.stx_mode)) continue;
    const struct timespec when{static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
    if (!best.found || later(when, best.when)) best = Best{folder / name, when, true};
  }
  ::closedir(dir);
}

}  // namespace

std::optional<fs::path> findIn(std::string_view spoken, const std::vector<fs::path>& folders) {
  const auto words = VoiceWords::split(IntentParser::normalise(spoken));
  // With no words the all_of test in walk would hold for every file, and the newest one of all
  // would be returned.
  if (words.empty()) return std::nullopt;
  Best best;
  for (const fs::path& folder : folders) walk(folder, 1, words, best);
  if (!best.found) return std::nullopt;
  return best.path;
}

}  // namespace FileLookup

namespace AppLookup {

// Three passes over the whole list, strictest first: for "code", an application named "Code" wins
// even when "Code Runner" or "Xcode" stands before it. Within one pass the list order decides.
std::optional<Candidate> pick(std::string_view spoken, const std::vector<Candidate>& candidates) {
  const std::string query = IntentParser::normalise(spoken);
  // An empty query would be a prefix of every name and pick the first candidate.
  if (query.empty()) return std::nullopt;
  // Runs parallel to `candidates`: names[i] is the normalised name of candidates[i], so both must
  // keep the same order and length.
  std::vector<std::string> names;
  for (const auto& c : candidates) names.push_back(IntentParser::normalise(c.name));
  const auto pass = [&](auto test) -> std::optional<Candidate> {
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (test(names[i])) return candidates[i];
    return std::nullopt;
  };
  if (auto c = pass([&](const std::string& n) { return n == query; })) return c;
  if (auto c = pass([&](const std::string& n) { return n.starts_with(query); })) return c;
  return pass([&](const std::string& n) { return n.find(query) != std::string::npos; });
}

}  // namespace AppLookup

namespace ContactLookup {

namespace {

// The property's value with the vCard escapes read: \n, \, \; \\.
std::string unescaped(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (v[i] == '\\' && i + 1 < v.size()) {
      const char c = v[++i];
      out += (c == 'n' || c == 'N') ? '\n' : c;
    } else {
      out += v[i];
    }
  }
  return out;
}

// Splits at `sep` where it is not escaped, each part unescaped.
std::vector<std::string> components(std::string_view v, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The index runs one past the last character to close the final part: "Doe;Jane" gives two
  // parts, an empty value one empty part.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] == '\\') {
      ++i;
      continue;
    }
    if (i == v.size() || v[i] == sep) {
      // Unescaping comes after the cut, so an escaped separator turns into a plain character
      // without splitting its part.
      out.push_back(std::string(platform::text::trim(unescaped(v.substr(start, i - start)))));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> unfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A leading blank or tab marks a continuation. Just that one character is dropped, so further
    // blanks stay part of the value.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) lines.back() += line.substr(1);
    else lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

// `card` is set only between BEGIN and END. Properties outside a card are ignored, and a card
// whose END never comes is not returned.
std::vector<Contact> parseVCards(std::string_view text) {
  std::vector<Contact> out;
  std::optional<Contact> card;
  for (const std::string& line : unfoldedLines(text)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string head = platform::text::ascii_lower(line.substr(0, colon));
    const std::string_view value = std::string_view(line).substr(colon + 1);
    // Drops a group prefix: "item1.email;type=work" becomes "email;type=work", and the name read
    // next is "email". A dot after the first semicolon belongs to a parameter and is left alone.
    if (const std::size_t dot = head.find('.'); dot != std::string::npos && dot < head.find(';')) head = head.substr(dot + 1);
    const std::string name = head.substr(0, head.find(';'));
    if (name == "begin" && platform::text::ascii_lower(value) == "vcard") {
      // A BEGIN inside an open card starts afresh and drops what was read so far.
      card = Contact{};
    } else if (name == "end" && card) {
      out.push_back(std::move(*card));
      card.reset();
    } else if (!card) {
      continue;
    } else if (name == "fn") {
      card->fullName = std::string(platform::text::trim(unescaped(value)));
    } else if (name == "n") {
      const auto parts = components(value, ';');
      // The family name comes first in N: "Doe;Jane;;;" gives the names "Jane Doe" and "Doe Jane".
      // Trimming covers the case where one of the two is empty.
      const std::string family = parts.size() > 0 ? parts[0] : "", given = parts.size() > 1 ? parts[1] : "";
      const std::string a = std::string(platform::text::trim(given + " " + family));
      const std::string b = std::string(platform::text::trim(family + " " + given));
      if (!a.empty()) card->names = {a, b};
    } else if (name == "nickname") {
      for (auto& n : components(value, ','))
        if (!n.empty()) card->nicknames.push_back(std::move(n));
    } else if (name == "email" && !card->email) {
      std::string address(platform::text::trim(unescaped(value)));
      if (address.rfind("mailto:", 0) == 0) address = address.substr(7);
      // An empty address leaves the field unset, so a later EMAIL line can still fill it.
      if (!address.empty()) card->email = std::move(address);
    }
  }
  return out;
}

std::vector<Contact> readFolder(const fs::path& folder) {
  std::vector<fs::path> files;
  // With the error code, a missing folder or a failed step ends the loop instead of throwing.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (platform::text::ascii_lower(p.extension().string()) != ".vcf") continue;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails the regular file test.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
    files.push_back(p);
  }
  // Sorted before the cut, so which 200 files are read does not depend on the directory's own
  // order.
  std::sort(files.begin(), files.end());
  if (files.size() > 200) files.resize(200);
  std::vector<Contact> out;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    for (auto& c : parseVCards(text.str())) out.push_back(std::move(c));
  }
  return out;
}

// The spoken words must fit consecutive words of one field: "jane d" fits "Mary Jane Doe" from its
// second word, but "mary doe" does not.
bool matches(const Contact& contact, std::string_view spoken) {
  const auto want = VoiceWords::split(IntentParser::normalise(spoken));
  if (want.empty()) return false;
  const auto fits = [&](const std::string& field) {
    const auto words = VoiceWords::split(IntentParser::normalise(field));
    // Adding on the left avoids an unsigned subtraction that would wrap when more words are spoken
    // than the field has.
    for (std::size_t start = 0; start + want.size() <= words.size(); ++start) {
      bool all = true;
      for (std::size_t k = 0; k < want.size() && all; ++k) all = words[start + k].starts_with(want[k]);
      if (all) return true;
    }
    return false;
  };
  if (fits(contact.fullName)) return true;
  return std::any_of(contact.names.begin(), contact.names.end(), fits) ||
         std::any_of(contact.nicknames.begin(), contact.nicknames.end(), fits);
}

std::optional<std::string> email(std::string_view spoken, const std::vector<Contact>& contacts) {
  const std::string text(VoiceText::trimmedBlanks(spoken));
  if (text.find('@') != std::string::npos) {
    std::string address = text;
    address.erase(std::remove(address.begin(), address.end(), ' '), address.end());
    return address;
  }
  // Candidates form the outer loop, so an earlier candidate is tried on all contacts before the
  // next one. A matching contact without an address is passed over.
  for (const std::string& candidate : VoiceQuery::contactCandidates(text)) {
    for (const Contact& c : contacts)
      if (c.email && matches(c, candidate)) return c.email;
  }
  return std::nullopt;
}

}  // namespace ContactLookup

}  // namespace pemma
