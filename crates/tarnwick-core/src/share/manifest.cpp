/*
 * Converts a share manifest between JSON text and a Manifest, and checks member files against it.
 * Manifest::parse reads the text in one pass; the helpers pass one json::Reader along, which
 * carries the error state, so they may return half-filled values and parse looks at r.ok() before
 * it uses them. Both parse and to_json go through validate, so the same rules hold for what is
 * read and what is written. verify_entry looks up an entry by name and compares it with what
 * hash_file measures. These methods report failure as a ManifestError, whose kind decides which
 * other fields ManifestError::text shows.
 */
#include <tarnwick_core/share/manifest.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/sha256.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick_core::share::manifest {

namespace {

using platform::lang::tr;
using K = ManifestErrorKind;

// Sets only the kind; callers add version, agent, path or source afterwards where the text of that
// kind shows them.
ManifestError err(K kind) { return ManifestError{.kind = kind}; }
ManifestError named(K kind, std::string name, std::string value = {}) {
  return ManifestError{.kind = kind, .name = std::move(name), .value = std::move(value)};
}

// The branch rule of a manifest: not empty, no leading "-", no "..", no
// white space and no control character.
bool manifest_branch_ok(std::string_view b) {
  if (b.empty() || b.front() == '-' || b.find("..") != std::string_view::npos) return false;
  std::size_t i = 0;
  // The loop has no increment of its own: it relies on next moving i forward, also when it gives
  // no code point.
  while (i < b.size()) {
    auto cp = platform::utf8::next(b, i);
    if (!cp) continue;  // the reader only gives UTF-8 text
    // The test needs decoded code points, not bytes. "À" is stored as the bytes C3 80, and a byte
    // test for 0x7f to 0x9f would refuse it because of the 80.
    if (*cp <= 0x1f || (*cp >= 0x7f && *cp <= 0x9f) || agent_text::is_space(*cp)) return false;
  }
  return true;
}

// Accepts the fixed prefix followed by one id of ASCII letters, digits and "-". The prefix alone
// fails, and so does "refs/tarnwick/share/a/b", because a second "/" is not in the set; the ref
// therefore has exactly one level below the prefix.
bool share_ref_ok(std::string_view ref) {
  if (!ref.starts_with(SHARE_REF_PREFIX)) return false;
  std::string_view id = ref.substr(SHARE_REF_PREFIX.size());
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A strict object: every key must be one of `keys`, none twice; `read(i)`
// reads the value of key i. Returns the keys seen (bit i).
template <std::size_t N, class F>
std::uint32_t read_strict(json::Reader& r, std::string_view what, const std::array<std::string_view, N>& keys, F&& read) {
  // Bit i stands for keys[i], so a key list can have at most 32 names. The caller hands this mask
  // to require to find the keys that did not come.
  std::uint32_t seen = 0;
  if (!r.begin_object(what)) return 0;
  std::string key;
  while (r.next_key(key)) {
    std::size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    // An unknown key ends the reading before its value is touched, as there is no index to give to
    // read.
    if (i == N) {
      r.fail(fmt::format("unknown field `{}`", key));
      return seen;
    }
    // Tested before the bit is set and before read runs, so a second value never replaces the
    // first one.
    if (seen & (1u << i)) {
      r.fail(fmt::format("duplicate field `{}`", key));
      return seen;
    }
    seen |= 1u << i;
    read(i);
    // A bad value stops the loop at once. The mask is then incomplete, which is why callers run
    // require only while r.ok() holds.
    if (!r.ok()) return seen;
  }
  return seen;
}

// Fails on the first key, in list order, whose bit is in `required` but not in `seen`. Keys
// outside `required` may be absent. Only one missing key is reported, even when several are.
void require(json::Reader& r, std::uint32_t seen, std::uint32_t required, std::span<const std::string_view> keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if ((required & (1u << i)) && !(seen & (1u << i))) {
      r.fail(fmt::format("missing field `{}`", keys[i]));
      return;
    }
  }
}

// The position of a name is its case number in the switch of parse and its bit in the mask given
// to require. Inserting or moving a name means changing both. The same holds for GIT with read_git
// and for ENTRY with read_entry.
constexpr std::array<std::string_view, 7> TOP = {"format_version", "session_name", "agent", "created_at",
                                                 "exported_at", "git", "entries"};
constexpr std::array<std::string_view, 6> GIT = {"remote_url", "branch", "base_sha", "head_sha", "snapshot_sha",
                                                 "bundle_ref"};
constexpr std::array<std::string_view, 3> ENTRY = {"name", "sha256", "size"};

// A JSON null gives no GitInfo, the same result as leaving the "git" key out. For an object the
// return value counts only if the reader is still ok, since a failed read also returns the partly
// filled g.
std::optional<GitInfo> read_git(json::Reader& r) {
  if (r.take_null()) return std::nullopt;
  GitInfo g;
  const auto seen = read_strict(r, "struct GitInfo", GIT, [&](std::size_t i) {
    switch (i) {
      // Null and a missing key both leave remote_url empty; this is the one git field that may be
      // absent.
      case 0: g.remote_url = r.take_null() ? std::nullopt : std::optional<std::string>(r.read_string()); break;
      case 1: g.branch = r.read_string(); break;
      case 2: g.base_sha = r.read_string(); break;
      case 3: g.head_sha = r.read_string(); break;
      case 4: g.snapshot_sha = r.read_string(); break;
      default: g.bundle_ref = r.read_string(); break;
    }
  });
  // The mask has bits 1 to 5 set and bit 0 clear: branch, the three SHAs and bundle_ref are
  // required, remote_url is not.
  if (r.ok()) require(r, seen, 0b111110, GIT);
  return g;
}

// All three keys are required, so a size of 0 in the result of a good read was really written in
// the text and is not the default.
Entry read_entry(json::Reader& r) {
  Entry e;
  const auto seen = read_strict(r, "struct Entry", ENTRY, [&](std::size_t i) {
    if (i == 0) e.name = r.read_string();
    else if (i == 1) e.sha256 = r.read_string();
    else e.size = r.read_u64();
  });
  if (r.ok()) require(r, seen, 0b111, ENTRY);
  return e;
}

}  // namespace

