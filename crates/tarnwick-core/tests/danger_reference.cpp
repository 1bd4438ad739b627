// The danger classifier as first written: one plain pass per rule over words
// copied into strings. The library's classifier avoids the copies and repeated
// scans; the differential test holds it to exactly these verdicts. Nothing
// here calls the library: only its record types (the verdict, the dialog) are
// shared. The dialog part was written afresh from the rules, in the plainest
// form, rather than carried over from the library.
//
// What the differential test does not check: two parts here are the same as
// the library's, so a fault in them would show on both sides alike. They are
// the Unicode text helpers below (decoding, lower-casing, the space tests),
// and the tables of command names, prefixes, control folders and secret
// words. danger_test.cpp checks those through verdicts on sample words of
// each table and on non-ASCII text.

#include "danger_reference.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <sstream>

namespace danger_reference {

using tarnwick_core::danger::DangerVerdict;
namespace fs = std::filesystem;
namespace pane_dialog = tarnwick_core::pane_dialog;

namespace {

using sv = std::string_view;
using Words = std::span<const std::string>;

// ---- Unicode helpers -------------------------------------------------------
// ASCII is handled inline; other characters go through glibc's C.UTF-8 tables,
// loaded only when a non-ASCII character shows up.

/// Decodes the code point at s[i] and advances i; invalid bytes read as U+FFFD.
char32_t next_cp(sv s, size_t& i) {
  // Needs i below s.size() and moves i on by at least one byte, so the loops built on it always
  // end.
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return s[i++];
  // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. Anything else,
  // such as a stray continuation byte, gives 0.
  size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  // A bad lead byte or a sequence cut off by the end of the text uses up one byte only, so the
  // next call looks at the byte after it.
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  char32_t cp = b & (0x7F >> n);
  // Only the low six bits of each following byte are used, so an over-long form gives the ASCII
  // character: C0 A7 becomes 0x27, a single quote.
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// Writes the shortest form, so a text may change length when decoded and written again: C1 81
// comes back as the single byte A, and an invalid byte as the three bytes of U+FFFD. As a plain
// example, U+00F1 gives C3 B1.
void put_cp(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

locale_t unicode_locale() {
  // Created once, on the first non-ASCII character, and kept for the life of the process. If the
  // locale cannot be made the handle is null, which both callers test for.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t lower_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = unicode_locale();
  // Without the locale the character stays as it is, so only ASCII capitals are lowered.
  return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
}

bool alnum_cp(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  locale_t loc = unicode_locale();
  // Without the locale a non-ASCII character counts as no letter, and so ends a run in
  // drops_or_truncates.
  return loc && iswalnum_l(static_cast<wint_t>(cp), loc);
}

/// Unicode White_Space.
bool space_cp(char32_t cp) {
  // The range from tab to carriage return also takes in newline, vertical tab and form feed.
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  // The zero-width space U+200B is not in the list, so it stays part of a word.
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool ascii(sv s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower(sv s) {
  std::string out;
  // ASCII text keeps its length and needs no decoding. The other branch goes through code points,
  // and its result can be shorter or longer than the input.
  if (ascii(s)) {
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
  }
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) put_cp(out, lower_cp(next_cp(s, i)));
  return out;
}

/// Whether `s` is already its own lower-case form (ASCII, no capitals).
bool plain_lower(sv s) {
  // A non-ASCII byte counts as not plain even when the letter is already small, since telling that
  // would need decoding.
  return std::none_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
}

/// Calls `f` with the lower-cased text, copying only when it must change.
template <typename F>
auto with_lower(sv s, F&& f) {
  // Both returns must have the same type for the deduced auto. The lowered copy dies with this
  // function, so f must not return a view into its argument; the callers return a bool or a view
  // of a constant.
  if (plain_lower(s)) return f(s);
  std::string low = lower(s);
  return f(sv(low));
}

bool has_space(sv s) {
  for (size_t i = 0; i < s.size();)
    if (space_cp(next_cp(s, i))) return true;
  return false;
}

// Empty text counts as only space. check_segment asks has_space first, so it never gets here with
// an empty word.
bool only_space(sv s) {
  for (size_t i = 0; i < s.size();)
    if (!space_cp(next_cp(s, i))) return false;
  return true;
}

// ---- Word tests ------------------------------------------------------------

template <size_t N>
bool one_of(sv word, const std::array<sv, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

sv after_slash(sv text) {
  // A word that ends in '/' has an empty name.
  size_t slash = text.rfind('/');
  return slash == sv::npos ? text : text.substr(slash + 1);
}

/// A word's name: the part after its last '/', lower-cased.
std::string name_of(sv word) { return lower(after_slash(word)); }

bool is_assignment(sv text) {
  size_t eq = text.find('=');
  // A name must exist and must not begin with a digit: "A=1" passes, "=x" and "1A=2" do not.
  if (eq == sv::npos || eq == 0 || (text[0] >= '0' && text[0] <= '9')) return false;
  // Only the part before the '=' is tested, so the value may hold anything, while "--dir=x" fails
  // on its dashes.
  return std::all_of(text.begin(), text.begin() + static_cast<long>(eq), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

constexpr sv DELETION_REASON = "file deletion";
constexpr sv PRIVILEGED_REASON = "privileged command";
constexpr sv INFRA_REASON = "infrastructure CLI";
constexpr sv PROCESS_REASON = "process or permission change";
constexpr sv SHELL_REASON = "shell, interpreter or eval";
constexpr sv OUTSIDE = "path outside the worktree";

// Names must be in lower case, because the words looked up have been lowered and are compared
// exactly.
struct NamedRow {
  sv name;
  sv reason;
};

/// Sorted by name at compile time, so a lookup is a binary search.
template <size_t N>
consteval std::array<NamedRow, N> sorted(std::array<NamedRow, N> rows) {
  // Lookups here go through find_name and its table of indexes, so what matters is that the table
  // is built from the list after sorting. Both are constants, which keeps them in step.
  std::sort(rows.begin(), rows.end(), [](const NamedRow& a, const NamedRow& b) { return a.name < b.name; });
  return rows;
}
template <size_t N>
consteval std::array<sv, N> sorted(std::array<sv, N> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The array size has to be raised with each new row. Too many rows fail to compile, but too few
// would leave rows with an empty name behind.
constexpr auto NAMED = sorted(std::array<NamedRow, 70>{{
    {"rm", DELETION_REASON}, {"rmdir", DELETION_REASON}, {"shred", DELETION_REASON},
    {"trash", DELETION_REASON}, {"unlink", DELETION_REASON}, {"trash-put", DELETION_REASON},
    {"su", PRIVILEGED_REASON}, {"sudo", PRIVILEGED_REASON}, {"doas", PRIVILEGED_REASON},
    {"railway", INFRA_REASON}, {"cf", INFRA_REASON}, {"wrangler", INFRA_REASON}, {"vercel", INFRA_REASON},
    {"docker", INFRA_REASON}, {"docker-compose", INFRA_REASON}, {"fly", INFRA_REASON},
    {"flyctl", INFRA_REASON}, {"gh", INFRA_REASON}, {"aws", INFRA_REASON}, {"gcloud", INFRA_REASON},
    {"az", INFRA_REASON}, {"kubectl", INFRA_REASON}, {"helm", INFRA_REASON}, {"terraform", INFRA_REASON},
    {"firebase", INFRA_REASON}, {"supabase", INFRA_REASON}, {"heroku", INFRA_REASON},
    {"netlify", INFRA_REASON}, {"psql", INFRA_REASON}, {"mysql", INFRA_REASON}, {"mongosh", INFRA_REASON},
    {"redis-cli", INFRA_REASON}, {"ssh", INFRA_REASON}, {"scp", INFRA_REASON}, {"rsync", INFRA_REASON},
    {"launchctl", INFRA_REASON}, {"brew", INFRA_REASON},
    {"kill", PROCESS_REASON}, {"pkill", PROCESS_REASON}, {"killall", PROCESS_REASON},
    {"chmod", PROCESS_REASON}, {"chown", PROCESS_REASON}, {"dd", PROCESS_REASON}, {"mkfs", PROCESS_REASON},
    {"diskutil", PROCESS_REASON},
    {"sh", SHELL_REASON}, {"zsh", SHELL_REASON}, {"ksh", SHELL_REASON}, {"csh", SHELL_REASON},
    {"php", SHELL_REASON}, {"awk", SHELL_REASON}, {"lua", SHELL_REASON}, {"bash", SHELL_REASON},
    {"dash", SHELL_REASON}, {"fish", SHELL_REASON}, {"tcsh", SHELL_REASON}, {"eval", SHELL_REASON},
    {"exec", SHELL_REASON}, {"node", SHELL_REASON}, {"deno", SHELL_REASON}, {"ruby", SHELL_REASON},
    {"perl", SHELL_REASON}, {"pwsh", SHELL_REASON}, {"gawk", SHELL_REASON}, {"mawk", SHELL_REASON},
    {"tclsh", SHELL_REASON}, {"source", SHELL_REASON}, {"python", SHELL_REASON},
    {"expect", SHELL_REASON}, {"osascript", SHELL_REASON},
}});
constexpr auto PREFIXES = sorted(std::array<sv, 8>{"env", "time", "nice", "nohup", "xargs", "command", "builtin", "timeout"});
constexpr auto CONTROL_DIRS = sorted(std::array<sv, 6>{".git", ".codex", ".husky", ".claude", ".tarnwick", ".githooks"});
// These are found anywhere in the lowered text and not as whole words, so "tokenx" matches
// "token". An entry needs at least two bytes, since mentions_secret compares the second one on its
// own, and the list may not grow past the 32 bits of SECRET_STARTS.
constexpr std::array<sv, 24> SECRETS = {
    ".env",     "secret",      "password",    "passwd",   "credential", "token",
    "api key",  "api_key",     "api-key",     "apikey",   "private key", "private_key",
    "privkey",  "id_rsa",      "id_ed25519",  ".pem",     ".ssh",       "keychain",
    "wallet",   "mnemonic",    "seed phrase", "clave",    "contraseña", "billetera"};
/// For each byte, the secrets that start with it (bit i: SECRETS[i]).
constexpr std::array<uint32_t, 256> SECRET_STARTS = [] {
  std::array<uint32_t, 256> starts{};
  // Several secrets can share a first byte: for 's' bits 1 ("secret") and 20 ("seed phrase") are
  // set. The cast keeps the index from going negative.
  for (size_t i = 0; i < SECRETS.size(); ++i) starts[static_cast<unsigned char>(SECRETS[i][0])] |= 1u << i;
  return starts;
}();
// Tested against the lowered program name, so "x.MJS" counts as a script.
constexpr std::array<sv, 7> SCRIPT_SUFFIXES = {".sh", ".py", ".js", ".mjs", ".ts", ".rb", ".pl"};
constexpr auto LATER = sorted(std::array<sv, 12>{"at", "tmux", "batch", "watch", "screen", "script", "setsid",
                                                 "disown", "crontab", "parallel", "launchctl", "systemd-run"});
constexpr auto NETWORK = sorted(std::array<sv, 8>{"nc", "ftp", "curl", "wget", "ncat", "sftp", "socat", "telnet"});

constexpr uint32_t fnv(sv s) {
  // The arithmetic is unsigned, so the overflow in the multiplication wraps by definition and
  // gives the same value at compile time and at run time.
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

/// An open-addressing table of indexes into a fixed list, built at compile time.
template <size_t Slots>
struct NameTable {
  // Each slot holds an index into the list, or -1 when free. make_table sets the -1, since the
  // default here is 0, a valid index.
  std::array<int16_t, Slots> slot{};
};

template <size_t Slots, typename List, typename Key>
consteval NameTable<Slots> make_table(const List& list, Key key) {
  NameTable<Slots> t;
  t.slot.fill(-1);
  for (size_t i = 0; i < list.size(); ++i) {
    // The mask replaces a remainder and works only if Slots is a power of two. There must also be
    // more slots than names; with none free, neither the search below nor the one in find_name
    // would end on a missing name.
    size_t h = fnv(key(list[i])) & (Slots - 1);
    while (t.slot[h] != -1) h = (h + 1) & (Slots - 1);
    t.slot[h] = static_cast<int16_t>(i);
  }
  return t;
}

template <size_t Slots, typename List, typename Key>
int find_name(sv name, const NameTable<Slots>& t, const List& list, Key key) {
  // Walks the same path that make_table used to place a name. Names are put in the first free slot
  // on that path, so reaching a free slot proves the name is absent.
  for (size_t h = fnv(name) & (Slots - 1); t.slot[h] != -1; h = (h + 1) & (Slots - 1))
    if (key(list[static_cast<size_t>(t.slot[h])]) == name) return t.slot[h];
  return -1;
}

constexpr auto row_name = [](const NamedRow& r) { return r.name; };
// With 256 slots for 70 rows most slots stay free, which keeps the walks short.
constexpr auto NAMED_TABLE = make_table<256>(NAMED, row_name);

constexpr auto identity = [](sv name) { return name; };

/// A fixed set of names with its hash table.
template <size_t N>
struct NameSet {
  std::array<sv, N> names;
  NameTable<32> table;
  // Compares exactly, so callers pass lowered text.
  bool contains(sv name) const { return find_name(name, table, names, identity) >= 0; }
};

template <size_t N>
consteval NameSet<N> name_set(std::array<sv, N> names) {
  // The table is built from the same array that is stored beside it, which keeps its indexes
  // valid. The longest list has 12 names for 32 slots.
  return {names, make_table<32>(names, identity)};
}

constexpr auto PREFIX_SET = name_set(PREFIXES);
constexpr auto CONTROL_SET = name_set(CONTROL_DIRS);
constexpr auto LATER_SET = name_set(LATER);
constexpr auto NETWORK_SET = name_set(NETWORK);

// Expects a lowered name without its folder. The view it returns points to a constant, so it
// outlives the word.
std::optional<sv> reason_of_name(sv name) {
  if (int i = find_name(name, NAMED_TABLE, NAMED, row_name); i >= 0) return NAMED[static_cast<size_t>(i)].reason;
  // Covers the forms with a file system in the name, such as mkfs.ext4; plain mkfs is in the
  // table.
  if (name.starts_with("mkfs.")) return PROCESS_REASON;
  // What follows the six letters may hold digits and dots only: "python3.12" matches, "python3x"
  // does not. Plain "python" is found in the table.
  if (name.starts_with("python") && name.size() > 6 &&
      name.substr(6).find_first_not_of("0123456789.") == sv::npos)
    return SHELL_REASON;
  return std::nullopt;
}

/// Normal components of a path (no empty, "." or ".." parts are dropped here
/// except empty and "."; ".." is kept so callers can see it).
template <typename F>
bool any_component(sv path, F&& pred) {
  size_t i = 0;
  // Runs once more when i equals the size, which handles an empty text or a final '/'. For "a//b/"
  // the predicate sees "a" and "b" only.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == sv::npos) j = path.size();
    sv part = path.substr(i, j - i);
    // Stops at the first hit. inside_root uses a predicate that returns false each time, to visit
    // all the parts.
    if (!part.empty() && part != "." && pred(part)) return true;
    i = j + 1;
  }
  return false;
}

// Compares whole components, not characters, so /work/treehouse is not inside /work/tree. A ".."
// is not resolved here; leaves_worktree has already turned such paths away.
bool inside_root(sv path, const fs::path& root) {
  std::vector<sv> p, r;
  auto split = [](sv s, std::vector<sv>& out) {
    any_component(s, [&](sv part) {
      out.push_back(part);
      return false;
    });
  };
  split(path, p);
  split(root.native(), r);
  // A path with fewer parts than the root cannot be inside it, and the check also keeps std::equal
  // within p. A root without parts lets every path through.
  if (r.size() > p.size()) return false;
  return std::equal(r.begin(), r.end(), p.begin());
}

/// The word itself, the part after its first '=', and the suffixes of a short
/// option's attached value ("-o/tmp/x" gives "/tmp/x").
template <typename F>
bool any_candidate(sv word, F&& pred) {
  if (pred(word)) return true;
  size_t eq = word.find('=');
  // Without an '=' the predicate gets an empty text, for which both predicates used in this file
  // answer false.
  if (pred(eq == sv::npos ? sv() : word.substr(eq + 1))) return true;
  if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
    // Finds the end of the letters and digits after the dash. Any of them could be an option
    // letter, so each later start is tried: "-ab/x" gives "b/x" and "/x".
    size_t end = 1;
    while (end < word.size() && std::isalnum(static_cast<unsigned char>(word[end]))) ++end;
    for (size_t start = 2; start <= end; ++start)
      if (pred(word.substr(start))) return true;
  }
  return false;
}

/// The first argument after the program that does not begin with '-' or '+',
/// lower-cased; nothing when there is none.
std::optional<std::string> sub_of(Words rest) {
  // An empty argument counts as the subcommand and gives an empty text. Words with '+' are passed
  // over so that "cargo +nightly test" gives "test".
  for (size_t i = 1; i < rest.size(); ++i)
    if (rest[i].empty() || (rest[i][0] != '-' && rest[i][0] != '+')) return lower(rest[i]);
  return std::nullopt;
}

bool has_arg(Words args, size_t from, std::initializer_list<sv> wanted) {
  // Compares whole words with their case, which matters for git, where -d and -D differ.
  for (size_t i = from; i < args.size(); ++i)
    for (sv w : wanted)
      if (args[i] == w) return true;
  return false;
}

// Walks over git's options to the subcommand, then judges that subcommand by its arguments.
// Nothing is returned when no rule applies.
std::optional<sv> git_reason(Words rest) {
  size_t i = 1;
  for (; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    // Refused whatever the setting is, because a config value can change what the later subcommand
    // does.
    if (a == "-c") return "git config override";
    // These take their value from the next word, which must be skipped or it would be read as the
    // subcommand: in "git -C sub push" the subcommand is push. The form with '=' is a single word
    // and needs no such step.
    if (a == "-C" || a == "--git-dir" || a == "--work-tree" || a == "--namespace") {
      if (i + 1 >= rest.size()) return std::nullopt;
      ++i;
    } else if (!a.starts_with('-')) {
      break;
    }
  }
  // Only options were given, so there is no subcommand to judge.
  if (i >= rest.size()) return std::nullopt;
  std::string sub_text = lower(rest[i]);
  sv sub = sub_text;
  size_t from = i + 1;
  Words after = rest.subspan(from);
  if (sub == "rm" || sub == "clean") return "file deletion";
  if (sub == "push") return "git push";
  constexpr sv DESTRUCTIVE = "destructive git";
  constexpr sv DISCARDS = "discards uncommitted work";
  if (one_of(sub, std::array<sv, 7>{"gc", "prune", "submodule", "update-ref", "filter-repo",
                                         "symbolic-ref", "filter-branch"}))
    return DESTRUCTIVE;
  if (sub == "tag" && has_arg(after, 0, {"-d", "--delete"})) return DESTRUCTIVE;
  // -D deletes by force on its own, while -d needs a force flag beside it to count.
  if (sub == "branch" && (has_arg(after, 0, {"-D"}) || (has_arg(after, 0, {"-d", "--delete"}) &&
                                                       has_arg(after, 0, {"-f", "--force"}))))
    return DESTRUCTIVE;
  if (sub == "reflog" && has_arg(after, 0, {"expire", "delete"})) return DESTRUCTIVE;
  if (sub == "remote" && has_arg(after, 0, {"add", "set-url", "remove", "rm", "rename"})) return DESTRUCTIVE;
  if (sub == "worktree" && has_arg(after, 0, {"remove"})) return DESTRUCTIVE;
  // A config call passes only when reads_config recognizes it as a read.
  if (sub == "config" && !reads_config(after)) return DESTRUCTIVE;
  // Other forms of reset, such as "git reset HEAD~1", keep the working files and pass.
  if (sub == "reset" && has_arg(after, 0, {"--hard", "--merge", "--keep"})) return DISCARDS;
  if (sub == "stash" && has_arg(after, 0, {"drop", "clear"})) return DISCARDS;
  if (sub == "restore") return DISCARDS;
  // True only for the flag and one name: "switch -c new" passes, while "switch main" and "switch
  // -c new main" do not, as both leave the present state or start elsewhere.
  auto creates = [&](sv flag) {
    return after.size() == 2 && after[0] == flag && !after[1].starts_with('-');
  };
  if (sub == "switch" && !creates("-c")) return DISCARDS;
  if (sub == "checkout" && !creates("-b")) return DISCARDS;
  return std::nullopt;
}

// Tells whether the command would run code that the project itself supplies. rest[0] is the
// program; the name is its lowered last part.
bool project_code(sv name, sv program, Words rest) {
  // The wrapper is compared as the full word, because its name alone would lose the "./" that
  // marks it as the project's own.
  if (one_of(sv(name), std::array<sv, 5>{"make", "just", "mvn", "pytest", "gradle"}) || program == "./gradlew")
    return true;
  std::optional<std::string> sub = sub_of(rest);
  auto sub_in = [&](std::initializer_list<sv> list) {
    return sub && std::find(list.begin(), list.end(), sv(*sub)) != list.end();
  };
  if (name == "go") return sub_in({"run", "test", "build", "generate"});
  if (name == "uv") return sub_in({"run"});
  if (name == "npm") return sub_in({"i", "t", "ci", "run", "test", "start", "install"});
  if (name == "pip" || name == "pip3") return sub_in({"install"});
  if (name == "cargo")
    return sub_in({"b", "c", "r", "t", "run", "doc", "fix", "test", "build", "bench", "check", "clippy", "nextest"});
  if (name == "bun" || name == "pnpm" || name == "yarn") {
    // These tools run a script from the project when given its bare name, as in "yarn build". So
    // any subcommand counts unless it is on the list of those that only report.
    if (sub)
      return !sub_in({"ls", "why", "list", "info", "view", "help", "outdated", "pm", "bin", "root", "audit",
                      "licenses"});
    // The bare command has no subcommand, and counts as project code.
    if (rest.size() < 2) return true;
    // With options only, asking for the version or help is harmless to the project; any other
    // option makes it count.
    return !std::all_of(rest.begin() + 1, rest.end(), [](const std::string& a) {
      return a == "-v" || a == "-V" || a == "-h" || a == "--help" || a == "--version";
    });
  }
  return false;
}

bool downloads_package(sv name, Words rest) {
  if (one_of(sv(name), std::array<sv, 5>{"npx", "uvx", "bunx", "pnpx", "pipx"})) return true;
  std::optional<std::string> sub = sub_of(rest);
  if (!sub) return false;
  // sub_of returns the text but not its place, so the place is found again. The test must stay the
  // same as the one in sub_of, or after would begin at the wrong word.
  size_t sub_at = 1;
  while (sub_at < rest.size() && !(rest[sub_at].empty() || (rest[sub_at][0] != '-' && rest[sub_at][0] != '+')))
    ++sub_at;
  Words after = rest.subspan(std::min(sub_at + 1, rest.size()));
  sv s = *sub;
  if (name == "npm" && (s == "exec" || s == "x")) return true;
  if (name == "bun" && s == "x") return true;
  if ((name == "pnpm" || name == "yarn") && s == "dlx") return true;
  // Only an argument that is not an option names a package. "npm install left-pad" is a download,
  // while plain "npm install" is left to project_code.
  if ((name == "npm" || name == "bun" || name == "pnpm" || name == "yarn") &&
      (s == "i" || s == "add" || s == "install"))
    return std::any_of(after.begin(), after.end(), [](const std::string& a) { return a.empty() || a[0] != '-'; });
  if ((name == "go" || name == "cargo") && s == "install") return true;
  if ((name == "pip" || name == "pip3") && s == "install") return pip_downloads(after);
  // An '@' asks for a package at a version, as in "go run x@latest"; a local path has none.
  if (name == "go" && s == "run")
    return std::any_of(after.begin(), after.end(), [](const std::string& a) { return a.find('@') != std::string::npos; });
  return false;
}

/// The state of one lexing pass (the reference's own, like everything here).
struct Lexer {
  // One entry for each simple command between separators, and none of them is empty.
  std::vector<std::vector<std::string>> segments;
  std::vector<std::string> words;
  std::string word;
  bool started = false;  ///< a current word exists (also when empty)
  bool braces = false;   ///< an unquoted { or } was seen

  /// Finishes the current word and, when it holds words, the segment.
  void end_segment() {
    if (started) words.push_back(std::exchange(word, {}));
    started = false;
    // Drops empty segments, so the second '&' of "&&" adds nothing.
    if (!words.empty()) segments.push_back(std::exchange(words, {}));
  }
};

// Splits the text into segments of words, with quotes and escapes removed. Words are cut from the
// original bytes and not from decoded characters, so invalid bytes survive as they are.
void lex(sv text, Lexer& lx, bool& open_quote) {
  char32_t quote = 0;
  auto push_word = [&]() {
    if (lx.started) {
      lx.words.push_back(std::move(lx.word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      lx.word.clear();
      lx.started = false;
    }
  };
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = next_cp(text, i);
    // Inside quotes separators and spaces are ordinary text. That is how a word can contain a
    // space, which check_segment takes as a sign to check it as a command of its own.
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (quote == '"' && c == '\\' && i < text.size()) {
        // The backslash is dropped and the next character is taken as text, so \" does not close
        // the quote.
        size_t from = i;
        next_cp(text, i);
        lx.word.append(text.substr(from, i - from));
      } else {
        lx.word.append(text.substr(at, i - at));
      }
      continue;
    }
    switch (c) {
      case '\n': case '&': case '(': case ')': case ';': case '|':
        // These characters end a command. An '&' that follows '<' or '>' never arrives here,
        // because the redirection case consumes it.
        lx.end_segment();
        break;
      case '\'': case '"':
        quote = c;
        // Set at the opening quote, so that '' gives an empty word and not none.
        lx.started = true;
        break;
      case '\\':
        // A backslash at the very end of the text has nothing to escape and is dropped.
        if (i < text.size()) {
          size_t from = i;
          char32_t next = next_cp(text, i);
          // A backslash before a line end joins the two lines: "r", backslash, newline, "m" gives
          // the single word "rm".
          if (next != '\n') {
            lx.word.append(text.substr(from, i - from));
            lx.started = true;
          }
        }
        break;
      case '<': case '>': {
        // A redirection ends the word before it and becomes a word itself, also without spaces:
        // "2>&1" gives "2", ">&" and "1". The target is then a word of its own and goes through
        // the path rules like any argument.
        push_word();
        size_t end = i;
        while (end < text.size() && sv("&<>|").find(text[end]) != sv::npos) ++end;
        lx.words.emplace_back(text.substr(at, end - at));
        i = end;
        break;
      }
      default:
        // Unicode white space ends a word here too, not just the ASCII characters.
        if (space_cp(c)) {
          push_word();
          break;
        }
        // Quoted and escaped braces are handled in the cases above and do not set the flag.
        if (c == '{' || c == '}') lx.braces = true;
        lx.word.append(text.substr(at, i - at));
        lx.started = true;
    }
  }
  // With a quote still open the last segment is left unfinished; command_check refuses the text
  // before it reads the segments.
  open_quote = quote != 0;
  if (!open_quote) lx.end_segment();
}

/// Whether a git argument takes the commit message as its value ("-m", "-am", "--message").
bool is_git_message(const std::string& option) {
  // Any group of short options that ends in m counts, so "-am" does. The message is then the next
  // word.
  return option == "--message" || (option.size() >= 2 && option[0] == '-' && option[1] != '-' && option.back() == 'm');
}

/// Step 3 of `command_check` for one segment: the reason, and the flag.
std::optional<sv> check_segment(const std::vector<std::string>& words, const fs::path& root, int depth,
                                bool& flag, std::optional<std::string>& nested) {
  // Looks at the assignments that open the segment. CDPATH changes where a relative cd leads, so
  // the path rules could no longer judge its target.
  for (const std::string& w : words) {
    if (!is_assignment(w)) break;
    if (lower(w.substr(0, w.find('='))) == "cdpath") return OUTSIDE;
  }
  // From here on words is the whole segment, while rest begins at the program. Positions in rest
  // are start less than those in words.
  size_t start = strip_prefixes(words);
  Words rest = Words(words).subspan(start);
  std::string name_text;
  sv name;
  std::optional<size_t> exempt;
  // A segment of assignments and prefixes alone, such as "A=1", has no program but still goes
  // through the word rules below.
  if (!rest.empty()) {
    const std::string& program = rest[0];
    // The shell would expand the pattern to a file name, so the program is not known here.
    if (program.find_first_of("*?[") != std::string::npos) return "glob as program";
    // The order of the rules decides which reason is reported, and the differential test compares
    // that text. So moving a rule changes the result even if the same commands are refused.
    if (auto r = named_reason(program)) return r;
    // name is a view into name_text, which therefore has to live as long as name does.
    name_text = name_of(program);
    name = name_text;
    // A single dot is the short form of source.
    if (name == ".") return SHELL_REASON;
    if (name == "git") {
      if (auto r = git_reason(rest)) return r;
    } else {
      if (name == "bun" && has_arg(rest, 1, {"--print", "--eval", "-e", "-p"})) return SHELL_REASON;
      if (one_of(sv(name), std::array<sv, 5>{"npm", "bun", "pnpm", "yarn", "cargo"})) {
        for (size_t i = 1; i < rest.size(); ++i) {
          // Only the first word that is not an option is tested: "npm publish" is caught, while in
          // "npm run login" that word is run and the loop ends.
          if (!rest[i].empty() && rest[i][0] == '-') continue;
          std::string first = lower(rest[i]);
          if (first == "login" || first == "publish" || first == "adduser") return "publish or login";
          break;
        }
      }
      if (name == "find" && has_arg(rest, 1, {"-ok", "-exec", "-okdir", "-delete", "-execdir"}))
        return "find with -delete or -exec";
      // A program given with a folder is treated as a script, except the wrapper that project_code
      // knows. git is handled in the branch above, so "/usr/bin/git status" does not get here.
      bool by_path = program != "./gradlew" && program.find('/') != std::string::npos;
      bool by_suffix = std::any_of(SCRIPT_SUFFIXES.begin(), SCRIPT_SUFFIXES.end(),
                                   [&](sv s) { return sv(name).ends_with(s); });
      if (by_path || by_suffix) return "script execution";
    }
    // popd goes to a folder remembered by the shell, which the command text does not show.
    if (name == "popd") return OUTSIDE;
    if (name == "cd" || name == "pushd") {
      bool target = false;
      for (size_t i = 1; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        // Skips options, but a single "-" is left for the next test since it means the previous
        // folder.
        if (a.size() >= 2 && a[0] == '-') continue;
        // Stricter than the general path rule: any absolute target is refused, even one inside the
        // root, and so are stack positions such as "+1" and targets with a variable.
        if (a == "-" || a.starts_with('/') || a.starts_with('+') || a.find('$') != std::string::npos ||
            leaves_worktree(a, root))
          return OUTSIDE;
        target = true;
        break;
      }
      // Without a target cd goes to the home folder.
      if (!target) return OUTSIDE;
    }
    if (name == "npm" || name == "pnpm" || name == "yarn") {
      for (size_t i = 1; i < rest.size(); ++i) {
        if (!rest[i].empty() && (rest[i][0] == '-' || rest[i][0] == '+')) continue;
        // "exec" is in the table of names as a shell builtin, but as a package manager's
        // subcommand it means something else. Its position is kept so that the next loop passes
        // over that one word; downloads_package and project_code judge it later.
        if (lower(rest[i]) == "exec") exempt = start + i;
        break;
      }
    }
  }
  // Runs over all the words, prefixes and arguments included. This is what catches "xargs rm", and
  // it also refuses "echo rm".
  for (size_t i = 0; i < words.size(); ++i) {
    if (exempt && *exempt == i) continue;
    const std::string& w = words[i];
    if (auto r = named_reason(w)) return r;
    // Quotes are gone by now, so a dollar sign counts even if it was inside single quotes.
    if (w.find('$') != std::string::npos) return "variable expansion";
    // any_candidate also finds paths stuck to an option: "--dir=.claude/x" and "-I.git" are caught
    // here.
    if (any_candidate(w, [](sv c) { return in_control_dir(c); })) return "control directory";
    if (any_candidate(w, [&](sv c) { return leaves_worktree(c, root); })) return OUTSIDE;
  }
  if (rest.empty()) return std::nullopt;
  flag = project_code(name, rest[0], rest);
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    // White space within a word means it was quoted or escaped and may be a command line, as in
    // "xargs 'npm test'". A word of nothing but space would only fail as an empty command, so it
    // is passed over.
    if (!has_space(w) || only_space(w)) continue;
    // A commit message is prose and is not checked as a command. The test on i guards the look at
    // the word before.
    if (name == "git" && i > 0 && is_git_message(rest[i - 1])) continue;
    // The first call has depth 0, so three nested levels are checked and a spaced word on the
    // third is refused. This bounds the recursion between this function and command_check.
    if (depth == 3) return "unrecognized command";
    auto [reason, inner_flag] = command_check(w, root, depth + 1);
    if (reason) {
      // The inner reason is a string of this call, but the function returns a view. Moving it into
      // the caller's variable keeps the text alive until the caller has copied it.
      nested = std::move(reason);
      return sv(*nested);
    }
    // Project code inside a quoted word marks the whole segment.
    flag = flag || inner_flag;
  }
  return std::nullopt;
}

/// Step 4.2: a Unicode run of letters, digits and '_' that is "drop" or "truncate".
bool drops_or_truncates(sv text) {
  if (ascii(text)) {
    auto word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (size_t i = 0; i < text.size();) {
      size_t j = i;
      while (j < text.size() && word(text[j])) ++j;
      // Only runs of 4 or 8 characters can match, so others are not copied and lowered. "dropped"
      // and "Drop_it" have 7.
      if (j - i == 4 || j - i == 8) {
        std::string run = lower(text.substr(i, j - i));
        if (run == "drop" || run == "truncate") return true;
      }
      // The character at j is known not to belong to a word, so it is stepped over.
      i = j + 1;
    }
    return false;
  }
  std::string low = lower(text);
  std::string_view s = low;
  size_t run = 0;
  auto hit = [&](size_t end) {
    sv piece = s.substr(run, end - run);
    return piece == "drop" || piece == "truncate";
  };
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    char32_t c = next_cp(s, i);
    if (!(alnum_cp(c) || c == '_')) {
      // The run goes from its start up to the separator just read. The next one starts after that
      // separator, which may be several bytes long.
      if (hit(at)) return true;
      run = i;
    }
  }
  // The last run has no separator behind it, so it is tested here.
  return hit(s.size());
}

}  // namespace


bool mentions_secret(std::string_view text) {
  return with_lower(text, [](sv low) {
    for (size_t i = 0; i < low.size(); ++i) {
      // Takes the secrets that begin with this byte one by one: the count of trailing zeros is the
      // index, and clearing the lowest set bit moves on to the next.
      for (uint32_t bits = SECRET_STARTS[static_cast<unsigned char>(low[i])]; bits; bits &= bits - 1) {
        sv secret = SECRETS[static_cast<size_t>(__builtin_ctz(bits))];
        // The length is tested first, which keeps the look at low[i + 1] within the text. The
        // second byte then rules out most candidates before the full comparison.
        if (i + secret.size() <= low.size() && secret[1] == low[i + 1] && low.compare(i, secret.size(), secret) == 0)
          return true;
      }
    }
    return false;
  });
}

std::optional<std::string_view> named_reason(std::string_view word) {
  // The result points into the table's constants and not into the lowered copy, so it may be
  // returned.
  return with_lower(after_slash(word), [](sv name) { return reason_of_name(name); });
}

// Returns the index of the program, or words.size() when there is none. For {"env", "-i", "A=1",
// "git"} it is 3.
size_t strip_prefixes(const std::vector<std::string>& words) {
  bool after_prefix = false;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    // The whole word is looked up, not its last part, so "/usr/bin/env" is no prefix and is judged
    // as a program.
    if (with_lower(w, [](sv low) { return PREFIX_SET.contains(low); })) {
      // Words with a dash are passed over only once a prefix has been seen, as its options. Before
      // that, such a word ends the search.
      after_prefix = true;
    } else if (is_assignment(w)) {
    } else if (after_prefix && w.starts_with('-')) {
    } else {
      break;
    }
  }
  return i;
}

bool reads_config(std::span<const std::string> args) {
  // One of these flags is enough, wherever it stands.
  if (has_arg(args, 0, {"-l", "--get", "--list", "--get-all", "--get-regexp"})) return true;
  for (const std::string& a : args) {
    if (a.empty()) return false;
    // The first word that is not an option decides: "config list" reads, while "config user.name
    // x" does not. With options alone the answer below is false, so an unknown form counts as a
    // write.
    if (a[0] != '-') return a == "list" || a == "get";
  }
  return false;
}

bool pip_downloads(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument is treated as a package name, and leaving here also keeps a[0] below on
    // real text.
    if (a.empty()) return true;
    if (a == "." || a == "-") continue;
    // The next word is the requirements file and not a package, so it is skipped.
    if (a == "-r" || a == "--requirement") {
      ++i;
    } else if (a == "-e" || a == "--editable") {
      if (i + 1 >= args.size()) continue;
      // Only the project's own folder is accepted after -e. Any other value counts as a download,
      // even a local path.
      if (args[i + 1] != ".") return true;
      ++i;
    } else if (a[0] != '-') {
      return true;
    }
  }
  return false;
}

bool in_control_dir(std::string_view path) {
  return any_component(path, [](sv part) {
    // The shortest name in the list has four bytes, so shorter parts need no lookup. Whole
    // components are compared: ".git" matches, ".gitignore" does not.
    return part.size() >= 4 && part[0] == '.' && with_lower(part, [](sv low) { return CONTROL_SET.contains(low); });
  });
}

bool leaves_worktree(std::string_view path, const fs::path& root) {
  // Must come first, since the absolute path rule below would otherwise refuse this harmless
  // target.
  if (path == "/dev/null") return false;
  if (path.starts_with('~')) return true;
  // Any ".." is refused, even in "a/../b" which stays inside, because nothing here resolves paths.
  if (any_component(path, [](sv part) { return part == ".."; })) return true;
  // A relative path that got this far has no ".." and counts as inside.
  if (path.starts_with('/')) return !inside_root(path, root);
  return false;
}

// Gives the first reason found, or none together with the project-code flag. A result with a
// reason always has the flag false. check_segment calls back into this function for quoted words,
// with the depth raised by one.
std::pair<std::optional<std::string>, bool> command_check(std::string_view command, const fs::path& root,
                                                          int depth) {
  using Result = std::pair<std::optional<std::string>, bool>;
  auto reason = [](sv r) { return Result{std::string(r), false}; };
  // Searches the raw text before any lexing, so these count inside quotes as well.
  if (command.find("$(") != sv::npos || command.find('`') != sv::npos || command.find("<(") != sv::npos ||
      command.find(">(") != sv::npos)
    return reason("command substitution");
  Lexer lx;
  bool open_quote = false;
  lex(command, lx, open_quote);
  if (open_quote) return reason("unbalanced quotes");
  if (lx.segments.empty()) return reason("empty command");
  bool flag = false;
  for (const auto& segment : lx.segments) {
    bool seg_flag = false;
    std::optional<std::string> nested;
    // All segments pass through this loop before the tests below start. So in "ls {a,b}; rm x" the
    // deletion is reported and not the braces. The reason is copied while nested is still alive.
    if (auto r = check_segment(segment, root, depth, seg_flag, nested)) return reason(*r);
    flag = flag || seg_flag;
  }
  if (lx.braces) return reason("brace expansion");
  // The run test looks at the words rather than the raw text so that a git
  // commit message, which is never re-checked, cannot trip it.
  for (const auto& segment : lx.segments) {
    size_t start = strip_prefixes(segment);
    bool git = start < segment.size() && name_of(segment[start]) == "git";
    // The test on i > start makes sure the word before exists and belongs to git's arguments. In
    // git commit -m "drop the cache" the message is passed over, while "echo drop" is refused.
    for (size_t i = 0; i < segment.size(); ++i)
      if (!(git && i > start && is_git_message(segment[i - 1])) && drops_or_truncates(segment[i]))
        return reason("drop or truncate");
  }
  for (const auto& segment : lx.segments) {
    size_t start = strip_prefixes(segment);
    if (start < segment.size()) {
      Words rest = Words(segment).subspan(start);
      std::string name_text = name_of(rest[0]);
      sv name = name_text;
      // Looks at the program only, unlike the network test below, which takes any word of the
      // segment.
      if (LATER_SET.contains(name)) return reason("runs a command later or elsewhere");
      if (downloads_package(name, rest)) return reason("runs a downloaded package");
    }
    // The last part of each word counts, so "echo curl" and "/usr/bin/curl" as an argument are
    // both refused.
    for (const std::string& w : segment)
      if (with_lower(after_slash(w), [](sv low) { return NETWORK_SET.contains(low); }))
        return reason("network transfer");
  }
  return {std::nullopt, flag};
}

DangerVerdict classify_command(std::string_view command, const fs::path& root) {
  // Comes before the command rules, so a text with both a secret and a deletion reports the
  // secret. command_check does not look for secrets, so its callers must.
  if (mentions_secret(command)) return {DangerVerdict::Kind::Reason, "mentions secrets or money"};
  auto [reason, flag] = command_check(command, root, 0);
  if (reason) return {DangerVerdict::Kind::Reason, std::move(*reason)};
  return {flag ? DangerVerdict::Kind::RunsProjectCode : DangerVerdict::Kind::Safe, {}};
}

// ---- Dialogs ---------------------------------------------------------------
// Written from the rules of a dialog's verdict, step by step, without the
// library's helpers: every text is decoded into code points and compared as
// such, and nothing is skipped for speed.

namespace {

constexpr sv HOOK_QUESTION = "Hook PreToolUse:Bash requires confirmation";
constexpr sv HOOK_PROJECT_CODE = "Tarnwick: runs project code [settings]";

/// The code points of a text (invalid bytes as U+FFFD, as everywhere here).
std::u32string code_points(sv text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) out.push_back(next_cp(text, i));
  return out;
}

/// The code points of a text without white space and without the box character │.
std::u32string without_space_and_bars(sv text) {
  std::u32string out;
  for (char32_t c : code_points(text))
    if (!space_cp(c) && c != U'\u2502') out.push_back(c);
  return out;
}

/// How many times `needle` occurs in `hay`, overlapping occurrences counted.
size_t occurrences(const std::u32string& hay, const std::u32string& needle) {
  size_t count = 0;
  // Written as a sum because hay.size() minus needle.size() would wrap around when the text is
  // shorter than the needle.
  for (size_t at = 0; at + needle.size() <= hay.size(); ++at)
    if (hay.compare(at, needle.size(), needle) == 0) ++count;
  return count;
}

/// Step 1: the dialog shows the danger hook's own question for project code.
bool is_project_code_question(sv text) {
  // The caller must have found HOOK_QUESTION in the text. Without it find would return npos and
  // the offset would be meaningless.
  sv remainder = text.substr(text.find(HOOK_QUESTION) + HOOK_QUESTION.size());
  // The rest of the question's own line is ignored, but there must be a line end after it.
  size_t line_end = remainder.find('\n');
  if (line_end == sv::npos) return false;
  // Counted over the whole text, also before the question, so a second mark anywhere makes the
  // dialog ambiguous and it is refused.
  if (occurrences(without_space_and_bars(text), code_points("Tarnwick:")) != 1) return false;
  // Compares everything after the line, not just a part of it, so any extra text after the
  // expected line fails.
  return without_space_and_bars(remainder.substr(line_end + 1)) == without_space_and_bars(HOOK_PROJECT_CODE);
}

/// The lines of a text as a stream reader gives them, a carriage return
/// before each line end dropped.
std::vector<std::string> read_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline sets eof when the last line has no newline, so there the carriage return is kept:
    // "a\r\nb\r" gives "a" and "b\r". A final newline adds no empty line.
    if (!line.empty() && line.back() == '\r' && !in.eof()) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines, sv between) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? std::string(between) : std::string()) + lines[i];
  return out;
}

