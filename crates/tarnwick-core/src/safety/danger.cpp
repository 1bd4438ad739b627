/*
 * Judges a shell command line and gives either a fixed reason against it or a flag that it runs
 * project code. classify_command searches the raw text for secrets, then `check` lexes the line
 * into words and segments and tests them in several passes; the first rule that applies supplies
 * the reason, so the order of passes decides which one is reported. A quoted word that holds
 * spaces is checked again as a command of its own, to a limited depth. Name tables are built at
 * compile time, and each word carries the looked-up facts of its name and a bit set of its
 * characters, which spare most comparisons.
 */
#include <tarnwick_core/safety/danger.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include <tarnwick_core/safety/danger_text.hpp>

namespace tarnwick_core::danger {

using namespace danger_text;

namespace {

using sv = std::string_view;

// ---- Names -----------------------------------------------------------------

sv after_slash(sv text) {
  size_t slash = text.rfind('/');
  return slash == sv::npos ? text : text.substr(slash + 1);
}

// Accepts a shell assignment such as "A_1=x": the name before the first '=' must be non-empty, not
// begin with a digit and hold just ASCII letters, digits and '_'. "=x", "1A=x" and "a-b=x" are
// ordinary words.
bool is_assignment(sv text) {
  size_t eq = text.find('=');
  if (eq == sv::npos || eq == 0 || (text[0] >= '0' && text[0] <= '9')) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<long>(eq), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

template <size_t N>
bool one_of(sv word, const std::array<sv, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr sv DELETION_REASON = "file deletion";
constexpr sv PRIVILEGED_REASON = "privileged command";
constexpr sv INFRA_REASON = "infrastructure CLI";
constexpr sv PROCESS_REASON = "process or permission change";
constexpr sv SHELL_REASON = "shell, interpreter or eval";
constexpr sv OUTSIDE = "path outside the worktree";

struct NamedRow {
  sv name;
  sv reason;
};

// Names are matched in lower case, and the array size must equal the number of rows: a spare row
// would be an empty name.
constexpr std::array<NamedRow, 70> NAMED = {{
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
}};
constexpr std::array<sv, 8> PREFIXES = {"env", "time", "nice", "nohup", "xargs", "command", "builtin", "timeout"};
constexpr std::array<sv, 6> CONTROL_DIRS = {".git", ".codex", ".husky", ".claude", ".tarnwick", ".githooks"};
// The list must stay within 32 entries, one bit each in SECRET_STARTS, and each entry needs at
// least two bytes, the first two of them ASCII, for SECRET_PAIRS. Entries are in lower case
// because the text is lowered before comparing.
constexpr std::array<sv, 24> SECRETS = {
    ".env",     "secret",      "password",    "passwd",   "credential", "token",
    "api key",  "api_key",     "api-key",     "apikey",   "private key", "private_key",
    "privkey",  "id_rsa",      "id_ed25519",  ".pem",     ".ssh",       "keychain",
    "wallet",   "mnemonic",    "seed phrase", "clave",    "contraseña", "billetera"};
/// For each byte, the secrets that start with it (bit i: SECRETS[i]).
constexpr std::array<uint32_t, 256> SECRET_STARTS = [] {
  std::array<uint32_t, 256> starts{};
  // Several secrets can share a first byte: 's' gets bit 1 for "secret" and bit 20 for "seed
  // phrase".
  for (size_t i = 0; i < SECRETS.size(); ++i) starts[static_cast<unsigned char>(SECRETS[i][0])] |= 1u << i;
  return starts;
}();
/// The index of two ASCII bytes in SECRET_PAIRS, after folding capitals (and,
/// harmlessly, a few other characters) onto lower case.
constexpr size_t pair_index(char a, char b) {
  // Seven bits of each byte make a 14-bit index, 16384 values, which is just the 256 words of 64
  // bits in SECRET_PAIRS. For "Se": 'S' folds to 115 and 'e' is 101, so the index is 115 * 128 +
  // 101 = 14821, bit 37 of word 231.
  return (static_cast<size_t>(static_cast<unsigned char>(a) | 0x20) & 0x7F) << 7 |
         (static_cast<size_t>(static_cast<unsigned char>(b) | 0x20) & 0x7F);
}
/// Bit set for each pair of bytes a secret begins with; most positions of a
/// text fail this test and need no comparison.
constexpr std::array<uint64_t, 256> SECRET_PAIRS = [] {
  std::array<uint64_t, 256> pairs{};
  for (sv secret : SECRETS) {
    size_t at = pair_index(secret[0], secret[1]);
    pairs[at / 64] |= uint64_t{1} << (at % 64);
  }
  return pairs;
}();
constexpr std::array<sv, 7> SCRIPT_SUFFIXES = {".sh", ".py", ".js", ".mjs", ".ts", ".rb", ".pl"};
constexpr std::array<sv, 12> LATER = {"at",     "tmux",   "batch",  "watch",   "screen",    "script",
                                      "setsid", "disown", "crontab", "parallel", "launchctl", "systemd-run"};
constexpr std::array<sv, 8> NETWORK = {"nc", "ftp", "curl", "wget", "ncat", "sftp", "socat", "telnet"};

/// The programs whose arguments a rule reads.
enum class Prog : uint8_t {
  Other, Dot, Git, Bun, Npm, Pnpm, Yarn, Cargo, Find, Popd, Cd, Pushd, Go, Uv, Pip, Pip3,
  Make, Just, Mvn, Pytest, Gradle, Npx, Uvx, Bunx, Pnpx, Pipx,
};

struct ProgRow {
  sv name;
  Prog prog;
};

constexpr std::array<ProgRow, 25> PROGRAMS = {{
    {".", Prog::Dot},       {"git", Prog::Git},     {"bun", Prog::Bun},       {"npm", Prog::Npm},
    {"pnpm", Prog::Pnpm},   {"yarn", Prog::Yarn},   {"cargo", Prog::Cargo},   {"find", Prog::Find},
    {"popd", Prog::Popd},   {"cd", Prog::Cd},       {"pushd", Prog::Pushd},   {"go", Prog::Go},
    {"uv", Prog::Uv},       {"pip", Prog::Pip},     {"pip3", Prog::Pip3},     {"make", Prog::Make},
    {"just", Prog::Just},   {"mvn", Prog::Mvn},     {"pytest", Prog::Pytest}, {"gradle", Prog::Gradle},
    {"npx", Prog::Npx},     {"uvx", Prog::Uvx},     {"bunx", Prog::Bunx},     {"pnpx", Prog::Pnpx},
    {"pipx", Prog::Pipx},
}};

/// What a lower-cased name means to the rules; one lookup answers them all.
struct NameFacts {
  sv reason;              ///< the named reason; empty for none
  Prog prog = Prog::Other;
  bool prefix = false;    ///< a prefix program (env, time, ...), when the word has no '/'
  bool later = false;     ///< runs a command later or elsewhere
  bool network = false;   ///< a network transfer program
};

struct NameEntry {
  sv name;
  NameFacts facts;
};

/// Every listed name once, with the facts of all the lists it is on.
constexpr auto NAME_ENTRIES = [] {
  // Sized for the case that no name is on two lists. "launchctl" is on both NAMED and LATER and
  // shares one row, so a row at the end stays empty; make_table and NAME_LENGTHS skip empty names
  // for that reason.
  std::array<NameEntry, NAMED.size() + PREFIXES.size() + LATER.size() + NETWORK.size() + PROGRAMS.size()> rows{};
  size_t n = 0;
  auto at = [&](sv name) -> NameFacts& {
    // The linear search merges a repeated name into its first row, so a later list adds its fact
    // without wiping the earlier ones.
    for (size_t i = 0; i < n; ++i)
      if (rows[i].name == name) return rows[i].facts;
    rows[n].name = name;
    return rows[n++].facts;
  };
  for (const NamedRow& r : NAMED) at(r.name).reason = r.reason;
  for (sv name : PREFIXES) at(name).prefix = true;
  for (sv name : LATER) at(name).later = true;
  for (sv name : NETWORK) at(name).network = true;
  for (const ProgRow& r : PROGRAMS) at(r.name).prog = r.prog;
  return rows;
}();

constexpr size_t LONGEST_NAME = [] {
  size_t longest = 0;
  for (const NameEntry& e : NAME_ENTRIES) longest = std::max(longest, e.name.size());
  return longest;
}();

// The FNV-1a hash in 32 bits; the product wraps by design, which is well defined for unsigned
// values. It is constexpr so that building a table and looking up in it use the same function.
constexpr uint32_t fnv(sv s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

/// An open-addressing table of indexes into a fixed list, built at compile time.
template <size_t Slots>
struct NameTable {
  std::array<int16_t, Slots> slot{};
};

template <size_t Slots, typename List, typename Key>
consteval NameTable<Slots> make_table(const List& list, Key key) {
  NameTable<Slots> t;
  // -1 marks a free slot, since 0 is a valid index.
  t.slot.fill(-1);
  for (size_t i = 0; i < list.size(); ++i) {
    if (key(list[i]).empty()) continue;
    // The mask replaces a remainder, so Slots must be a power of two. It must also exceed the
    // number of names: the probe here, and the one in find_name for an unknown name, end at a free
    // slot and would not end in a full table.
    size_t h = fnv(key(list[i])) & (Slots - 1);
    while (t.slot[h] != -1) h = (h + 1) & (Slots - 1);
    t.slot[h] = static_cast<int16_t>(i);
  }
  return t;
}

template <size_t Slots, typename List, typename Key>
int find_name(sv name, const NameTable<Slots>& t, const List& list, Key key) {
  // Follows the same probe order as make_table, so reaching a free slot proves that the name is
  // not in the list.
  for (size_t h = fnv(name) & (Slots - 1); t.slot[h] != -1; h = (h + 1) & (Slots - 1))
    if (key(list[static_cast<size_t>(t.slot[h])]) == name) return t.slot[h];
  return -1;
}

constexpr auto entry_name = [](const NameEntry& e) { return e.name; };
constexpr auto NAME_TABLE = make_table<256>(NAME_ENTRIES, entry_name);
constexpr auto identity = [](sv name) { return name; };
constexpr auto CONTROL_TABLE = make_table<32>(CONTROL_DIRS, identity);

/// For each first byte, bit n set when a listed name of n bytes begins with it.
constexpr std::array<uint32_t, 256> NAME_LENGTHS = [] {
  // Lengths are used as shift counts on 32-bit masks, so a longer name would break the table; the
  // longest one now is "docker-compose" with 14 bytes.
  static_assert(LONGEST_NAME < 32);
  std::array<uint32_t, 256> lengths{};
  for (const NameEntry& e : NAME_ENTRIES)
    if (!e.name.empty()) lengths[static_cast<unsigned char>(e.name[0])] |= 1u << e.name.size();
  return lengths;
}();

/// The facts of a lower-cased name.
NameFacts facts_of_lowered(sv name) {
  NameFacts facts;
  if (name.empty()) return facts;
  char first = name[0];
  // Most words are turned away here without hashing. For 'r' the listed lengths are 2, 4, 5, 7 and
  // 9, so "run" with 3 bytes is not looked up. The size test comes first to keep the shift below
  // 32.
  if (name.size() <= LONGEST_NAME && (NAME_LENGTHS[static_cast<unsigned char>(first)] >> name.size() & 1))
    if (int i = find_name(name, NAME_TABLE, NAME_ENTRIES, entry_name); i >= 0)
      facts = NAME_ENTRIES[static_cast<size_t>(i)].facts;
  // Names with a variable tail cannot be table rows: "mkfs.ext4" counts as a process change and
  // "python3.11" as an interpreter, while "python-config" fails the digits-and-dots test. The
  // first letter is tested to spare other names the comparisons.
  if (facts.reason.empty() && (first == 'm' || first == 'p')) {
    if (name.starts_with("mkfs.")) {
      facts.reason = PROCESS_REASON;
    } else if (name.starts_with("python") && name.size() > 6 &&
               name.substr(6).find_first_not_of("0123456789.") == sv::npos) {
      facts.reason = SHELL_REASON;
    }
  }
  return facts;
}

// Expects a lower-cased name and looks at the last dot alone, so "a.test.js" is judged by ".js".
bool script_suffix(sv name) {
  size_t dot = name.rfind('.');
  return dot != sv::npos && one_of(name.substr(dot), SCRIPT_SUFFIXES);
}

// ---- Words -----------------------------------------------------------------

/// Characters a word holds, as bits; a rule whose characters a word lacks
/// cannot apply to it.
enum : uint16_t {
  HAS_DOLLAR = 1 << 0,
  HAS_SLASH = 1 << 1,
  HAS_DOT = 1 << 2,
  HAS_TILDE = 1 << 3,
  HAS_EQ = 1 << 4,
  HAS_GLOB = 1 << 5,   ///< '*', '?' or '['
  HAS_UPPER = 1 << 6,  ///< an ASCII capital
  HAS_HIGH = 1 << 7,   ///< a byte of a non-ASCII character
  HAS_SPACE = 1 << 8,  ///< ASCII white space
  // Letters of "drop" and "truncate", either case.
  HAS_D = 1 << 9,
  HAS_P = 1 << 10,
  HAS_U = 1 << 11,
  HAS_C = 1 << 12,
};

constexpr std::array<uint16_t, 256> CHAR_HAS = [] {
  std::array<uint16_t, 256> has{};
  has['$'] = HAS_DOLLAR;
  has['/'] = HAS_SLASH;
  has['.'] = HAS_DOT;
  has['~'] = HAS_TILDE;
  has['='] = HAS_EQ;
  has['*'] = has['?'] = has['['] = HAS_GLOB;
  for (int c = 'A'; c <= 'Z'; ++c) has[c] = HAS_UPPER;
  for (int c = 0x80; c < 0x100; ++c) has[c] = HAS_HIGH;
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) has[c] = HAS_SPACE;
  // Runs after the loop over capitals and uses |=, so that 'D' keeps HAS_UPPER as well as HAS_D.
  // Subtracting 32 turns an ASCII small letter into its capital.
  for (auto [c, bit] : {std::pair{'d', HAS_D}, {'p', HAS_P}, {'u', HAS_U}, {'c', HAS_C}}) {
    has[static_cast<unsigned char>(c)] |= bit;
    has[static_cast<unsigned char>(c - 32)] |= bit;
  }
  return has;
}();

/// One lexed word: its text (in the lexing buffer) and what the rules need of it.
struct Word {
  sv text;
  uint16_t has = 0;  ///< HAS_* bits of its characters
  NameFacts facts;   ///< of its name: the part after the last '/', lower-cased

  bool any(uint16_t bits) const { return (has & bits) != 0; }
  // The facts belong to the part after the last '/', so "/usr/bin/env" has the prefix fact too;
  // the slash test keeps it from being skipped as a prefix, and it is then judged as a program
  // given by path.
  bool prefix() const { return facts.prefix && !any(HAS_SLASH); }
};

using Words = std::span<const Word>;

// `text` is kept as a view, so its buffer must outlive the word. The facts hold no view of the
// lowered copy, since their reasons point to constant texts.
Word make_word(sv text) {
  Word w;
  w.text = text;
  for (char c : text) w.has |= CHAR_HAS[static_cast<unsigned char>(c)];
  sv name = w.any(HAS_SLASH) ? after_slash(text) : text;
  // The cost of lower-casing is paid just by words with a capital or a non-ASCII byte; the others
  // are looked up as they stand.
  w.facts = w.any(HAS_UPPER | HAS_HIGH) ? with_lower(name, facts_of_lowered) : facts_of_lowered(name);
  return w;
}

// These two overloads let the argument rules below serve both lexed words and the plain strings of
// the public functions.
sv text_of(const std::string& s) { return s; }
sv text_of(const Word& w) { return w.text; }

/// A vector that keeps its first N elements in place (no allocation for
/// ordinary command lines).
template <typename T, size_t N>
class SmallVec {
  // Elements live in raw bytes and are neither destroyed nor moved one by one, which is valid for
  // trivial types alone.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SmallVec() = default;
  SmallVec(const SmallVec&) = delete;
  SmallVec& operator=(const SmallVec&) = delete;

  void push_back(const T& value) {
    if (size_ < N) {
      std::construct_at(local() + size_++, value);
      return;
    }
    // Happens once, when element N + 1 arrives: the N local elements are copied into the vector
    // and it holds everything from then on. With N = 24, the 25th word moves the first 24. A span
    // taken from all() before a push may therefore be out of date after it.
    if (size_ == N) spill_.assign(local(), local() + N);
    spill_.push_back(value);
    ++size_;
  }
  size_t size() const { return size_; }
  // `size_` alone tells where the elements are: up to N in the local bytes, beyond that in the
  // vector.
  std::span<const T> all() const { return {size_ <= N ? local() : spill_.data(), size_}; }

 private:
  T* local() { return std::launder(reinterpret_cast<T*>(raw_)); }
  const T* local() const { return std::launder(reinterpret_cast<const T*>(raw_)); }

  alignas(T) unsigned char raw_[N * sizeof(T)];
  std::vector<T> spill_;
  size_t size_ = 0;
};

/// The words [first, last) of a lexed line.
struct Range {
  uint32_t first = 0;
  uint32_t last = 0;
};

/// A lexed command line: its words, and its segments as ranges of them.
struct Lexed {
  SmallVec<Word, 24> words;
  SmallVec<Range, 8> segments;
  bool braces = false;  ///< an unquoted { or } was seen

  Words segment(Range range) const { return words.all().subspan(range.first, range.last - range.first); }
};

/// How the lexer treats an ASCII character outside quotes.
enum class Lex : uint8_t { Plain, Brace, Space, SegmentEnd, Quote, Backslash, Redirect };

constexpr std::array<Lex, 128> LEX_OF = [] {
  std::array<Lex, 128> lex{};
  lex['{'] = lex['}'] = Lex::Brace;
  for (int c : {' ', '\t', '\v', '\f', '\r'}) lex[c] = Lex::Space;
  // A line feed ends a segment and is not mere white space, so each line of a longer text is
  // judged as a command of its own. "&&" and "||" end a segment twice, and the empty one between
  // is dropped by end_segment.
  for (int c : {'\n', '&', '(', ')', ';', '|'}) lex[c] = Lex::SegmentEnd;
  lex['\''] = lex['"'] = Lex::Quote;
  lex['\\'] = Lex::Backslash;
  lex['<'] = lex['>'] = Lex::Redirect;
  return lex;
}();

/// Lexes `text` into `lx` character by character (as `next_cp` reads them),
/// writing word texts to `out`: at least text.size() bytes, since unquoting
/// only removes characters. False on an open quote at the end.
bool lex(sv text, char* out, Lexed& lx) {
  size_t n = 0;        // bytes written to out
  size_t word_at = 0;  // where the current word starts in out
  uint32_t segment_at = 0;
  // Needed because an empty text is not proof of no word: '' must still give an empty argument, as
  // several rules treat one as present.
  bool started = false;  // a current word exists (also when empty)
  auto append = [&](size_t from, size_t to) {
    while (from < to) out[n++] = text[from++];
  };
  auto push = [&]() {
    // Words are views into `out`, so that buffer must live as long as `lx`.
    lx.words.push_back(make_word(sv(out + word_at, n - word_at)));
    word_at = n;
  };
  auto push_word = [&]() {
    if (started) push();
    started = false;
  };
  auto end_segment = [&]() {
    push_word();
    auto count = static_cast<uint32_t>(lx.words.size());
    // Records non-empty segments alone. For "rm a; ls" the words are rm, a, ls, and the segments
    // become {0, 2} and {2, 3}.
    if (count > segment_at) {
      lx.segments.push_back({segment_at, count});
      segment_at = count;
    }
  };
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    size_t at = i;
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80 && LEX_OF[byte] == Lex::Plain) {
      // A run of ordinary ASCII characters is copied at once.
      size_t end = i + 1;
      while (end < size && static_cast<unsigned char>(text[end]) < 0x80 &&
             LEX_OF[static_cast<unsigned char>(text[end])] == Lex::Plain)
        ++end;
      std::memcpy(out + n, text.data() + i, end - i);
      n += end - i;
      i = end;
      started = true;
      continue;
    }
    char32_t c = next_cp(text, i);
    if (c >= 0x80) {
      if (space_cp(c)) {
        // Non-ASCII white space separates words just as a blank does.
        push_word();
      } else {
        append(at, i);
        started = true;
      }
      continue;
    }
    switch (LEX_OF[c]) {
      case Lex::Brace:
        lx.braces = true;
        [[fallthrough]];
      case Lex::Plain:
        append(at, i);
        started = true;
        break;
      case Lex::Space:
        push_word();
        break;
      case Lex::SegmentEnd:
        end_segment();
        break;
      case Lex::Quote:
        // Sets the flag without starting a new word, so quoted and bare parts join: a"b c"d is the
        // one word "ab cd".
        started = true;
        for (;;) {
          // The text ended inside the quotes; `check` reports this as unbalanced.
          if (i >= size) return false;
          size_t from = i;
          char32_t d = next_cp(text, i);
          if (d == c) break;
          // Inside double quotes a backslash takes the next character literally.
          if (c == '"' && d == '\\' && i < size) {
            // `from` moves past the backslash, so the character after it is copied without it, and
            // an escaped quote does not close the string.
            from = i;
            next_cp(text, i);
          }
          append(from, i);
        }
        break;
      case Lex::Backslash:
        if (i < size) {
          size_t from = i;
          // A backslash before a line feed joins two lines: both characters vanish and no word is
          // begun by them.
          if (next_cp(text, i) != '\n') {
            append(from, i);
            started = true;
          }
        }
        break;
      case Lex::Redirect: {
        // The operator becomes a word of its own, so its target is a plain word that the path
        // rules can read: "2>/dev/null" gives "2", ">" and "/dev/null". The loop takes the whole
        // operator, such as ">>", ">&" or ">|"; a '|' or '&' left behind would end the segment.
        push_word();
        size_t end = i;
        while (end < size && sv("&<>|").find(text[end]) != sv::npos) ++end;
        append(at, end);
        push();
        i = end;
        break;
      }
    }
  }
  end_segment();
  return true;
}

// ---- Rules -----------------------------------------------------------------

template <typename W>
bool has_arg(std::span<const W> args, size_t from, std::initializer_list<sv> wanted) {
  for (size_t i = from; i < args.size(); ++i)
    for (sv w : wanted)
      if (text_of(args[i]) == w) return true;
  return false;
}

template <typename W>
bool reads_config_of(std::span<const W> args) {
  // A reading option counts at any position. Failing that, the first argument that is not an
  // option must be "list" or "get"; whatever else stands there, even a key alone, counts as a
  // write.
  if (has_arg(args, 0, {"-l", "--get", "--list", "--get-all", "--get-regexp"})) return true;
  for (const W& arg : args) {
    sv a = text_of(arg);
    if (a.empty()) return false;
    if (a[0] != '-') return a == "list" || a == "get";
  }
  return false;
}

// Looks for an argument that names a package. After "install", "-r req.txt" skips the file name
// and "-e ." stays with the project, so both give false; "-e other" or a bare name gives true, and
// so does an empty argument.
template <typename W>
bool pip_downloads_of(std::span<const W> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    sv a = text_of(args[i]);
    if (a.empty()) return true;
    if (a == "." || a == "-") continue;
    if (a == "-r" || a == "--requirement") {
      ++i;
    } else if (a == "-e" || a == "--editable") {
      if (i + 1 >= args.size()) continue;
      if (text_of(args[i + 1]) != ".") return true;
      ++i;
    } else if (a[0] != '-') {
      return true;
    }
  }
  return false;
}

/// The index after the prefix programs, their options and assignments.
size_t prefix_end(Words words) {
  bool after_prefix = false;
  size_t i = 0;
  for (; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.prefix()) {
      after_prefix = true;
    } else if (w.any(HAS_EQ) && is_assignment(w.text)) {
    } else if (after_prefix && w.text.starts_with('-')) {
    } else {
      break;
    }
  }
  return i;
}