// Upper-case digits fail on purpose of the later comparison: verify_entry compares digests as
// plain strings, and "AB" would not equal "ab".
bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string to_hex(const std::array<unsigned char, 32>& digest) {
  // data() gives a plain pointer, while the platform function takes a reference to an array of 32
  // bytes. The cast restores that type; it fits because the std::array has exactly 32 elements.
  return platform::sha256::to_hex(*reinterpret_cast<const unsigned char(*)[32]>(digest.data()));
}

// Digest and size come from the same pass over the file, so both describe the same bytes. A
// separate size query could see another state of a file that is changing.
std::expected<std::pair<std::string, std::uint64_t>, std::error_code> hash_file(const fs::path& file) {
  // O_CLOEXEC keeps the descriptor from leaking into a program that another thread starts with
  // exec during the read.
  platform::files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  platform::sha256::Hasher hasher;
  char buffer[8192];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal can interrupt read before it delivers anything; that is no file error, so the
      // read is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    // read may return fewer bytes than asked for, so only the first n bytes of the buffer count.
    // The rest can be left over from the previous round.
    hasher.update(std::string_view(buffer, std::size_t(n)));
    total += std::uint64_t(n);
  }
  return std::pair{to_hex(hasher.finish_bytes()), total};
}

// Reading comes first and the rules second. A text with format_version 2 and a key not in TOP
// therefore fails as Json with the unknown field, while the same text with only known keys reaches
// validate and fails as UnsupportedVersion.
std::expected<Manifest, ManifestError> Manifest::parse(std::string_view text) {
  json::Reader r(text);
  Manifest m;
  const auto seen = read_strict(r, "struct Manifest", TOP, [&](std::size_t i) {
    switch (i) {
      case 0: m.format_version = r.read_u32(); break;
      case 1: m.session_name = r.read_string(); break;
      case 2: {
        auto idx = json::read_variant(r, model::AGENT_NAMES, "enum Agent");
        // The index into AGENT_NAMES is cast straight to the enum, so the names must stand in the
        // order of the enum's values.
        if (idx) m.agent = model::Agent(*idx);
        break;
      }
      case 3: m.created_at = r.read_string(); break;
      case 4: m.exported_at = r.read_string(); break;
      case 5: m.git = read_git(r); break;
      default:
        m.entries.clear();
        if (r.begin_array("a sequence"))
          while (r.ok() && r.next_element()) m.entries.push_back(read_entry(r));
        break;
    }
  });
  // Of the seven bits only bit 5, "git", is clear: a manifest without that key is read like one
  // with a null.
  if (r.ok()) require(r, seen, 0b1011111, TOP);
  // Runs after the closing brace, so that text behind the object is an error too.
  if (r.ok()) r.finish();
  if (!r.ok()) return std::unexpected(named(K::Json, r.error().text()));
  if (auto ok = m.validate(); !ok) return std::unexpected(ok.error());
  return m;
}

