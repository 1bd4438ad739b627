/*
 * Keeps backups of a session's worktree as git commits, with one ref per backup whose last path
 * part is a numeric stamp. Listing turns the refs into records sorted by stamp, and both saving
 * and restoring build on it: a save compares the present tree with the newest record, and a
 * restore looks its target up among the records. Saving builds the tree, then the commit, then the
 * ref, so a backup becomes listable at the last step. A restore saves first and overwrites files
 * afterwards. State lives in the repository, and failures travel back as TransferError.
 */
#include <tarnwick_core/checkpoint/snapshot.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/checkpoint/transfer_tree.hpp>

#include <platform/text.hpp>

namespace tarnwick_core::snapshot {

namespace fs = std::filesystem;
using transfer::TransferError;
using transfer::TransferErrorKind;

namespace {

TransferError git_failure(git::GitError e) {
  TransferError t = TransferError::of(TransferErrorKind::Git);
  t.git = std::move(e);
  return t;
}

TransferError unexpected_output(std::string_view line) {
  git::GitError e;
  e.kind = git::GitErrorKind::UnexpectedOutput;
  e.detail = std::string(line);
  return git_failure(std::move(e));
}

// Ends in a slash so that list() can use it as a ref pattern and create_ref() can append the stamp
// directly. The id goes in as it is, which is why list() and save() run check_session_id first.
std::string prefix(std::string_view session_id) { return fmt::format("refs/tarnwick/backup/{}/", session_id); }

TransferError failed_run(const git::GitOutput& o) { return git_failure(git::command_failed(o)); }

// 0 is yes, 1 is no, anything else a failure.
std::expected<bool, TransferError> exits_zero(const fs::path& worktree, const std::vector<std::string>& args) {
  // Uses git_review, which hands back the exit code, because code 1 is an answer here and not a
  // failure.
  auto o = git::git_review(worktree, args);
  if (!o) return std::unexpected(git_failure(o.error()));
  if (o->code == 0) return true;
  if (o->code == 1) return false;
  return std::unexpected(failed_run(*o));
}

}  // namespace

// The allowed set has no slash, dot or space, so an id stays a single path part of a ref: "a-1"
// passes, while "a/b" would add another level and is refused.
std::expected<void, TransferError> check_session_id(std::string_view id) {
  const bool fine = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!fine) return std::unexpected(TransferError::with_value(TransferErrorKind::BadSessionId, std::string(id)));
  return {};
}

std::uint64_t now_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // The sign is tested before the conversion, since a negative count cast to an unsigned type
  // would wrap to a huge stamp.
  return since.count() < 0 ? 0 : std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::expected<Snapshot, TransferError> parse_line(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::unexpected(unexpected_output(line));
  std::string_view ref = line.substr(0, space);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole ref is taken as the
  // stamp.
  std::string_view last = ref.substr(ref.rfind('/') + 1);
  // from_chars does not accept a leading plus, so a single one is dropped here: "+5" reads as 5,
  // "++5" is refused.
  if (last.starts_with('+')) last.remove_prefix(1);
  std::uint64_t stamp = 0;
  auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), stamp);
  // from_chars stops quietly at the first non-digit, so the end must be checked too: "17x" gives
  // 17 with no error code but is refused here. A number too large for 64 bits fails through ec.
  if (last.empty() || ec != std::errc() || end != last.data() + last.size())
    return std::unexpected(unexpected_output(line));
  return Snapshot{std::string(ref), std::string(line.substr(space + 1)), stamp};
}

std::expected<std::vector<Snapshot>, TransferError> list(const fs::path& worktree, std::string_view session_id) {
  if (auto ok = check_session_id(session_id); !ok) return std::unexpected(ok.error());
  auto out = git::git_review_in(worktree, {"for-each-ref", "--format=%(refname) %(objectname)", prefix(session_id)});
  if (!out) return std::unexpected(git_failure(out.error()));
  std::vector<Snapshot> snapshots;
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) continue;
    auto parsed = parse_line(line);
    // A single ref that does not parse fails the whole listing, and with it save() and restore().
    if (!parsed) return std::unexpected(parsed.error());
    snapshots.push_back(std::move(*parsed));
  }
  // Git sorts ref names as text, which puts "10" before "9", so the order is made again from the
  // numbers. Refs with equal stamps, such as "5" and "05", keep git's order.
  std::stable_sort(snapshots.begin(), snapshots.end(), [](const Snapshot& a, const Snapshot& b) { return a.stamp > b.stamp; });
  return snapshots;
}