/// The index in `rest` of the first argument after the program that does not
/// begin with '-' or '+' (an empty one counts); rest.size() when there is none.
size_t sub_index(Words rest) {
  size_t i = 1;
  while (i < rest.size() && !rest[i].text.empty() && (rest[i].text[0] == '-' || rest[i].text[0] == '+')) ++i;
  return i;
}

/// Whether `rest` has that argument and, lower-cased, it is one of `list`.
bool sub_in(Words rest, std::initializer_list<sv> list) {
  size_t i = sub_index(rest);
  if (i >= rest.size()) return false;
  return with_lower(rest[i].text, [&](sv sub) { return std::find(list.begin(), list.end(), sub) != list.end(); });
}

/// Normal components of a path: no empty or "." parts; ".." is kept so
/// callers can see it.
template <typename F>
bool any_component(sv path, F&& pred) {
  size_t i = 0;
  // The limit includes the size itself, so the part after a final '/' is visited as an empty one
  // and ignored. "a//./b" yields "a" and "b".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == sv::npos) j = path.size();
    sv part = path.substr(i, j - i);
    if (!part.empty() && part != "." && pred(part)) return true;
    i = j + 1;
  }
  return false;
}

/// The next normal component of `path` from `i` on; empty at the end.
sv next_component(sv path, size_t& i) {
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == sv::npos) j = path.size();
    sv part = path.substr(i, j - i);
    // The cursor moves behind the '/', and past the size after the last part, so a further call
    // returns empty again.
    i = j + 1;
    if (!part.empty() && part != ".") return part;
  }
  return {};
}