// Stops at the first broken rule, so the order decides which error a manifest with several faults
// gives. The version comes first because the other rules are those of version 1.
std::expected<void, ManifestError> Manifest::validate() const {
  if (format_version != 1) {
    auto e = err(K::UnsupportedVersion);
    e.version = format_version;
    return std::unexpected(e);
  }
  if (agent != model::Agent::ClaudeCode && agent != model::Agent::Codex) {
    auto e = err(K::UnsupportedAgent);
    e.agent = agent;
    return std::unexpected(e);
  }
  if (agent_text::trim(session_name).empty()) return std::unexpected(err(K::EmptySessionName));
  bool context = false, bundle = false;
  // Only two names are allowed and none twice, so a third entry always fails, either as unknown or
  // as a duplicate. The inner loop thus stays tiny however long the list is.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.name != CONTEXT && e.name != BUNDLE) return std::unexpected(named(K::UnknownEntry, e.name));
    for (std::size_t j = 0; j < i; ++j)
      if (entries[j].name == e.name) return std::unexpected(named(K::DuplicateEntry, e.name));
    if (!is_lower_hex(e.sha256, 64)) return std::unexpected(named(K::InvalidSha256, e.name, e.sha256));
    (e.name == CONTEXT ? context : bundle) = true;
  }
  if (!context) return std::unexpected(err(K::MissingContext));
  // Git data and a code bundle must come together: either one alone is an error, and neither is
  // fine. Inside this branch git is known to be set, so the pointers into it are valid.
  if (bundle) {
    if (!git) return std::unexpected(err(K::CodeBundleWithoutGit));
    const std::pair<std::string_view, const std::string*> shas[] = {
        {"base_sha", &git->base_sha}, {"head_sha", &git->head_sha}, {"snapshot_sha", &git->snapshot_sha}};
    for (const auto& [key, value] : shas)
      if (!is_lower_hex(*value, 40)) return std::unexpected(named(K::InvalidCommitSha, std::string(key), *value));
    if (!share_ref_ok(git->bundle_ref)) return std::unexpected(named(K::InvalidBundleRef, {}, git->bundle_ref));
    if (!manifest_branch_ok(git->branch)) return std::unexpected(named(K::InvalidBranch, {}, git->branch));
  } else if (git) {
    return std::unexpected(err(K::GitWithoutCodeBundle));
  }
  return {};
}

