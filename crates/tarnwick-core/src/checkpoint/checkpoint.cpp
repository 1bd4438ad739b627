/*
 * Keeps snapshots of a folder as commits in a separate bare git repository and reads them back as
 * lists and diffs. Apart from the init in snapshot, git runs through git_at, which names the
 * repository, work tree and index in the environment, so git doesn't search for the project's own
 * repository. snapshot stages the folder, compares its tree id with the newest entry of list,
 * commits, writes the ref and prunes last. A diff against the present content stages into a
 * private index copy instead. Shadow holds two paths only, so all lasting state is in the
 * repository.
 */
#include <tarnwick_core/checkpoint/checkpoint.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>

namespace tarnwick_core::checkpoint {

namespace {

using git::GitErrorKind;

GitError error_of(GitErrorKind kind, std::string detail) {
  GitError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

// The id becomes one path component. Dots and slashes are refused, so "../x" fails at its first
// byte and can't lead out of the checkpoints folder. The ranges are spelled out to stay
// independent of the locale.
bool safe_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// A decimal number that fills the whole text; one leading "+" (and "-" for
// signed types) is accepted.
template <class T>
std::optional<T> parse_number(std::string_view text) {
  // from_chars takes no "+", so one is removed here; a second one, as in "++5", is refused below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets ec, and trailing text as in "12a" leaves end before the last byte; both give
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns at most max pieces and drops what follows the last one: "a b c d e" with 4 gives a, b,
// c, d. Two spaces in a row give an empty piece.
std::vector<std::string_view> split_spaces(std::string_view line, size_t max) {
  std::vector<std::string_view> pieces;
  while (pieces.size() < max) {
    size_t at = line.find(' ');
    pieces.push_back(line.substr(0, at));
    if (at == std::string_view::npos) break;
    line.remove_prefix(at + 1);
  }
  return pieces;
}

constexpr std::string_view REF_PREFIX = "refs/checkpoints/";

bool hex_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

GitError io_error(const fs::path& path, int code) {
  return error_of(GitErrorKind::Io, fmt::format("{}: {}", path.string(), std::generic_category().message(code)));
}

// A private copy of the shadow index: a new file (mkstemp, mode 0600) in the
// shadow repository, filled from the shadow index when there is one.
std::expected<fs::path, GitError> copy_index(const fs::path& git_dir) {
  // The process id and the counter are in the name, and mkostemp replaces the X's in place, so the
  // final path can be taken from name only after that call.
  std::string name = (git_dir / fmt::format("index-read-{}-{}-XXXXXX", ::getpid(), READ_INDEX.fetch_add(1))).string();
  int out = ::mkostemp(name.data(), O_CLOEXEC);
  if (out < 0) return std::unexpected(io_error(name, errno));
  fs::path path = name;
  // Drops the half-made copy. The error code comes in as an argument because close and unlink may
  // change errno.
  auto fail = [&](const fs::path& what, int code) {
    ::close(out);
    ::unlink(path.c_str());
    return std::unexpected(io_error(what, code));
  };
  fs::path source = git_dir / "index";
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno != ENOENT) return fail(source, errno);
    // No shadow index yet: git must not find an empty file where it expects an index.
    ::close(out);
    ::unlink(path.c_str());
    return path;
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(in);
      return fail(source, code);
    }
    if (n == 0) break;
    // write may take less than asked: if 40000 of 65536 bytes are written, the next round sends
    // the other 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int code = errno;
        ::close(in);
        return fail(path, code);
      }
      done += w;
    }
  }
  ::close(in);
  if (::close(out) != 0) {
    ::unlink(path.c_str());
    return std::unexpected(io_error(path, errno));
  }
  return path;
}

}  // namespace

std::atomic<std::uint64_t> READ_INDEX{0};

std::expected<fs::path, GitError> shadow_dir(const fs::path& base, std::string_view session_id) {
  if (!safe_id(session_id))
    return std::unexpected(error_of(
        GitErrorKind::InvalidInput,
        fmt::format(fmt::runtime(platform::lang::tr("invalid value for git: session id {} is not a safe folder name",
                                                  "valor no válido para git: session id {} is not a safe folder name")),
                    quoted::debug(session_id))));
  return base / "checkpoints" / (std::string(session_id) + ".git");
}

// The zero padding makes the order of names the order of numbers, on which list relies: 7 becomes
// ...00000000000000000007. Twenty digits hold the largest 64-bit value.
std::string ref_name(std::uint64_t number) { return fmt::format("{}{:020}", REF_PREFIX, number); }