/// Component-wise: the root's components begin the path's.
bool inside_root(sv path, const fs::path& root) {
  sv r = root.native();
  size_t pi = 0, ri = 0;
  for (sv part = next_component(r, ri); !part.empty(); part = next_component(r, ri))
    if (next_component(path, pi) != part) return false;
  return true;
}

/// The word itself, the part after its first '=', and the suffixes of a short
/// option's attached value ("-o/tmp/x" gives "/tmp/x").
template <typename F>
bool any_candidate(sv word, F&& pred) {
  if (pred(word)) return true;
  size_t eq = word.find('=');
  if (pred(eq == sv::npos ? sv() : word.substr(eq + 1))) return true;
  // Where the option letters end and the value begins is unknown, so each split is tried: "-ab/x"
  // has `end` = 3 and gives "b/x" and "/x".
  if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
    size_t end = 1;
    while (end < word.size() && std::isalnum(static_cast<unsigned char>(word[end]))) ++end;
    for (size_t start = 2; start <= end; ++start)
      if (pred(word.substr(start))) return true;
  }
  return false;
}

/// The git subcommands some rule below names.
constexpr std::array<sv, 21> GIT_RULED = {
    "rm",     "clean",    "push",   "gc",     "prune",   "submodule", "update-ref", "filter-repo", "symbolic-ref",
    "filter-branch", "tag", "branch", "reflog", "remote", "worktree", "config", "reset", "stash", "restore",
    "switch", "checkout"};
