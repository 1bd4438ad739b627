/*
 * Decides from git's configuration and link files whether a folder may be read with git. Keys are
 * split into section and name and looked up in fixed tables; a finder walks a scoped listing and
 * returns the first key its test names, which check_config turns into an UnsafeRepo error. A
 * linked worktree is followed in both directions, from its ".git" to the project and back.
 * check_session and check_folder chain these steps and stop at the first refusal.
 */
#include <tarnwick_core/review/review_guard.hpp>

#include <algorithm>
#include <cctype>
#include <array>
#include <utility>

#include <fmt/format.h>

#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <platform/files.hpp>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>

namespace tarnwick_core::review_guard {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// A key split into its lowercased section and name; `three` when a
// subsection lies between them.
struct Parts {
  std::string section;
  std::string name;
  bool three = false;
};

// Cuts at the first and the last dot, because a subsection may hold dots itself:
// "filter.a.b.Clean" gives section "filter", name "clean" and `three` set, while "core.worktree"
// leaves `three` clear. The subsection is dropped, so a rule holds whatever it is. A key without a
// dot gives nullopt.
std::optional<Parts> split(std::string_view key) {
  std::size_t first = key.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(first + 1);
  std::size_t last = rest.rfind('.');
  Parts p{platform::text::ascii_lower(key.substr(0, first)), platform::text::ascii_lower(last == std::string_view::npos ? rest : rest.substr(last + 1)),
          last != std::string_view::npos};
  return p;
}

// The comparison is exact and split has already lowered both halves of the key, so table rows must
// be written in lower case; a row with a capital would not match.
template <std::size_t N>
bool listed(const std::array<Pair, N>& table, const Parts& p) {
  return std::any_of(table.begin(), table.end(),
                     [&](const Pair& row) { return row.first == p.section && row.second == p.name; });
}

constexpr std::array<Pair, 2> REVIEW_TWO = {{{"core", "worktree"}, {"pull", "twohead"}}};
constexpr std::array<Pair, 5> REVIEW_THREE = {
    {{"merge", "driver"}, {"filter", "clean"}, {"filter", "smudge"}, {"filter", "process"}, {"branch", "mergeoptions"}}};
constexpr std::array<Pair, 6> PUSH_TWO = {{{"core", "askpass"},
                                           {"core", "gitproxy"},
                                           {"core", "fsmonitor"},
                                           {"core", "hookspath"},
                                           {"core", "sshcommand"},
                                           {"http", "proxy"}}};
constexpr std::array<Pair, 7> PUSH_THREE = {{{"http", "proxy"},
                                             {"url", "insteadof"},
                                             {"url", "pushinsteadof"},
                                             {"remote", "proxy"},
                                             {"remote", "pushurl"},
                                             {"remote", "uploadpack"},
                                             {"remote", "receivepack"}}};

}  // namespace

bool is_unsafe_key(std::string_view key) {
  auto p = split(key);
  if (!p) return false;
  // The shape of the key picks the table: "merge.x.driver" is looked up among the three-part rows
  // and "pull.twohead" among the two-part ones, while "core.x.worktree" is in neither.
  return p->three ? listed(REVIEW_THREE, *p) : listed(REVIEW_TWO, *p);
}

bool is_unsafe_push_key(std::string_view key) {
  if (is_unsafe_key(key)) return true;
  auto p = split(key);
  if (!p) return false;
  // Tested before the tables, so credential keys count whatever their name, with or without a
  // subsection.
  if (p->section == "credential") return true;
  return p->three ? listed(PUSH_THREE, *p) : listed(PUSH_TWO, *p);
}

std::optional<std::string> first_local_key(std::string_view listing, bool (*test)(std::string_view)) {
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(at, end - at);
    // Moves on before the `continue`s below, which would otherwise repeat the same line forever.
    // For a last line without a line feed, `end` is the size and `at` becomes size + 1, which ends
    // the loop.
    at = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view scope = line.substr(0, tab);
    // Other scopes, such as global and system, are passed over: the search is for keys that come
    // with the repository itself.
    if (scope != "local" && scope != "worktree") continue;
    std::string_view key = line.substr(tab + 1);
    if (test(key)) return std::string(key);
  }
  return std::nullopt;
}

std::optional<std::string> first_unsafe_key(std::string_view listing) { return first_local_key(listing, is_unsafe_key); }

std::optional<std::string> first_unsafe_push_key(std::string_view listing) {
  return first_local_key(listing, is_unsafe_push_key);
}

std::expected<void, git::GitError> check_config(const std::filesystem::path& folder, Finder finder) {
  auto listing = git::git_review_in(folder, {"config", "--list", "--show-scope", "--includes", "--name-only"});
  if (!listing) return std::unexpected(listing.error());
  // The finder stops at its first hit, so the error names one key even when the folder defines
  // several. `repo` is filled here, whereas errors made by `unsafe` leave it unset.
  if (auto key = finder(*listing)) {
    git::GitError e;
    e.kind = git::GitErrorKind::UnsafeRepo;
    e.code = -1;
    e.repo = folder.string();
    e.detail = fmt::format("{} define {}", folder.string(), *key);
    return std::unexpected(std::move(e));
  }
  return {};
}