std::expected<std::pair<std::string, std::uint64_t>, TransferError> create_ref(const fs::path& worktree,
                                                                               std::string_view session_id,
                                                                               std::string_view commit,
                                                                               std::uint64_t first) {
  // Counts upward until a name is free: with first = 100 and refs 100 and 101 present, the result
  // is 102. A failed probe or update ends the search with an error and does not move on to the
  // next number.
  for (std::uint64_t n = first;; ++n) {
    const std::string ref = prefix(session_id) + std::to_string(n);
    auto taken = exits_zero(worktree, {"show-ref", "--verify", "--quiet", ref});
    if (!taken) return std::unexpected(taken.error());
    if (*taken) continue;
    auto made = git::git_review_in(worktree, {"update-ref", ref, std::string(commit), ""});
    if (!made) return std::unexpected(git_failure(made.error()));
    return std::pair{ref, n};
  }
}

std::expected<std::optional<Snapshot>, TransferError> save(const fs::path& worktree, std::string_view session_id) {
  if (auto ok = check_session_id(session_id); !ok) return std::unexpected(ok.error());
  auto tree = transfer::tree_from(worktree, true);
  if (!tree) return std::unexpected(tree.error());
  auto existing = list(worktree, session_id);
  if (!existing) return std::unexpected(existing.error());
  // front() is the newest backup because list() sorts that way. Just that one is compared, so
  // going from content A to B and back to A yields three backups.
  if (!existing->empty()) {
    auto newest = git::git_review_in(worktree, {"rev-parse", "--verify", existing->front().commit + "^{tree}"});
    if (!newest) return std::unexpected(git_failure(newest.error()));
    // Trees are compared, not commits, because a commit id also depends on its time and parent.
    // Git's output ends in a newline, which must go before the comparison.
    if (platform::text::trim_end(*newest) == *tree) return std::nullopt;
  }
  std::vector<std::string> commit = {"commit-tree", "--no-gpg-sign"};
  // Exit code 1 means HEAD names no commit yet, as in a new repository; the backup then has no
  // parent. Other non-zero codes are failures.
  auto head = git::git_review(worktree, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
  if (!head) return std::unexpected(git_failure(head.error()));
  if (head->code == 0) {
    commit.push_back("-p");
    commit.push_back(std::string(platform::text::trim_end(head->out)));
  } else if (head->code != 1) {
    return std::unexpected(failed_run(*head));
  }
  commit.insert(commit.end(), {"-m", fmt::format("tarnwick backup {}", session_id), *tree});
  const std::string email(EMAIL);
  // Passing the identity in the environment lets the commit succeed where the user has no name or
  // email configured, and overrides one that is.
  auto made = git::git_review_in(worktree, commit, git::LOCAL_LIMIT,
                                 {{"GIT_AUTHOR_NAME", "tarnwick"},
                                  {"GIT_AUTHOR_EMAIL", email},
                                  {"GIT_COMMITTER_NAME", "tarnwick"},
                                  {"GIT_COMMITTER_EMAIL", email}});
  if (!made) return std::unexpected(git_failure(made.error()));
  const std::string id(platform::text::trim_end(*made));
  auto ref = create_ref(worktree, session_id, id, now_epoch());
  if (!ref) return std::unexpected(ref.error());
  // Returns the stamp that create_ref settled on, which may be later than the clock's.
  return Snapshot{ref->first, id, ref->second};
}

std::expected<std::optional<Snapshot>, TransferError> restore(const fs::path& worktree, std::string_view session_id,
                                                              std::string_view ref_name) {
  if (auto ok = check_session_id(session_id); !ok) return std::unexpected(ok.error());
  auto known = list(worktree, session_id);
  if (!known) return std::unexpected(known.error());
  // The full ref name must match, such as "refs/tarnwick/backup/s1/100" and not "100". This keeps
  // other revisions, or another session's backups, from reaching git as the source.
  if (std::none_of(known->begin(), known->end(), [&](const Snapshot& s) { return s.ref_name == ref_name; }))
    return std::unexpected(git_failure(git::invalid_value("unknown backup", ref_name)));
  // Must come before the restore, which overwrites files; if this save fails, the worktree is left
  // as it was.
  auto safety = save(worktree, session_id);
  if (!safety) return std::unexpected(safety.error());
  // With --worktree alone the index stays untouched, and ":/" covers the repository from its top
  // even when the command runs in a subfolder.
  auto put = git::git_review_in(worktree, {"restore", fmt::format("--source={}", ref_name), "--worktree", "--", ":/"});
  if (!put) return std::unexpected(git_failure(put.error()));
  return std::move(*safety);
}

}  // namespace tarnwick_core::snapshot