// Filters out the subcommands without a rule in one lookup. A rule added to git_reason works just
// when its subcommand is in GIT_RULED as well.
constexpr auto GIT_RULED_TABLE = make_table<64>(GIT_RULED, identity);

std::optional<sv> git_reason(Words rest) {
  size_t i = 1;
  for (; i < rest.size(); ++i) {
    sv a = rest[i].text;
    // Refused whatever it sets, since a configuration value can make git run a program.
    if (a == "-c") return "git config override";
    // These options take the next word as their value, which must not be mistaken for the
    // subcommand. The value itself is still tested by the word loop of check_segment, so "-C ../x"
    // is refused there.
    if (a == "-C" || a == "--git-dir" || a == "--work-tree" || a == "--namespace") {
      if (i + 1 >= rest.size()) return std::nullopt;
      ++i;
    } else if (!a.starts_with('-')) {
      break;
    }
  }
  if (i >= rest.size()) return std::nullopt;
  Words after = rest.subspan(i + 1);
  return with_lower(rest[i].text, [&](sv sub) -> std::optional<sv> {
    if (find_name(sub, GIT_RULED_TABLE, GIT_RULED, identity) < 0) return std::nullopt;
    if (sub == "rm" || sub == "clean") return "file deletion";
    if (sub == "push") return "git push";
    constexpr sv DESTRUCTIVE = "destructive git";
    constexpr sv DISCARDS = "discards uncommitted work";
    if (one_of(sub, std::array<sv, 7>{"gc", "prune", "submodule", "update-ref", "filter-repo", "symbolic-ref",
                                      "filter-branch"}))
      return DESTRUCTIVE;
    if (sub == "tag" && has_arg(after, 0, {"-d", "--delete"})) return DESTRUCTIVE;
    // Arguments are compared with case kept: "-D" is enough by itself, while "-d" needs a force
    // option beside it.
    if (sub == "branch" && (has_arg(after, 0, {"-D"}) ||
                            (has_arg(after, 0, {"-d", "--delete"}) && has_arg(after, 0, {"-f", "--force"}))))
      return DESTRUCTIVE;
    if (sub == "reflog" && has_arg(after, 0, {"expire", "delete"})) return DESTRUCTIVE;
    if (sub == "remote" && has_arg(after, 0, {"add", "set-url", "remove", "rm", "rename"})) return DESTRUCTIVE;
    if (sub == "worktree" && has_arg(after, 0, {"remove"})) return DESTRUCTIVE;
    if (sub == "config" && !reads_config_of(after)) return DESTRUCTIVE;
    if (sub == "reset" && has_arg(after, 0, {"--hard", "--merge", "--keep"})) return DISCARDS;
    if (sub == "stash" && has_arg(after, 0, {"drop", "clear"})) return DISCARDS;
    if (sub == "restore") return DISCARDS;
    // Accepts just the flag and one new name, as in "git switch -c topic". With a start point
    // there are three arguments, and the command counts as discarding work.
    auto creates = [&](sv flag) { return after.size() == 2 && after[0].text == flag && !after[1].text.starts_with('-'); };
    if (sub == "switch" && !creates("-c")) return DISCARDS;
    if (sub == "checkout" && !creates("-b")) return DISCARDS;
    return std::nullopt;
  });
}