// Checks before writing, so a caller gets either a full text or an error. The keys follow the
// order of TOP, GIT and ENTRY, and "git" is written as null when absent, which read_git accepts.
std::expected<std::string, ManifestError> Manifest::to_json() const {
  if (auto ok = validate(); !ok) return std::unexpected(ok.error());
  json::Writer w;
  w.begin_object();
  w.key("format_version");
  w.u64(format_version);
  w.key("session_name");
  w.string(session_name);
  w.key("agent");
  w.string(model::agent_name(agent));
  w.key("created_at");
  w.string(created_at);
  w.key("exported_at");
  w.string(exported_at);
  w.key("git");
  if (!git) {
    w.null();
  } else {
    w.begin_object();
    w.key("remote_url");
    w.optional(git->remote_url, [&](const std::string& s) { w.string(s); });
    w.key("branch");
    w.string(git->branch);
    w.key("base_sha");
    w.string(git->base_sha);
    w.key("head_sha");
    w.string(git->head_sha);
    w.key("snapshot_sha");
    w.string(git->snapshot_sha);
    w.key("bundle_ref");
    w.string(git->bundle_ref);
    w.end_object();
  }
  w.key("entries");
  w.begin_array();
  for (const Entry& e : entries) {
    w.begin_object();
    w.key("name");
    w.string(e.name);
    w.key("sha256");
    w.string(e.sha256);
    w.key("size");
    w.u64(e.size);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  std::string out = w.take();
  out += '\n';
  return out;
}

// Looks only at the named entry and does not run validate. A name that is not listed fails before
// the file is opened.
std::expected<void, ManifestError> Manifest::verify_entry(std::string_view name, const fs::path& file) const {
  const Entry* entry = nullptr;
  for (const Entry& e : entries)
    if (e.name == name) {
      entry = &e;
      break;
    }
  if (!entry) return std::unexpected(named(K::MissingEntry, std::string(name)));
  auto digest = hash_file(file);
  if (!digest) {
    auto e = err(K::Io);
    e.path = file.string();
    e.source = digest.error();
    return std::unexpected(e);
  }
  // A truncated file has a wrong digest as well; comparing sizes first gives the clearer message
  // with both byte counts.
  if (digest->second != entry->size) {
    auto e = named(K::SizeMismatch, entry->name);
    e.expected = entry->size;
    e.found = digest->second;
    return std::unexpected(e);
  }
  if (digest->first != entry->sha256) {
    auto e = named(K::ShaMismatch, entry->name, digest->first);
    e.expected_sha = entry->sha256;
    return std::unexpected(e);
  }
  return {};
}

std::string ManifestError::text() const {
  using quoted::debug;
  // The language is chosen at run time, so fmt cannot check these strings while compiling. Both
  // languages need the same placeholders in the same order, and a placeholder without an argument
  // throws when the text is built.
  auto f = [](std::string_view en, std::string_view es) { return fmt::runtime(tr(en, es)); };
  switch (kind) {
    case K::Json:
      return fmt::format(f("invalid package manifest JSON: {}", "JSON inválido en el manifiesto del paquete: {}"), name);
    case K::UnsupportedVersion:
      return fmt::format(f("unsupported package format version {} (supported: 1)",
                           "versión {} del formato de paquete no admitida (admitida: 1)"),
                         version);
    case K::UnsupportedAgent:
      return fmt::format(f("unsupported package agent {} (supported: ClaudeCode, Codex)",
                           "agente {} del paquete no admitido (admitidos: ClaudeCode, Codex)"),
                         model::agent_name(agent));
    case K::EmptySessionName:
      return std::string(tr("the package session name is empty", "el nombre de la sesión del paquete está vacío"));
    case K::UnknownEntry:
      return fmt::format(f("unknown package entry {}", "entrada de paquete desconocida {}"), debug(name));
    case K::DuplicateEntry:
      return fmt::format(f("package entry {} is listed twice", "la entrada de paquete {} aparece dos veces"), debug(name));
    case K::MissingContext:
      return std::string(tr("the package manifest does not list context.md", "el manifiesto del paquete no lista context.md"));
    case K::CodeBundleWithoutGit:
      return std::string(tr("the package lists code.bundle but has no git data",
                            "el paquete lista code.bundle pero no tiene datos de git"));
    case K::GitWithoutCodeBundle:
      return std::string(tr("the package has git data but does not list code.bundle",
                            "el paquete tiene datos de git pero no lista code.bundle"));
    case K::InvalidSha256:
      return fmt::format(f("entry {} has an invalid SHA-256 {}", "la entrada {} tiene un SHA-256 inválido {}"), debug(name),
                         debug(value));
    case K::InvalidCommitSha:
      return fmt::format(f("{} {} is not a 40-character lowercase hex SHA",
                           "{} {} no es un SHA hex en minúsculas de 40 caracteres"),
                         name, debug(value));
    case K::InvalidBundleRef:
      return fmt::format(f("invalid bundle ref {} (expected refs/tarnwick/share/<id>)",
                           "ref de bundle inválida {} (se espera refs/tarnwick/share/<id>)"),
                         debug(value));
    case K::InvalidBranch:
      return fmt::format(f("invalid branch name {}", "nombre de rama inválido {}"), debug(value));
    case K::MissingEntry:
      return fmt::format(f("the package manifest does not list {}", "el manifiesto del paquete no lista {}"), debug(name));
    case K::SizeMismatch:
      return fmt::format(f("entry {} has {} bytes, the manifest says {}", "la entrada {} tiene {} bytes, el manifiesto dice {}"),
                         debug(name), found, expected);
    case K::ShaMismatch:
      return fmt::format(f("entry {} has SHA-256 {}, the manifest says {}",
                           "la entrada {} tiene SHA-256 {}, el manifiesto dice {}"),
                         debug(name), value, expected_sha);
    case K::Io:
      return fmt::format(f("I/O error in {}: {}", "error de E/S en {}: {}"), path, source.message());
  }
  // Reached only if kind holds a value outside the enum; the text is then empty.
  return {};
}

}  // namespace tarnwick_core::share::manifest