/// Step 2: the command, then its lines joined with a space and with nothing, once each.
std::vector<std::string> command_candidates(const std::optional<std::string>& command) {
  std::vector<std::string> out;
  if (!command) return out;
  out.push_back(*command);
  // Without a newline there is nothing to join, so the command is the only candidate.
  if (command->find('\n') == std::string::npos) return out;
  std::vector<std::string> lines = read_lines(*command);
  // A space restores a break between two words and nothing restores a break within one. From "npm
  // te", newline, "st" come "npm te st" and "npm test".
  for (const std::string& c : {join(lines, " "), join(lines, "")}) {
    bool seen = false;
    // The two joins are equal when there is only one line, as in "npm test" with a newline at its
    // end; the second is then left out.
    for (const std::string& o : out) seen = seen || o == c;
    if (!seen) out.push_back(c);
  }
  return out;
}

}  // namespace

// The steps run in order and the first reason ends the function, so their order is part of the
// verdict. Project code is only remembered, and is returned if no later step finds a reason.
DangerVerdict classify(const pane_dialog::Dialog& dialog, const fs::path& root) {
  auto reason = [](sv r) { return DangerVerdict{DangerVerdict::Kind::Reason, std::string(r)}; };
  bool runs_project_code = false;
  // 1. the safety hook's own question
  if (dialog.question.find(HOOK_QUESTION) != std::string::npos) {
    // Only the project-code form of the hook's question goes on to the other steps; any other use
    // of the hook is left to the user.
    if (!is_project_code_question(dialog.question)) return reason("the safety hook asked the user");
    runs_project_code = true;
  }
  // 2. the candidates
  std::vector<std::string> candidates = command_candidates(dialog.command);
  // 3. secrets anywhere
  std::vector<std::string> texts = candidates;
  // The question and the path are searched too, but only after the candidates are known, since
  // joining lines can make a secret visible that a line break had split.
  texts.push_back(dialog.question);
  if (dialog.path) texts.push_back(*dialog.path);
  for (const std::string& t : texts)
    if (mentions_secret(t)) return reason("mentions secrets or money");
  // 4. a permission request needs a one-time option and something to judge
  if (dialog.kind == pane_dialog::DialogKind::Permission) {
    // One option that applies a single time is enough. Dialogs of another kind skip this step and
    // may pass without a command or a path.
    bool once = false;
    for (const auto& o : dialog.options) once = once || o.one_time;
    if (!once) return reason("no one-time option");
    if (!dialog.command && !dialog.path) return reason("unrecognized dialog");
  }
  // 5. the path
  if (dialog.path) {
    // An empty path has no character to disprove this and so counts as blank.
    bool blank = true;
    for (char32_t c : code_points(*dialog.path)) blank = blank && space_cp(c);
    if (blank) return reason("unrecognized dialog");
    // The dialog's path is tested as a whole, without the option forms that command words go
    // through.
    if (in_control_dir(*dialog.path)) return reason("control directory");
    if (leaves_worktree(*dialog.path, root)) return reason(OUTSIDE);
  }
  // 6. each candidate as a command
  for (const std::string& c : candidates) {
    // Every candidate has to pass, because it is not known which reading of the lines is the real
    // command. One that runs project code is enough to mark the dialog.
    auto [r, f] = command_check(c, root, 0);
    if (r) return reason(*r);
    if (f) runs_project_code = true;
  }
  // 7.
  return {runs_project_code ? DangerVerdict::Kind::RunsProjectCode : DangerVerdict::Kind::Safe, {}};
}

}  // namespace danger_reference