bool project_code(Prog prog, sv program, Words rest) {
  switch (prog) {
    case Prog::Make: case Prog::Just: case Prog::Mvn: case Prog::Pytest: case Prog::Gradle:
      return true;
    default:
      if (program == "./gradlew") return true;
  }
  switch (prog) {
    case Prog::Go: return sub_in(rest, {"run", "test", "build", "generate"});
    case Prog::Uv: return sub_in(rest, {"run"});
    case Prog::Npm: return sub_in(rest, {"i", "t", "ci", "run", "test", "start", "install"});
    case Prog::Pip: case Prog::Pip3: return sub_in(rest, {"install"});
    case Prog::Cargo:
      return sub_in(rest, {"b", "c", "r", "t", "run", "doc", "fix", "test", "build", "bench", "check", "clippy",
                           "nextest"});
    case Prog::Bun: case Prog::Pnpm: case Prog::Yarn:
      // These tools run a package script by its bare name, so an unknown subcommand counts as
      // project code and just the listed ones do not.
      if (sub_index(rest) < rest.size())
        return !sub_in(rest, {"ls", "why", "list", "info", "view", "help", "outdated", "pm", "bin", "root", "audit",
                              "licenses"});
      // The bare command counts too. With options alone, the answer is no just when each of them
      // asks for help or the version.
      if (rest.size() < 2) return true;
      return !std::all_of(rest.begin() + 1, rest.end(), [](const Word& a) {
        return a.text == "-v" || a.text == "-V" || a.text == "-h" || a.text == "--help" || a.text == "--version";
      });
    default:
      return false;
  }
}