namespace {

git::GitError unsafe(std::string detail) {
  git::GitError e;
  e.kind = git::GitErrorKind::UnsafeRepo;
  e.code = -1;
  e.detail = std::move(detail);
  return e;
}

}  // namespace

std::expected<std::filesystem::path, git::GitError> canonical(const std::filesystem::path& path) {
  // With an error_code, a missing path or a loop of links comes back as a value instead of an
  // exception.
  std::error_code ec;
  auto out = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(unsafe(fmt::format("no se pudo resolver {}: {}", path.string(), ec.message())));
  return out;
}

std::expected<std::string, git::GitError> read_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(unsafe(fmt::format("no se pudo leer {}: {}", path.string(), std::strerror(errno))));
  std::string text;
  // The result is kept until the descriptor is closed, so a failed read does not leak it.
  auto read = platform::files::read_to_end(fd, text);
  ::close(fd);
  if (!read) return std::unexpected(unsafe(fmt::format("no se pudo leer {}: {}", path.string(), read.error().message())));
  if (!platform::utf8::valid(text))
    return std::unexpected(unsafe(fmt::format("no se pudo leer {}: {}", path.string(), "stream did not contain valid UTF-8")));
  return text;
}

std::string_view trim_link(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

std::expected<void, git::GitError> check_worktree_link(const std::filesystem::path& worktree,
                                                       const std::filesystem::path& project) {
  namespace fs = std::filesystem;
  const fs::path link = worktree / ".git";
  std::error_code ec;
  // symlink_status does not follow links, so a ".git" that is a symbolic link shows its own type
  // and is refused as not regular, instead of taking on the type of its target.
  fs::file_status st = fs::symlink_status(link, ec);
  // A missing file can show in the type alone with `ec` clear; the message is then built from
  // no_such_file_or_directory.
  if (ec || st.type() == fs::file_type::not_found)
    return std::unexpected(unsafe(fmt::format("no se pudo leer {}: {}", link.string(),
                                              ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message())));
  // The ".git" directory of an ordinary checkout is refused here too, since a linked worktree has
  // a file in its place.
  if (st.type() != fs::file_type::regular)
    return std::unexpected(unsafe(fmt::format("{} no es un archivo regular", link.string())));
  auto text = read_text(link);
  if (!text) return std::unexpected(text.error());
  if (text->size() < 8 || !text->starts_with("gitdir: "))
    return std::unexpected(unsafe(fmt::format("{} no tiene una línea gitdir", link.string())));
  // "gitdir: " is 8 bytes long, so the path starts at byte 8. Joining with `/` keeps an absolute
  // path and puts a relative one under the worktree. The call is qualified because the argument's
  // type would also bring in std::filesystem::canonical and make it ambiguous.
  auto admin = review_guard::canonical(worktree / fs::path(std::string(trim_link(std::string_view(*text).substr(8)))));
  if (!admin) return std::unexpected(admin.error());
  // Git is asked in the project, not in the worktree under test, so the worktree has no say in the
  // answer.
  auto common_out = git::git_review_in(project, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common_out) return std::unexpected(common_out.error());
  std::string_view common_text = *common_out;
  while (common_text.ends_with('\n')) common_text.remove_suffix(1);
  auto common = review_guard::canonical(project / fs::path(std::string(common_text)));
  if (!common) return std::unexpected(common.error());
  // The folder must sit directly in "worktrees": with the common folder /p/.git,
  // /p/.git/worktrees/s1 passes, but /p/.git/worktrees/s1/x and /p/.git do not. `admin` and
  // `common` are canonical by now, so differences in spelling do not matter.
  if (!admin->has_parent_path() || *admin == admin->root_path() || admin->parent_path() != *common / "worktrees")
    return std::unexpected(unsafe(fmt::format("{} apunta fuera de los worktrees del proyecto", link.string())));
  auto back_text = read_text(*admin / "gitdir");
  if (!back_text) return std::unexpected(back_text.error());
  auto back = review_guard::canonical(*admin / fs::path(std::string(trim_link(*back_text))));
  if (!back) return std::unexpected(back.error());
  auto own = review_guard::canonical(link);
  if (!own) return std::unexpected(own.error());
  // A ".git" file copied from another session passes the test above, but the folder it names
  // points back to that session's ".git", so the two canonical paths differ.
  if (*back != *own) return std::unexpected(unsafe(fmt::format("{} pertenece a otra sesión", admin->string())));
  return {};
}

std::expected<void, git::GitError> check_session(const std::filesystem::path& dir,
                                                 const std::filesystem::path& project, bool has_worktree) {
  // `dir` serves as both the working folder and the worktree; without a worktree of its own the
  // link step is skipped and just the two configurations are read.
  return check_folder(dir, project, has_worktree ? std::optional(dir) : std::nullopt);
}

std::expected<void, git::GitError> check_folder(const std::filesystem::path& cwd, const std::filesystem::path& project,
                                                const std::optional<std::filesystem::path>& worktree) {
  if (worktree) {
    if (auto ok = check_worktree_link(*worktree, project); !ok) return ok;
  }
  if (auto ok = check_config(cwd, first_unsafe_key); !ok) return ok;
  return check_config(project, first_unsafe_key);
}

}  // namespace tarnwick_core::review_guard