std::string message_for(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division rounds toward zero, so times before 1970 leave a negative rest. Half a second before
  // the epoch gives secs 0 and frac -500000000, corrected to secs -1 and frac 500000000.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::tm local{};
  localtime_r(&secs, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::string fraction;
  // Picks the shortest form that loses nothing: 250000000 ns prints ".250", while 1500 ns needs
  // all nine digits, ".000001500".
  if (frac % 1'000'000 == 0 && frac != 0) fraction = fmt::format(".{:03}", frac / 1'000'000);
  else if (frac % 1000 == 0 && frac != 0) fraction = fmt::format(".{:06}", frac / 1000);
  else if (frac != 0) fraction = fmt::format(".{:09}", frac);
  // The sign is taken off before the division so that hours and minutes are both positive: -12600
  // seconds is -210 minutes and prints "-03:30".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("checkpoint {}{}{}{:02}:{:02}", date, fraction, sign, offset / 60, offset % 60);
}

std::expected<Checkpoint, GitError> parse_ref_line(std::string_view line) {
  auto bad = [&] { return std::unexpected(error_of(GitErrorKind::UnexpectedOutput, std::string(line))); };
  auto pieces = split_spaces(line, 4);
  if (pieces.size() < 4 || !pieces[0].starts_with(REF_PREFIX)) return bad();
  auto number = parse_number<std::uint64_t>(pieces[0].substr(REF_PREFIX.size()));
  auto time = parse_number<std::int64_t>(pieces[3]);
  if (!number || !time) return bad();
  return Checkpoint{std::string(pieces[1]), std::string(pieces[2]), *number, *time};
}

std::expected<std::string, GitError> Shadow::git_at(const fs::path& index, const std::vector<std::string>& args,
                                                    const std::vector<std::pair<std::string, std::string>>& env) const {
  // Switches off the file system monitor that a user's git configuration may enable.
  std::vector<std::string> full = {"-c", "core.fsmonitor=false"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> vars = {
      {"GIT_DIR", git_dir.string()}, {"GIT_WORK_TREE", work_tree.string()}, {"GIT_INDEX_FILE", index.string()}};
  vars.insert(vars.end(), env.begin(), env.end());
  // The work tree is the working folder, so "." below means the whole tree.
  return git::git_env_in(work_tree, full, vars);
}

std::expected<std::string, GitError> Shadow::git(const std::vector<std::string>& args) const {
  return git_at(git_dir / "index", args);
}

std::expected<std::string, GitError> Shadow::write_tree_with(const fs::path& index) const {
  // With -A, deleted files leave the index too, so the tree matches the folder; files that ignore
  // rules exclude stay out. The index keeps file times and sizes, which saves git from reading
  // unchanged files again.
  if (auto added = git_at(index, {"add", "-A", "--", "."}); !added) return std::unexpected(added.error());
  auto tree = git_at(index, {"write-tree"});
  if (!tree) return std::unexpected(tree.error());
  // Git ends the id with a newline, which would break the comparison with the tree ids from list.
  return std::string(platform::text::trim(*tree));
}

std::expected<std::vector<Checkpoint>, GitError> Shadow::list() const {
  std::vector<Checkpoint> out;
  if (::access(git_dir.c_str(), R_OK | X_OK) != 0) return out;
  // for-each-ref sorts by ref name unless told otherwise, which gives oldest first. The fields
  // must stay in the order parse_ref_line reads them.
  auto text = git({"for-each-ref", "--format=%(refname) %(objectname) %(tree) %(committerdate:unix)",
                   std::string(REF_PREFIX)});
  if (!text) return std::unexpected(text.error());
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    auto parsed = parse_ref_line(line);
    // One bad line fails the whole listing, so snapshot never picks a number from a partial list.
    if (!parsed) return std::unexpected(parsed.error());
    out.push_back(std::move(*parsed));
  }
  return out;
}

std::expected<void, GitError> Shadow::check_snapshot(std::string_view commit) const {
  // Checked before any git call. Passing isn't enough: the id must also equal a listed one in
  // full, so a shortened id is refused below.
  if (!hex_text(commit))
    return std::unexpected(error_of(
        GitErrorKind::InvalidInput,
        fmt::format(fmt::runtime(platform::lang::tr("{} is not a commit id", "{} no es un id de commit")),
                    quoted::debug(commit))));
  auto all = list();
  if (!all) return std::unexpected(all.error());
  if (all->empty())
    return std::unexpected(error_of(GitErrorKind::InvalidInput, std::string(platform::lang::tr(
                                                                    "this session has no snapshots",
                                                                    "esta sesión no tiene instantáneas"))));
  for (const auto& c : *all)
    if (c.commit == commit) return {};
  return std::unexpected(error_of(
      GitErrorKind::InvalidInput,
      fmt::format(fmt::runtime(platform::lang::tr("{} is not a snapshot of this session",
                                                "{} no es una instantánea de esta sesión")),
                  commit)));
}

std::expected<std::string, GitError> Shadow::diff(std::string_view from, const std::optional<std::string>& to) const {
  if (auto ok = check_snapshot(from); !ok) return std::unexpected(ok.error());
  if (to)
    if (auto ok = check_snapshot(*to); !ok) return std::unexpected(ok.error());
  std::string target;
  if (to) {
    target = *to;
  } else {
    // Staging into the shadow index itself would change what the next snapshot starts from. The
    // copy keeps the cached file data, so only changed files are read.
    auto index = copy_index(git_dir);
    if (!index) return std::unexpected(index.error());
    auto tree = write_tree_with(*index);
    // Removed before the tree result is looked at, so the file goes on failure too. ENOENT is
    // fine, since git may never have created an index at that path.
    int gone = ::unlink(index->c_str()) == 0 || errno == ENOENT ? 0 : errno;
    if (!tree) return std::unexpected(tree.error());
    if (gone) return std::unexpected(io_error(*index, gone));
    target = *tree;
  }
  // The options keep the user's git settings from changing the output format. The closing "--"
  // makes git read both ids as revisions, not as paths.
  return git({"diff", "--no-color", "--no-ext-diff", "--no-textconv", "--no-renames", "--src-prefix=a/",
              "--dst-prefix=b/", std::string(from), target, "--"});
}

std::expected<void, GitError> Shadow::prune(const std::vector<Checkpoint>& existing) const {
  if (existing.size() < KEEP) return {};
  // existing doesn't include the checkpoint just made, so one place is left for it: 50 existing
  // give 50 - 49 = 1 to drop, from the oldest end.
  size_t drop = existing.size() - (KEEP - 1);
  for (size_t i = 0; i < drop; ++i)
    if (auto r = git({"update-ref", "-d", ref_name(existing[i].number), existing[i].commit}); !r)
      return std::unexpected(r.error());
  // Removes unreachable objects at once, whatever their age, including trees left by diff. A new
  // commit must therefore have its ref before this runs.
  if (auto r = git({"prune", "--expire=now"}); !r) return std::unexpected(r.error());
  return {};
}

std::expected<std::optional<Checkpoint>, GitError> Shadow::snapshot() const {
  // HEAD is probed instead of the folder, so a folder left without a finished init is initialised
  // again. The folder must exist first because git is started inside it.
  if (::access((git_dir / "HEAD").c_str(), R_OK) != 0) {
    std::error_code ec;
    fs::create_directories(git_dir, ec);
    if (ec) return std::unexpected(error_of(GitErrorKind::Io, fmt::format("{}: {}", git_dir.string(), ec.message())));
    auto made = git::git_in(git_dir, {"-c", "core.fsmonitor=false", "init", "--bare", "--quiet", git_dir.string()});
    if (!made) return std::unexpected(made.error());
  }
  auto tree = write_tree_with(git_dir / "index");
  if (!tree) return std::unexpected(tree.error());
  auto existing = list();
  if (!existing) return std::unexpected(existing.error());
  // Only the newest checkpoint is compared, so going back to older content makes a new checkpoint.
  if (!existing->empty() && existing->back().tree == *tree) return std::optional<Checkpoint>{};
  auto now = std::chrono::system_clock::now();
  std::int64_t time = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The same second goes into the commit and the returned Checkpoint, so time equals what list
  // later reads.
  std::string date = fmt::format("{} +0000", time);
  std::string email(EMAIL);
  // No parent is given, so a deleted checkpoint isn't kept reachable by newer ones. The fixed
  // names and addresses let this work where git has no user identity.
  auto commit = git_at(git_dir / "index",
                       {"commit-tree", "--no-gpg-sign", "-m", message_for(std::chrono::system_clock::now()), *tree},
                       {{"GIT_AUTHOR_NAME", "tarnwick"},
                        {"GIT_AUTHOR_EMAIL", email},
                        {"GIT_COMMITTER_NAME", "tarnwick"},
                        {"GIT_COMMITTER_EMAIL", email},
                        {"GIT_AUTHOR_DATE", date},
                        {"GIT_COMMITTER_DATE", date}});
  if (!commit) return std::unexpected(commit.error());
  // Counts on from the newest number, not from the list's size: after pruning, 8 to 57 is followed
  // by 58.
  Checkpoint made{std::string(platform::text::trim(*commit)), *tree, existing->empty() ? 1 : existing->back().number + 1, time};
  if (auto r = git({"update-ref", ref_name(made.number), made.commit}); !r) return std::unexpected(r.error());
  if (auto pruned = prune(*existing); !pruned) return std::unexpected(pruned.error());
  return std::optional<Checkpoint>{made};
}

}  // namespace tarnwick_core::checkpoint