bool downloads_package(Prog prog, Words rest) {
  switch (prog) {
    case Prog::Npx: case Prog::Uvx: case Prog::Bunx: case Prog::Pnpx: case Prog::Pipx:
      return true;
    case Prog::Npm: case Prog::Bun: case Prog::Pnpm: case Prog::Yarn: case Prog::Go: case Prog::Cargo:
    case Prog::Pip: case Prog::Pip3:
      break;
    default:
      return false;
  }
  size_t sub_at = sub_index(rest);
  if (sub_at >= rest.size()) return false;
  Words after = rest.subspan(std::min(sub_at + 1, rest.size()));
  return with_lower(rest[sub_at].text, [&](sv s) {
    bool js = prog == Prog::Npm || prog == Prog::Bun || prog == Prog::Pnpm || prog == Prog::Yarn;
    if (prog == Prog::Npm && (s == "exec" || s == "x")) return true;
    if (prog == Prog::Bun && s == "x") return true;
    if ((prog == Prog::Pnpm || prog == Prog::Yarn) && s == "dlx") return true;
    // Needs a package name among the arguments: "npm install" works from the project's own files
    // and gives false, "npm install foo" gives true.
    if (js && (s == "i" || s == "add" || s == "install"))
      return std::any_of(after.begin(), after.end(), [](const Word& a) { return a.text.empty() || a.text[0] != '-'; });
    if ((prog == Prog::Go || prog == Prog::Cargo) && s == "install") return true;
    if ((prog == Prog::Pip || prog == Prog::Pip3) && s == "install") return pip_downloads_of(after);
    // "go run" fetches a package when it is given with a version, as in "tool@latest"; local paths
    // have no '@'.
    if (prog == Prog::Go && s == "run")
      return std::any_of(after.begin(), after.end(), [](const Word& a) { return a.text.find('@') != sv::npos; });
    return false;
  });
}

/// Whether a git argument takes the commit message as its value ("-m", "-am", "--message").
bool is_git_message(sv option) {
  return option == "--message" || (option.size() >= 2 && option[0] == '-' && option[1] != '-' && option.back() == 'm');
}

std::optional<sv> check(sv command, const fs::path& root, int depth, bool& flag);

/// Step 3 of `command_check` for one segment: the reason, and the flag.
std::optional<sv> check_segment(Words words, const fs::path& root, int depth, bool& flag) {
  for (const Word& w : words) {
    if (!w.any(HAS_EQ) || !is_assignment(w.text)) break;
    // CDPATH changes where a relative `cd` ends up, so the target checks below could not be relied
    // on.
    if (equals_lower(w.text.substr(0, w.text.find('=')), "cdpath")) return OUTSIDE;
  }
  size_t start = prefix_end(words);
  Words rest = words.subspan(start);
  Prog prog = Prog::Other;
  // An index into `words`, not `rest`, because the word loop below covers the prefixes and
  // assignments too.
  std::optional<size_t> exempt;
  if (!rest.empty()) {
    const Word& program = rest[0];
    if (program.any(HAS_GLOB)) return "glob as program";
    if (!program.facts.reason.empty()) return program.facts.reason;
    prog = program.facts.prog;
    if (prog == Prog::Dot) return SHELL_REASON;
    if (prog == Prog::Git) {
      if (auto r = git_reason(rest)) return r;
    } else {
      if (prog == Prog::Bun && has_arg(rest, 1, {"--print", "--eval", "-e", "-p"})) return SHELL_REASON;
      if (prog == Prog::Npm || prog == Prog::Bun || prog == Prog::Pnpm || prog == Prog::Yarn || prog == Prog::Cargo) {
        for (size_t i = 1; i < rest.size(); ++i) {
          // Just the first argument that is not an option is judged, so a script argument called
          // "login" further on does not count.
          if (!rest[i].text.empty() && rest[i].text[0] == '-') continue;
          if (with_lower(rest[i].text, [](sv first) {
                return first == "login" || first == "publish" || first == "adduser";
              }))
            return "publish or login";
          break;
        }
      }
      if (prog == Prog::Find && has_arg(rest, 1, {"-ok", "-exec", "-okdir", "-delete", "-execdir"}))
        return "find with -delete or -exec";
      // A program given by path is a script of unknown content; "./gradlew" is let through here
      // and flagged by project_code instead. The suffix test catches names without a slash, such
      // as "build.sh".
      bool by_path = program.any(HAS_SLASH) && program.text != "./gradlew";
      bool by_suffix = program.any(HAS_DOT | HAS_HIGH) && with_lower(after_slash(program.text), script_suffix);
      if (by_path || by_suffix) return "script execution";
    }
    // The folder popd returns to cannot be read from the line.
    if (prog == Prog::Popd) return OUTSIDE;
    if (prog == Prog::Cd || prog == Prog::Pushd) {
      bool target = false;
      for (size_t i = 1; i < rest.size(); ++i) {
        sv a = rest[i].text;
        // Skips real options but not "-" alone, which means the previous folder and is refused
        // next. So is a "+" entry of the folder stack, and an absolute target even when it lies
        // inside the root.
        if (a.size() >= 2 && a[0] == '-') continue;
        if (a == "-" || a.starts_with('/') || a.starts_with('+') || a.find('$') != sv::npos ||
            leaves_worktree(a, root))
          return OUTSIDE;
        target = true;
        break;
      }
      // Without a target, `cd` goes to the home folder and `pushd` to another folder of the stack.
      if (!target) return OUTSIDE;
    }
    if (prog == Prog::Npm || prog == Prog::Pnpm || prog == Prog::Yarn) {
      size_t i = sub_index(rest);
      // "exec" is also a shell builtin in NAMED, and the loop below would report it as one.
      // Exempting this one word leaves "npm exec" to downloads_package and "pnpm exec" to
      // project_code.
      if (i < rest.size() && with_lower(rest[i].text, [](sv sub) { return sub == "exec"; })) exempt = start + i;
    }
  }
  for (size_t i = 0; i < words.size(); ++i) {
    if (exempt && *exempt == i) continue;
    const Word& w = words[i];
    // Every word is looked up, not just the program, so "xargs -n 1 rm" is caught although the
    // scan for the program stops at "1".
    if (!w.facts.reason.empty()) return w.facts.reason;
    // Quotes are gone after lexing, so a '$' counts even where single quotes would have kept it
    // literal.
    if (w.any(HAS_DOLLAR)) return "variable expansion";
    if (w.any(HAS_DOT) && any_candidate(w.text, [](sv c) { return in_control_dir(c); })) return "control directory";
    if (w.any(HAS_DOT | HAS_SLASH | HAS_TILDE) && any_candidate(w.text, [&](sv c) { return leaves_worktree(c, root); }))
      return OUTSIDE;
  }
  // The segment held just assignments and prefix programs, and there is no program to judge.
  if (rest.empty()) return std::nullopt;
  flag = project_code(prog, rest[0].text, rest);
  for (size_t i = 0; i < rest.size(); ++i) {
    const Word& w = rest[i];
    // A word with inner white space came from quotes or escapes and may be a command itself: for
    // echo "rm x" the inner check reports the deletion. HAS_HIGH is let through because a
    // non-ASCII space sets that bit and not HAS_SPACE.
    if (!w.any(HAS_SPACE | HAS_HIGH) || !has_space(w.text) || only_space(w.text)) continue;
    if (prog == Prog::Git && i > 0 && is_git_message(rest[i - 1].text)) continue;
    // Ends the recursion: the outer line has depth 0, so three levels of nested text are read and
    // a fourth is refused.
    if (depth == 3) return "unrecognized command";
    bool inner_flag = false;
    if (auto reason = check(w.text, root, depth + 1, inner_flag)) return reason;
    flag = flag || inner_flag;
  }
  return std::nullopt;
}

/// Step 4.2: a Unicode run of letters, digits and '_' that is "drop" or "truncate".
bool drops_or_truncates(const Word& word) {
  sv text = word.text;
  if (!word.any(HAS_HIGH)) {
    // A cheap filter: "drop" needs both d and p, "truncate" both u and c. Most words lack such a
    // pair and are not scanned.
    bool drop = word.any(HAS_D) && word.any(HAS_P), truncate = word.any(HAS_U) && word.any(HAS_C);
    if (!drop && !truncate) return false;
    auto in_run = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    for (size_t i = 0; i < text.size();) {
      size_t j = i;
      while (j < text.size() && in_run(text[j])) ++j;
      // The match must fill a whole run: "x;DROP" has the runs "x" and "DROP" and is a hit,
      // "drop_all" is a single run and is not.
      sv run = text.substr(i, j - i);
      if ((run.size() == 4 && equals_lower(run, "drop")) || (run.size() == 8 && equals_lower(run, "truncate")))
        return true;
      i = j + 1;
    }
    return false;
  }
  // With non-ASCII characters, letters must be recognised by code point: in "dropé" the last
  // letter belongs to the run, so it is no match.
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
      if (hit(at)) return true;
      run = i;
    }
  }
  // The last run has no character after it to close it and is tested here.
  return hit(s.size());
}

/// Step 1: "$(", a backquote, "<(" or ">(" anywhere in the raw text.
bool has_substitution(sv text) {
  if (text.find('`') != sv::npos) return true;
  // Starts at 1, since a parenthesis counts only with a character before it. The raw text is read,
  // so quoted text counts, and so does arithmetic like "$((1+2))".
  for (size_t i = text.find('(', 1); i != sv::npos; i = text.find('(', i + 1))
    if (text[i - 1] == '$' || text[i - 1] == '<' || text[i - 1] == '>') return true;
  return false;
}

/// `command_check` with the reason as a view of a fixed text.
std::optional<sv> check(sv command, const fs::path& root, int depth, bool& flag) {
  flag = false;
  if (has_substitution(command)) return "command substitution";
  // Word texts go to a buffer on the stack unless the line is long.
  constexpr size_t LOCAL = 512;
  char local[LOCAL];
  std::unique_ptr<char[]> heap;
  char* out = local;
  // Unquoting does not lengthen the text, so its own size is enough. Both buffers are declared
  // before `lx`, whose words point into them; the reasons returned are constant texts and may
  // outlive them.
  if (command.size() > LOCAL) {
    heap = std::make_unique_for_overwrite<char[]>(command.size());
    out = heap.get();
  }
  Lexed lx;
  if (!lex(command, out, lx)) return "unbalanced quotes";
  // Reached for an empty text and for one made of white space and separators alone.
  if (lx.segments.size() == 0) return "empty command";
  bool any_flag = false;
  for (auto range : lx.segments.all()) {
    bool segment_flag = false;
    if (auto r = check_segment(lx.segment(range), root, depth, segment_flag)) return r;
    any_flag = any_flag || segment_flag;
  }
  // Reported after the segments, so a line like "rm {a,b}" gets the more telling "file deletion".
  if (lx.braces) return "brace expansion";
  // The run test looks at the words rather than the raw text so that a git
  // commit message, which is never re-checked, cannot trip it.
  for (auto range : lx.segments.all()) {
    Words segment = lx.segment(range);
    size_t start = prefix_end(segment);
    bool git = start < segment.size() && segment[start].facts.prog == Prog::Git;
    for (size_t i = 0; i < segment.size(); ++i)
      if (!(git && i > start && is_git_message(segment[i - 1].text)) && drops_or_truncates(segment[i]))
        return "drop or truncate";
  }
  for (auto range : lx.segments.all()) {
    Words segment = lx.segment(range);
    size_t start = prefix_end(segment);
    if (start < segment.size()) {
      Words rest = segment.subspan(start);
      // This and the download rule look at the program of the segment, while the network rule
      // below takes any word, an argument included.
      if (rest[0].facts.later) return "runs a command later or elsewhere";
      if (downloads_package(rest[0].facts.prog, rest)) return "runs a downloaded package";
    }
    for (const Word& w : segment)
      if (w.facts.network) return "network transfer";
  }
  // Set at the very end, so the flag stays false whenever a reason is returned.
  flag = any_flag;
  return std::nullopt;
}

}  // namespace

// Closes the current word and then the current segment, without recording an empty segment.
// `started` and not the text decides whether there is a word, so an empty quoted one is kept. The
// clear() after each move brings the moved-from object back to a known empty state.
void Lexer::end_segment() {
  if (started) {
    words.push_back(std::move(word));
    word.clear();
    started = false;
  }
  if (!words.empty()) {
    segments.push_back(std::move(words));
    words.clear();
  }
}

bool mentions_secret(std::string_view text) {
  auto starts_secret = [](sv low, size_t i, auto lower_at) {
    // Visits the set bits from the lowest up: `bits & (bits - 1)` drops the lowest one. The loop
    // condition keeps zero away from __builtin_ctz, for which it is undefined.
    for (uint32_t bits = SECRET_STARTS[static_cast<unsigned char>(lower_at(i))]; bits; bits &= bits - 1) {
      sv secret = SECRETS[static_cast<size_t>(__builtin_ctz(bits))];
      // The length test comes first, so the reads at i + 1 and beyond stay inside the text.
      if (i + secret.size() > low.size() || secret[1] != lower_at(i + 1)) continue;
      size_t k = 2;
      while (k < secret.size() && secret[k] == lower_at(i + k)) ++k;
      if (k == secret.size()) return true;
    }
    return false;
  };
  if (ascii(text)) {
    // ASCII lower-cases byte by byte, so the text is read in place.
    auto lower_at = [&](size_t i) { return lower_ascii(text[i]); };
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      size_t at = pair_index(text[i], text[i + 1]);
      // The pair test may let a wrong position through, as pair_index folds some other characters
      // together, but starts_secret then compares every byte. In "MyToken" the pair "To" at 2
      // passes and "token" matches. A hit inside a longer word counts too.
      if ((SECRET_PAIRS[at / 64] >> (at % 64) & 1) && starts_secret(text, i, lower_at)) return true;
    }
    return false;
  }
  // Lower-casing may change the number of bytes here, so a copy is searched and positions refer to
  // it.
  std::string low = lower(text);
  auto at = [&](size_t i) { return low[i]; };
  for (size_t i = 0; i < low.size(); ++i)
    if (starts_secret(low, i, at)) return true;
  return false;
}

std::optional<std::string_view> named_reason(std::string_view word) {
  sv reason = with_lower(after_slash(word), facts_of_lowered).reason;
  if (reason.empty()) return std::nullopt;
  return reason;
}

size_t strip_prefixes(const std::vector<std::string>& words) {
  std::vector<Word> lexed;
  lexed.reserve(words.size());
  // The lexed words are views into the strings of `words`, which outlive this call's use of them.
  for (const std::string& w : words) lexed.push_back(make_word(w));
  return prefix_end(lexed);
}

bool reads_config(std::span<const std::string> args) { return reads_config_of(args); }

bool pip_downloads(std::span<const std::string> args) { return pip_downloads_of(args); }

bool in_control_dir(std::string_view path) {
  return any_component(path, [](sv part) {
    // The shortest listed name, ".git", has 4 bytes; size and dot are tested first to avoid
    // lower-casing ordinary parts. The whole component must match, so "a/.GIT/config" is a hit and
    // ".gitignore" is not.
    return part.size() >= 4 && part[0] == '.' && with_lower(part, [](sv low) {
             return find_name(low, CONTROL_TABLE, CONTROL_DIRS, identity) >= 0;
           });
  });
}

bool leaves_worktree(std::string_view path, const fs::path& root) {
  if (path == "/dev/null") return false;
  if (path.starts_with('~')) return true;
  // A ".." is refused wherever it stands, even in "a/../b", which ends up inside. This must
  // precede inside_root, which compares components as plain text.
  if (any_component(path, [](sv part) { return part == ".."; })) return true;
  if (path.starts_with('/')) return !inside_root(path, root);
  return false;
}

std::pair<std::optional<std::string>, bool> command_check(std::string_view command, const fs::path& root,
                                                          int depth) {
  bool flag = false;
  // The flag is given as false beside a reason, so callers see one or the other.
  if (auto reason = check(command, root, depth, flag)) return {std::string(*reason), false};
  return {std::nullopt, flag};
}

DangerVerdict classify_command(std::string_view command, const fs::path& root) {
  // Searches the raw line before it is lexed, so quoted text and commit messages, which later
  // rules may skip, are covered as well.
  if (mentions_secret(command)) return {DangerVerdict::Kind::Reason, "mentions secrets or money"};
  bool flag = false;
  if (auto reason = check(command, root, 0, flag)) return {DangerVerdict::Kind::Reason, std::string(*reason)};
  return {flag ? DangerVerdict::Kind::RunsProjectCode : DangerVerdict::Kind::Safe, {}};
}

}  // namespace tarnwick_core::danger
