/*
 * Moves a worktree's state to and from an ssh host as a package folder: a git bundle, a patch
 * against HEAD, a tar of untracked files, optional extras and a manifest. pack_local snapshots the
 * worktree under refs/tarnwick/sent/<session> and fills the folder, and send_dir and fetch_dir
 * stream folders as tar over ssh. unpack_return checks a package and applies it if branch, HEAD
 * and files still match that snapshot; otherwise it answers Diverged and keeps returned commits on
 * a side branch. Tar members are checked one by one before they are written, and errors travel up
 * as TransferError.
 */
#include <tarnwick_core/checkpoint/transfer_package.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/archive/libarchive.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_core/checkpoint/snapshot.hpp>
#include <tarnwick_core/checkpoint/transfer_tree.hpp>

namespace tarnwick_core::transfer {

namespace fs = std::filesystem;

namespace {

using K = TransferErrorKind;
using platform::process::Command;
using platform::process::Output;

TransferError git_failure(git::GitError e) {
  TransferError t = TransferError::of(K::Git);
  t.git = std::move(e);
  return t;
}

TransferError io_code(std::error_code code) {
  TransferError t = TransferError::of(K::Io);
  t.io = code;
  return t;
}

TransferError io_text(std::string text) {
  TransferError t = TransferError::of(K::Io);
  t.io_message = std::move(text);
  return t;
}

TransferError bad_manifest(std::string detail) { return TransferError::with_value(K::BadManifest, std::move(detail)); }

// Git in the worktree (hardened: no hooks, no fsmonitor); its standard output.
std::expected<std::string, TransferError> git_out(const fs::path& wt, const std::vector<std::string>& args,
                                                  const std::vector<std::pair<std::string, std::string>>& env = {}) {
  auto out = git::git_review_in(wt, args, git::LOCAL_LIMIT, env);
  if (!out) return std::unexpected(git_failure(std::move(out.error())));
  return std::move(*out);
}

// Cuts the newline git prints after the id, so that results can be compared with == and put into
// further arguments. verify is the variant for a revision that may be missing.
std::expected<std::string, TransferError> rev_parse(const fs::path& wt, const std::string& rev) {
  auto out = git_out(wt, {"rev-parse", "--verify", rev});
  if (!out) return out;
  return std::string(platform::text::trim_end(*out));
}

// A yes-or-no git query: exit 0 gives its output, exit 1 nothing, anything else `Git`.
std::expected<std::optional<std::string>, TransferError> git_maybe(const fs::path& wt,
                                                                   const std::vector<std::string>& args) {
  auto out = git::git_review(wt, args);
  if (!out) return std::unexpected(git_failure(std::move(out.error())));
  if (out->code == 0) return std::string(platform::text::trim_end(out->out));
  if (out->code == 1) return std::nullopt;
  // Other codes, such as git's 128 for a fatal error, mean the question was not answered, so they
  // must not be read as a "no".
  git::GitError e;
  e.code = out->code;
  e.detail = std::string(agent_text::trim(out->err));
  return std::unexpected(git_failure(std::move(e)));
}

// --quiet makes a missing revision exit with 1, which git_maybe turns into nullopt. Without it git
// exits with 128 and a plain miss would become an error.
std::expected<std::optional<std::string>, TransferError> verify(const fs::path& wt, const std::string& rev) {
  return git_maybe(wt, {"rev-parse", "--verify", "--quiet", rev});
}

// The answer is in the exit code and git prints nothing, so a "yes" is an optional holding an
// empty string: test has_value(), not the text. A commit counts as its own ancestor.
std::expected<bool, TransferError> is_ancestor(const fs::path& wt, const std::string& a, const std::string& b) {
  auto out = git_maybe(wt, {"merge-base", "--is-ancestor", a, b});
  if (!out) return std::unexpected(out.error());
  return out->has_value();
}

std::expected<std::optional<std::string>, TransferError> config_value(const fs::path& wt, const std::string& key) {
  auto out = git_maybe(wt, {"config", "--get", key});
  if (!out || !*out) return out;
  std::string v = **out;
  // A key set to an empty value is treated like one that is not set, so Manifest::to_text leaves
  // its row out.
  if (v.empty()) return std::nullopt;
  return v;
}

// Gives nullopt on a detached HEAD, where symbolic-ref --quiet exits with 1, and for a HEAD that
// points outside refs/heads/. Slashes in the name are kept: refs/heads/a/b gives a/b.
std::expected<std::optional<std::string>, TransferError> current_branch(const fs::path& wt) {
  auto out = git_maybe(wt, {"symbolic-ref", "--quiet", "HEAD"});
  if (!out || !*out) return out;
  constexpr std::string_view prefix = "refs/heads/";
  if (!(*out)->starts_with(prefix)) return std::nullopt;
  return (*out)->substr(prefix.size());
}

std::expected<fs::path, TransferError> absolute_path(const fs::path& p) {
  // Refused up front, so that an empty path cannot end up meaning the current folder.
  if (p.empty()) return std::unexpected(io_text("cannot make an empty path absolute"));
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) return std::unexpected(io_code(ec));
  return a;
}

std::expected<void, TransferError> write_file(const fs::path& path, std::string_view bytes) {
  // A failed open skips the write and is caught by the test after it. Streams give no dependable
  // error code, so the error is a text that names the path.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (f) f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) return std::unexpected(io_text(fmt::format("cannot write {}", platform::utf8::lossy(path.string()))));
  return {};
}

// A file that is already gone counts as success, so callers can use this on a first pack as well
// as on a repeated one.
std::expected<void, TransferError> remove_if_present(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_code(ec));
  return {};
}

// For error messages: the words are joined without quoting, so the text is not a command line that
// can be run again.
std::string describe(const Command& c) {
  std::string text;
  for (const auto& word : c.argv) {
    if (!text.empty()) text += ' ';
    text += platform::utf8::lossy(word);
  }
  return text;
}

Command local_tar() {
  Command c = host::command("tar");
  // Keeps the tar of macOS from adding "._" members that hold extended attributes; they would turn
  // up as stray files on the other side.
  c.env_set.emplace_back("COPYFILE_DISABLE", "1");
  return c;
}

// Judges a process that has already finished. run_tool uses it for a command it ran itself,
// send_dir for the tar that pipe ran; `text` is the command as the error shows it.
std::expected<Output, TransferError> tool_result(const std::string& text, Output out) {
  if (out.ok()) return out;
  TransferError e = TransferError::of(K::Tool);
  e.cmd = text;
  e.status = host::status_text(out.exit_code, out.signal);
  e.stderr = std::string(agent_text::trim(platform::utf8::lossy(out.err)));
  return std::unexpected(e);
}

std::expected<Output, TransferError> run_tool(const Command& c) {
  const std::string text = describe(c);
  auto out = platform::process::run(c);
  if (!out) return std::unexpected(io_text(out.error().text()));
  return tool_result(text, std::move(*out));
}

bool is_hex_id(std::string_view s) {
  // Full git object ids only: 40 digits for SHA-1, 64 for SHA-256. Short ids and names such as
  // HEAD fail, since they could resolve to something else in another repository.
  if (s.size() != 40 && s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A final newline adds no empty last line, and a '\r' is dropped only in front of a newline:
// "a\r\nb\r" gives "a" and "b\r".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The backup refs' rule, and no leading "-": the id also names package
// folders and goes into git arguments here.
std::expected<void, TransferError> check_session(std::string_view id) {
  if (id.starts_with('-')) return std::unexpected(TransferError::with_value(K::BadSessionId, std::string(id)));
  return snapshot::check_session_id(id);
}

// Records the worktree's files as a commit whose first parent is `head`, without moving the
// branch. sent_head later reads the parent back with ^1, and return_blocker compares the tree.
std::expected<void, TransferError> save_snapshot(const fs::path& wt, std::string_view session_id,
                                                 const std::string& head) {
  auto tree = tree_from(wt, true);
  if (!tree) return std::unexpected(tree.error());
  const std::string email(SENT_EMAIL);
  // The fixed identity lets this work where git has no user configured, and --no-gpg-sign keeps a
  // signing setup from asking for a key. The "tarnwick-index: real" line records that tree_from
  // ran with true; return_blocker looks for exactly this line.
  auto commit = git_out(wt,
                        {"commit-tree", "--no-gpg-sign", "-p", head, "-m", "tarnwick: state sent to the cloud", "-m",
                         "tarnwick-index: real", *tree},
                        {{"GIT_AUTHOR_NAME", "tarnwick"},
                         {"GIT_AUTHOR_EMAIL", email},
                         {"GIT_COMMITTER_NAME", "tarnwick"},
                         {"GIT_COMMITTER_EMAIL", email}});
  if (!commit) return std::unexpected(commit.error());
  // commit-tree leaves the commit unreferenced; the ref keeps it from being collected and makes it
  // findable by session. Packing the same session again replaces the earlier snapshot.
  auto moved = git_out(wt, {"update-ref", "refs/tarnwick/sent/" + std::string(session_id), std::string(platform::text::trim_end(*commit))});
  if (!moved) return std::unexpected(moved.error());
  return {};
}

std::expected<void, TransferError> write_untracked(const fs::path& wt, const fs::path& package) {
  // -z separates the names with NUL bytes, which matches tar's --null below, so names with spaces
  // or newlines survive. --exclude-standard leaves ignored files out of the package.
  auto list = git_out(wt, {"ls-files", "-z", "--others", "--exclude-standard"});
  if (!list) return std::unexpected(list.error());
  const fs::path list_file = package / "untracked.list";
  if (auto w = write_file(list_file, *list); !w) return w;
  Command tar = local_tar();
  // The names go through a file because a long list could exceed the limit on command arguments.
  // --null must stand before -T to apply to that list. The tar is written even when the list is
  // empty, because unpack_return expects to find it.
  tar.argv.insert(tar.argv.end(), {"--no-xattrs", "-C", wt.string(), "-cf", (package / "untracked.tar").string(),
                                   "--null", "-T", list_file.string()});
  if (auto ran = run_tool(tar); !ran) return std::unexpected(ran.error());
  // The list only served tar; left in place it would be sent along with the package.
  return remove_if_present(list_file);
}

std::expected<void, TransferError> copy_extras(const std::vector<ExtraFile>& extras, const fs::path& package) {
  if (extras.empty()) return {};
  std::error_code ec;
  fs::create_directories(package / "extra", ec);
  if (ec) return std::unexpected(io_code(ec));
  for (const auto& x : extras) {
    // The names were checked by pack_local, so each is a single path part and the copy lands
    // directly in extra/. Overwriting lets the same folder be packed again.
    fs::copy_file(x.source, package / "extra" / x.name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_code(ec));
  }
  return {};
}

// True means the bundle's commits were fetched to refs/tarnwick/cloud/<session>; false means there
// was no bundle and the head is already in this repository. Without a bundle and with an unknown
// head nothing could be applied, so that is an error.
std::expected<bool, TransferError> fetch_bundle(const fs::path& wt, const fs::path& package,
                                                std::string_view session_id, const Manifest& m) {
  std::error_code ec;
  const fs::path bundle = package / "repo.bundle";
  if (!fs::exists(fs::symlink_status(bundle, ec))) {
    // ^{commit} makes git look the object up and require a commit; a bare full id would pass
    // --verify even when the object is missing.
    auto known = verify(wt, m.head + "^{commit}");
    if (!known) return std::unexpected(known.error());
    if (*known) return false;
    return std::unexpected(bad_manifest(fmt::format("no bundle and unknown head {}", m.head)));
  }
  const std::string ref = "refs/tarnwick/cloud/" + std::string(session_id);
  // The "+" lets a later return replace the ref of an earlier one even if it is no fast-forward.
  // The other flags keep the bundle's tags and a new FETCH_HEAD out of the user's repository.
  auto fetched = git_out(wt, {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", bundle.string(),
                              "+refs/heads/" + m.branch + ":" + ref});
  if (!fetched) return std::unexpected(fetched.error());
  auto found = rev_parse(wt, ref);
  if (!found) return std::unexpected(found.error());
  // The manifest's head is used for the reset and the side branch later, so it has to be the
  // commit that really arrived.
  if (*found != m.head)
    return std::unexpected(bad_manifest(fmt::format("the bundle ends at {}, the manifest says {}", *found, m.head)));
  return true;
}

// Finds what forbids applying the package over the worktree; nullopt means nothing does.
// apply_return discards local state, so it relies on this answer.
std::expected<std::optional<DivergeReason>, TransferError> return_blocker(const fs::path& wt,
                                                                          std::string_view session_id,
                                                                          const Manifest& m) {
  auto branch = current_branch(wt);
  if (!branch) return std::unexpected(branch.error());
  if (!*branch || **branch != m.branch) return DivergeReason::BranchChanged;
  auto sent = sent_head(wt, session_id);
  if (!sent) return std::unexpected(sent.error());
  auto head = rev_parse(wt, "HEAD");
  if (!head) return std::unexpected(head.error());
  // HEAD must still be the commit the snapshot was made on. A local commit made since then blocks
  // the return, even if the returned history should contain it.
  if (*head != *sent) return DivergeReason::NotFastForward;
  // The returned head must build on HEAD, or the reset would drop commits. Equal heads pass, which
  // is the case when the other side changed files without committing.
  auto ahead = is_ancestor(wt, "HEAD", m.head);
  if (!ahead) return std::unexpected(ahead.error());
  if (!*ahead) return DivergeReason::NotFastForward;
  const std::string ref = "refs/tarnwick/sent/" + std::string(session_id);
  auto sent_tree = rev_parse(wt, ref + "^{tree}");
  if (!sent_tree) return std::unexpected(sent_tree.error());
  auto tree = tree_from(wt, true);
  if (!tree) return std::unexpected(tree.error());
  if (*tree == *sent_tree) return std::nullopt;
  auto message = git_out(wt, {"show", "-s", "--format=%B", ref, "--"});
  if (!message) return std::unexpected(message.error());
  // With this line in its message the snapshot was built in the same mode as the tree just
  // compared, so the difference is a real local change.
  for (const auto& line : lines_of(*message))
    if (line == "tarnwick-index: real") return DivergeReason::LocalChanged;
  // Without the line the snapshot may come from the other mode of tree_from. That one is compared
  // too before the files are called changed.
  auto bare = tree_from(wt, false);
  if (!bare) return std::unexpected(bare.error());
  if (*bare == *sent_tree) return std::nullopt;
  return DivergeReason::LocalChanged;
}

std::expected<void, TransferError> apply_return(const fs::path& wt, const fs::path& package, const std::string& head) {
  // Untracked files go first: one that was deleted on the other side would otherwise stay, and
  // others could stand in the way of the patch. Without -x ignored files are left alone.
  if (auto c = git_out(wt, {"clean", "-f", "-d", "-q"}); !c) return std::unexpected(c.error());
  // The patch was taken against this commit, so the tracked files must match it exactly before the
  // patch is applied.
  if (auto r = git_out(wt, {"reset", "--hard", "--quiet", head}); !r) return std::unexpected(r.error());
  std::error_code ec;
  // A missing patch is an error, while an empty one is normal and skipped, because git apply
  // refuses input without a patch in it.
  const auto size = fs::file_size(package / "changes.patch", ec);
  if (ec) return std::unexpected(io_code(ec));
  if (size != 0)
    if (auto a = git_out(wt, {"apply", "--binary", "--whitespace=nowarn", "--", (package / "changes.patch").string()}); !a)
      return std::unexpected(a.error());
  // Comes last, so that neither the clean nor the reset can touch the files it brings.
  return unpack_archive(package / "untracked.tar", wt);
}

// Reads two descriptors to their end without letting either fill up; each
// chunk goes to its side's sink, and `a_ended` runs when the first one ends.
template <typename A, typename B, typename E>
void drain_both(int a, A on_a, int b, B on_b, E a_ended) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone, and
      // the read then returns 0 and marks the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores negative descriptors, so this side is no longer watched. The descriptor
        // itself stays open and is the caller's to close. A read error counts as the end too.
        fds[i].fd = -1;
        --open;
        // Runs at once and not after the loop, because the second stream may stay open much longer
        // than the first.
        if (i == 0) a_ended();
      } else if (i == 0) {
        on_a(buf, std::size_t(n));
      } else {
        on_b(buf, std::size_t(n));
      }
    }
  }
}

// Whether a stream has ended: what is waiting is read without blocking, and
// false means more may come.
bool stream_ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  char buf[65536];
  while (true) {
    // A timeout of 0 makes poll return immediately, so the read below runs only when it has data
    // or an end to report.
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    // Nothing is waiting and no end was reported, so the writer may still send. A failed poll
    // gives the same answer.
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
  }
}

// Waits for the child and collects its status, once per child. It blocks, so drain or close the
// child's pipes first: a child stuck writing to a full pipe would not exit.
Output reap(pid_t pid, std::string out, std::string err) {
  Output o;
  o.out = std::move(out);
  o.err = std::move(err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    // A killed process has no exit code; -1 together with the signal number sets it apart from a
    // normal exit.
    o.exit_code = -1;
    o.signal = WTERMSIG(status);
  } else {
    o.exit_code = WEXITSTATUS(status);
  }
  return o;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Marks the descriptor as closed, so a second call does nothing. Without this it could close an
  // unrelated file that was given the same number.
  fd = -1;
}

TransferError start_error(const platform::process::Error& e) {
  // A missing ssh gets a kind of its own so that callers can tell it from other start failures; a
  // missing tar is reported as plain text.
  if (e.kind == platform::process::ErrorKind::NotFound && e.program == "ssh") return TransferError::of(K::SshNotFound);
  return io_text(e.text());
}

Command ssh_command(const std::vector<std::string>& args) {
  Command c = host::command("ssh");
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  return c;
}

// Relative folders are under the remote home folder, as the other host
// scripts take them, whatever folder the login starts in.
constexpr std::string_view RECEIVE_SCRIPT = "cd \"$HOME\" && mkdir -p \"$1\" && tar -xf - -C \"$1\"";
// Packing "." gives names relative to the folder and a "./" entry for the folder itself, which
// read_members passes over. The quotes keep a folder name with spaces one word.
constexpr std::string_view SEND_SCRIPT = "cd \"$HOME\" && tar -C \"$1\" -cf - .";

}  // namespace

// Strict about form, lenient about content: an empty line or one without '=' is an error, while an
// unknown key is accepted and ignored. Only the first '=' splits, so "user_name=a=b" gives the
// value "a=b".
std::expected<Manifest, TransferError> Manifest::parse(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return std::unexpected(bad_manifest(fmt::format("line without '=': {}", session_lang::quoted(line))));
    std::string key(line.substr(0, eq));
    // get below returns the first match, so a repeated key would otherwise have its later value
    // silently dropped.
    for (const auto& [k, v] : pairs)
      if (k == key) return std::unexpected(bad_manifest(fmt::format("repeated key {}", key)));
    pairs.emplace_back(std::move(key), std::string(line.substr(eq + 1)));
  }
  auto get = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : pairs)
      if (k == key) return v;
    return std::nullopt;
  };
  Manifest m;
  auto branch = get("branch");
  if (!branch || branch->empty()) return std::unexpected(bad_manifest("no branch"));
  m.branch = *branch;
  auto head = get("head");
  if (!head || !is_hex_id(*head)) return std::unexpected(bad_manifest("no valid head"));
  m.head = *head;
  auto base = get("base");
  // The key must be present even though its value may be empty; to_text writes "base=" when there
  // is no base. The two user rows may be missing altogether.
  if (!base || (!base->empty() && !is_hex_id(*base))) return std::unexpected(bad_manifest("no valid base"));
  if (!base->empty()) m.base = *base;
  if (auto v = get("user_name"); v && !v->empty()) m.user_name = *v;
  if (auto v = get("user_email"); v && !v->empty()) m.user_email = *v;
  return m;
}

std::expected<std::string, TransferError> Manifest::to_text() const {
  std::string text;
  auto line = [&](std::string_view key, std::string_view value) -> bool {
    // parse would read the text after a line break as a row of its own, so a user name with a
    // newline could pass for another key. A '\r' at the end would be lost in parsing.
    if (value.find_first_of("\r\n") != std::string_view::npos) return false;
    text += fmt::format("{}={}\n", key, value);
    return true;
  };
  const std::pair<std::string_view, std::optional<std::string>> rows[] = {
      {"branch", branch}, {"head", head}, {"base", base.value_or("")}, {"user_name", user_name}, {"user_email", user_email}};
  // Rows without a value are left out. base cannot be one of them, as it was turned into an empty
  // string above.
  for (const auto& [key, value] : rows)
    if (value && !line(key, *value)) return std::unexpected(bad_manifest(fmt::format("{} has a line break", key)));
  return text;
}

// Accepts relative names without ".." whose first real part is not ".git". For "./.GIT/config" the
// "." is skipped, ".GIT" is lowered to ".git" and the name is refused.
bool safe_member_name(std::string_view name) {
  if (name.starts_with('/')) return false;
  bool first = true;
  while (true) {
    const std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return false;
    if (first && !part.empty() && part != ".") {
      // Compared in lower case because on a file system that ignores case ".GIT" opens the
      // repository's own folder.
      const std::string lower = platform::text::ascii_lower(part);
      if (lower == ".git") return false;
      first = false;
    }
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  // Still true for "", "." and "./", which have no real part and so name no member to write.
  return !first;
}

namespace {

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;
using libarchive::ar;

// A reader of plain tar only (pax and GNU long names included), so that no
// filter can hide what the members are. Every read of a package starts here,
// and libarchive is loaded by the first.
std::expected<ArchivePtr, TransferError> tar_reader() {
  if (const auto& lib = libarchive::lib(); !lib) return std::unexpected(io_text(lib.error()));
  ArchivePtr a(ar().read_new(), ar().read_free);
  if (!a) return std::unexpected(io_text("cannot read an archive: out of memory"));
  ar().read_support_format_tar(a.get());
  ar().read_support_format_gnutar(a.get());
  return a;
}

// Reads the last error kept in the handle, so call it before doing anything else with that handle.
TransferError archive_failure(struct archive* a, std::string_view verb, const std::string& shown) {
  const char* why = ar().error_string(a);
  return io_text(fmt::format("cannot {} {}: {}", verb, shown, why ? why : "unknown error"));
}

// A member name split into its parts, without empty and "." ones.
std::vector<std::string_view> name_parts(std::string_view name) {
  // The parts are views into `name` and become invalid together with it.
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
  }
  return parts;
}

// What an extraction made that was not there before, removed again when the
// extraction fails: a bad archive leaves nothing behind.
struct Made {
  std::vector<fs::path> paths;
  void undo() {
    std::error_code ec;
    // Newest first, so that paths recorded inside an earlier one go before it. Errors are ignored:
    // the failure that led here is the one to report.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) fs::remove_all(*it, ec);
    paths.clear();
  }
};

// Where a member goes under `dest` (a canonical folder). A folder on the way
// that is a link or not a folder makes the member unsafe: a link in the
// destination must not carry a member out of it. The first missing path on
// the way is recorded as made.
std::expected<fs::path, TransferError> place(const fs::path& dest, const std::vector<std::string_view>& parts,
                                             const std::string& name, Made& made) {
  fs::path at = dest;
  bool missing = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at /= fs::path(std::string(parts[i]));
    // Nothing can exist below a missing path, so the rest is only appended. For a/b/c with just a
    // present, a/b alone is recorded, and removing it takes c along.
    if (missing) continue;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and show the target's type, and the
    // link test below could not work.
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(io_code(std::error_code(errno, std::generic_category())));
      made.paths.push_back(at);
      missing = true;
      continue;
    }
    // The last part may be an existing file, which gets overwritten, or a folder. On the way to it
    // only real folders are allowed.
    const bool last = i + 1 == parts.size();
    if (S_ISLNK(st.st_mode) || (!last && !S_ISDIR(st.st_mode)))
      return std::unexpected(TransferError::with_value(K::UnsafeArchive, name));
  }
  return at;
}

// Copies the current member's data from the reader to the writer.
std::expected<void, TransferError> copy_data(struct archive* in, struct archive* out, const std::string& shown,
                                             const std::string& name) {
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int r = ar().read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(archive_failure(in, "read", shown));
    // libarchive's codes get more negative with severity: warn is -20, failed -25, fatal -30.
    // "Below warn" therefore means a real failure, and warnings pass. The offset keeps the holes
    // of sparse files in place.
    if (ar().write_data_block(out, block, size, offset) < ARCHIVE_WARN)
      return std::unexpected(archive_failure(out, "write", platform::utf8::lossy(name)));
  }
}

// Reads every member of an opened plain tar archive, each checked as it
// comes: files and folders with safe names only. With a writer and a
// destination each member is written there as soon as it is checked, and
// what was made is recorded; without, the data is skipped. A folder member
// naming the archive's own top ("." or "./", as `tar -C dir -cf - .` writes
// it) is the destination itself and is passed over.
std::expected<void, TransferError> read_members(struct archive* in, const std::string& shown, struct archive* out,
                                                const fs::path& dest, Made& made) {
  // Members are written while later ones are still unread, so a bad member can be met after good
  // ones are on disk. The caller must undo `made` on an error.
  while (true) {
    struct archive_entry* entry = nullptr;
    const int r = ar().read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(archive_failure(in, "read", shown));
    const char* raw = ar().entry_pathname(entry);
    const std::string name = raw ? platform::utf8::lossy(raw) : std::string();
    // Files and folders only: a symbolic or hard link, a device or a pipe could
    // point out of the worktree or stand for something else.
    const auto type = ar().entry_filetype(entry);
    // The type alone is not enough: a hard link in a tar can be reported as a regular file, so
    // both link targets are tested as well.
    const bool kind_ok = (type == AE_IFREG || type == AE_IFDIR) && !ar().entry_hardlink(entry) &&
                         !ar().entry_symlink(entry);
    const auto parts = raw ? name_parts(raw) : std::vector<std::string_view>{};
    // "/" has no parts either, hence the extra test: an absolute name is not the archive's own
    // top.
    const bool top = raw && type == AE_IFDIR && kind_ok && parts.empty() && !std::string_view(raw).starts_with('/');
    if (!top && (!raw || !kind_ok || !safe_member_name(raw)))
      return std::unexpected(TransferError::with_value(K::UnsafeArchive, name));
    if (!out || top) {
      // Skipping still reads through the data, so an archive cut off in the middle of a member is
      // noticed in a pure check too.
      if (ar().read_data_skip(in) != ARCHIVE_OK) return std::unexpected(archive_failure(in, "read", shown));
      continue;
    }
    auto target = place(dest, parts, name, made);
    if (!target) return std::unexpected(target.error());
    // Replaces the path inside the entry, so `raw` and the views in `parts` must not be used from
    // here on. `name` and `target` are separate copies.
    ar().entry_set_pathname(entry, target->c_str());
    if (ar().write_header(out, entry) < ARCHIVE_WARN)
      return std::unexpected(archive_failure(out, "write", platform::utf8::lossy(target->string())));
    if (type == AE_IFREG)
      if (auto copied = copy_data(in, out, shown, target->string()); !copied) return copied;
    // Completes this member before the next header is written, so that a late write error is
    // reported with the right path.
    if (ar().write_finish_entry(out) < ARCHIVE_WARN)
      return std::unexpected(archive_failure(out, "write", platform::utf8::lossy(target->string())));
  }
}

// Unpacks a plain tar archive that `open` opens on the reader into the
// folder `dest` (made when missing), each member checked before it is
// written. Files come out owned by this user with this user's umask, whatever
// the archive says, and keep their times. On a failure `made` holds what
// was made, for the caller to remove (a file the archive overwrote keeps its
// new content).
template <typename Open>
std::expected<void, TransferError> unpack_checked(Open open, const std::string& shown, const fs::path& dest,
                                                  Made& made) {
  auto in = tar_reader();
  if (!in) return std::unexpected(in.error());
  std::error_code ec;
  // Recorded before it is made, so a failure further down removes it again. A folder that already
  // existed is not recorded and survives an undo.
  if (!fs::exists(fs::symlink_status(dest, ec))) made.paths.push_back(dest);
  fs::create_directories(dest, ec);
  if (ec) return std::unexpected(io_code(ec));
  // Resolves links in the path to the destination itself. Otherwise the writer's SECURE_SYMLINKS
  // option could refuse a destination that merely lies behind a link.
  const fs::path root = fs::canonical(dest, ec);
  if (ec) return std::unexpected(io_code(ec));
  ArchivePtr out(ar().write_disk_new(), ar().write_free);
  if (!out) return std::unexpected(io_text("cannot write an archive: out of memory"));
  // A second guard behind safe_member_name and place. The option against absolute paths cannot be
  // added, because place hands the writer absolute ones.
  ar().write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // A default-constructed expected<void> is a success, so each step below runs only while no error
  // has been stored.
  std::expected<void, TransferError> done;
  if (open(in->get()) != ARCHIVE_OK) done = std::unexpected(archive_failure(in->get(), "read", shown));
  if (done) done = read_members(in->get(), shown, out.get(), root, made);
  // Closing sets the folders' times, which waited for their content.
  if (done && ar().write_close(out.get()) < ARCHIVE_WARN)
    done = std::unexpected(archive_failure(out.get(), "write", platform::utf8::lossy(root.string())));
  return done;
}

}  // namespace

// Reads the whole archive without writing. unpack_return calls it early, so that a bad archive is
// refused before apply_return cleans and resets the worktree.
std::expected<void, TransferError> check_archive(const fs::path& archive) {
  auto a = tar_reader();
  if (!a) return std::unexpected(a.error());
  const std::string shown = platform::utf8::lossy(archive.string());
  if (ar().read_open_filename(a->get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK)
    return std::unexpected(archive_failure(a->get(), "read", shown));
  Made none;
  return read_members(a->get(), shown, nullptr, {}, none);
}

std::expected<void, TransferError> unpack_archive(const fs::path& archive, const fs::path& dest) {
  // The members are checked again while they are unpacked, so this does not depend on an earlier
  // check_archive of the same file.
  Made made;
  auto done = unpack_checked(
      [&archive](struct archive* a) { return ar().read_open_filename(a, archive.c_str(), 64 * 1024); },
      platform::utf8::lossy(archive.string()), dest, made);
  if (!done) made.undo();
  return done;
}

// Fills `package` from the worktree and returns the manifest it wrote. The branch, its files and
// its untracked files stay as they are; in the repository the session's sent ref changes.
std::expected<Manifest, TransferError> pack_local(const fs::path& worktree, std::string_view session_id,
                                                  const std::vector<ExtraFile>& extras, const fs::path& package) {
  if (auto ok = check_session(session_id); !ok) return std::unexpected(ok.error());
  // Each name becomes one file directly under extra/. A '/' or ".." could lead out of that folder,
  // and a NUL would cut the path short in system calls.
  for (const auto& x : extras)
    if (x.name.empty() || x.name == "." || x.name == ".." || x.name.find('/') != std::string::npos ||
        x.name.find('\0') != std::string::npos)
      return std::unexpected(TransferError::with_value(K::BadExtraName, x.name));
  auto branch = current_branch(worktree);
  if (!branch) return std::unexpected(branch.error());
  if (!*branch) return std::unexpected(TransferError::of(K::DetachedHead));
  auto head = rev_parse(worktree, "HEAD");
  if (!head) return std::unexpected(head.error());
  // Git runs in the worktree, where a relative package path would mean a different folder than it
  // does to the caller.
  auto pkg = absolute_path(package);
  if (!pkg) return std::unexpected(pkg.error());
  std::error_code ec;
  fs::create_directories(*pkg, ec);
  if (ec) return std::unexpected(io_code(ec));
  // The manifest is removed first and written last, so a folder that has one was packed to the
  // end. A failure in between leaves a package that unpack_return refuses.
  if (auto r = remove_if_present(*pkg / "manifest"); !r) return std::unexpected(r.error());
  if (auto s = save_snapshot(worktree, session_id, *head); !s) return std::unexpected(s.error());
  const std::vector<std::string> bundle = {"bundle", "create", "--quiet", (*pkg / "repo.bundle").string(),
                                           "refs/heads/" + **branch};
  if (auto b = git_out(worktree, bundle); !b) return std::unexpected(b.error());
  // Comparing with HEAD covers staged and unstaged changes together. The flags override user
  // settings such as colours, external diff tools or missing prefixes, which would give text that
  // git apply cannot read.
  auto patch = git_out(worktree, {"diff", "--binary", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/",
                                  "--dst-prefix=b/", "HEAD", "--"});
  if (!patch) return std::unexpected(patch.error());
  if (auto w = write_file(*pkg / "changes.patch", *patch); !w) return std::unexpected(w.error());
  if (auto u = write_untracked(worktree, *pkg); !u) return std::unexpected(u.error());
  if (auto x = copy_extras(extras, *pkg); !x) return std::unexpected(x.error());
  Manifest m;
  m.branch = **branch;
  m.head = *head;
  auto name = config_value(worktree, "user.name");
  if (!name) return std::unexpected(name.error());
  auto email = config_value(worktree, "user.email");
  if (!email) return std::unexpected(email.error());
  m.user_name = *name;
  m.user_email = *email;
  auto text = m.to_text();
  if (!text) return std::unexpected(text.error());
  if (auto w = write_file(*pkg / "manifest", *text); !w) return std::unexpected(w.error());
  return m;
}

std::expected<std::string, TransferError> sent_head(const fs::path& worktree, std::string_view session_id) {
  if (auto ok = check_session(session_id); !ok) return std::unexpected(ok.error());
  // ^1 is the first parent, which save_snapshot set to HEAD at the time of sending. A miss means
  // that this repository holds no snapshot for the session.
  auto found = verify(worktree, "refs/tarnwick/sent/" + std::string(session_id) + "^1");
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(TransferError::with_value(K::MissingSnapshot, std::string(session_id)));
  return **found;
}

// Puts the returned head on a branch without losing commits of an existing one. For "main" it
// tries main-cloud, main-cloud-2, main-cloud-3 and so on, until a name is free, already at the
// head, or can be moved forward to it.
std::expected<std::string, TransferError> cloud_branch(const fs::path& wt, const Manifest& m) {
  const std::string base = m.branch + "-cloud";
  for (unsigned n = 1;; ++n) {
    const std::string name = n == 1 ? base : fmt::format("{}-{}", base, n);
    const std::string ref = "refs/heads/" + name;
    auto existing = verify(wt, ref);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) {
      if (auto made = git_out(wt, {"branch", name, m.head}); !made) return std::unexpected(made.error());
      return name;
    }
    if (**existing == m.head) return name;
    auto behind = is_ancestor(wt, **existing, m.head);
    if (!behind) return std::unexpected(behind.error());
    // This branch has commits that the returned head lacks, so moving it would drop them; the next
    // number is tried.
    if (!*behind) continue;
    // Moving the ref of a branch that some worktree has checked out would leave that worktree's
    // files behind and make them look changed.
    auto list = git_out(wt, {"worktree", "list", "--porcelain"});
    if (!list) return std::unexpected(list.error());
    bool checked_out = false;
    for (const auto& line : lines_of(*list)) checked_out = checked_out || line == "branch " + ref;
    if (checked_out) continue;
    // The old id makes git refuse the update if the branch has moved since it was read above.
    if (auto moved = git_out(wt, {"update-ref", ref, m.head, **existing}); !moved) return std::unexpected(moved.error());
    return name;
  }
}

// Validates everything before it touches files: manifest, branch name, tar, bundle, then the local
// state. Up to apply_return only refs and objects are added, so an earlier error leaves the
// worktree's files as they were.
std::expected<ReturnOutcome, TransferError> unpack_return(const fs::path& package, const fs::path& worktree,
                                                          std::string_view session_id) {
  if (auto ok = check_session(session_id); !ok) return std::unexpected(ok.error());
  auto pkg = absolute_path(package);
  if (!pkg) return std::unexpected(pkg.error());
  std::ifstream f(*pkg / "manifest", std::ios::binary);
  if (!f) return std::unexpected(io_code(std::make_error_code(std::errc::no_such_file_or_directory)));
  std::stringstream text;
  text << f.rdbuf();
  const std::string raw = text.str();
  // The lossy conversion changes the text exactly when it holds invalid UTF-8, so comparing the
  // two is the validity test.
  if (platform::utf8::lossy(raw) != raw) return std::unexpected(io_text("the manifest is not UTF-8"));
  auto m = Manifest::parse(raw);
  if (!m) return std::unexpected(m.error());
  // --branch also expands shorthands: "@{-1}" would print the previously checked out branch.
  // Comparing the output with the input refuses such names, which would otherwise mean something
  // else here.
  auto checked = git::git_review(worktree, {"check-ref-format", "--branch", m->branch});
  if (!checked) return std::unexpected(git_failure(std::move(checked.error())));
  if (checked->code != 0 || platform::text::trim_end(checked->out) != m->branch)
    return std::unexpected(bad_manifest(fmt::format("invalid branch {}", session_lang::quoted(m->branch))));
  if (auto safe = check_archive(*pkg / "untracked.tar"); !safe) return std::unexpected(safe.error());
  auto fetched = fetch_bundle(worktree, *pkg, session_id, *m);
  if (!fetched) return std::unexpected(fetched.error());
  auto reason = return_blocker(worktree, session_id, *m);
  if (!reason) return std::unexpected(reason.error());
  // For example, after a local commit on main the worktree is left alone and the returned commits
  // go to main-cloud. Uncommitted changes stay in the package, so the error names its folder.
  if (*reason) {
    TransferError e = TransferError::of(K::Diverged);
    e.reason = **reason;
    e.package_dir = package;
    // Without a bundle the head was already in this repository, so there are no new commits that
    // need a branch.
    if (*fetched) {
      auto side = cloud_branch(worktree, *m);
      if (!side) return std::unexpected(side.error());
      e.cloud_branch = *side;
    }
    return std::unexpected(e);
  }
  if (auto applied = apply_return(worktree, *pkg, m->head); !applied) return std::unexpected(applied.error());
  ReturnOutcome out{m->head, std::nullopt};
  std::error_code ec;
  // A link called extra is not reported, because symlink_status does not follow it.
  if (fs::is_directory(fs::symlink_status(*pkg / "extra", ec))) out.extra = *pkg / "extra";
  return out;
}

// Only a failure to start is an error here; the exit codes come back for the caller to judge. The
// producer's `out` is empty, since its output went to the consumer.
std::expected<std::pair<Output, Output>, TransferError> pipe(const Command& producer, const Command& consumer) {
  auto p = platform::process::spawn_piped(producer, false, true, true);
  if (!p) return std::unexpected(start_error(p.error()));
  auto c = platform::process::spawn_piped(consumer, true, true, true);
  // With nobody to read its output the producer could block forever, so it is killed, and reaped
  // to leave no zombie behind.
  if (!c) {
    ::kill(p->pid, SIGKILL);
    close_fd(p->out);
    close_fd(p->err);
    reap(p->pid, {}, {});
    return std::unexpected(start_error(c.error()));
  }
  // The producer's output is handed on to the consumer on a thread of its
  // own, which also collects the producer's standard error; a consumer that
  // stops reading ends the hand-over (EPIPE, SIGPIPE blocked on that thread).
  Output produced;
  // From here the thread owns the producer's descriptors and the consumer's input, and this
  // function keeps the consumer's two outputs. `produced` is shared by reference and must not be
  // read before the join.
  std::thread forward([&produced, prod = *p, in = c->in]() mutable {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::string err;
    drain_both(
        prod.out,
        [&in](const char* data, std::size_t n) {
          // A pipe may take less than it was given, so the rest is written again. Once `in` is -1
          // the loop is skipped for later chunks, and the producer can still run to its end.
          for (std::size_t done = 0; in >= 0 && done < n;) {
            ssize_t w = ::write(in, data + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
              close_fd(in);  // the consumer is gone: what is left is read and dropped
              break;
            }
            done += std::size_t(w);
          }
        },
        prod.err, [&err](const char* data, std::size_t n) { err.append(data, n); },
        [&in] { close_fd(in); });  // the consumer sees the end of the stream at once
    // Does nothing if the end of the stream already closed it; needed when a failed poll ended the
    // drain early, or the consumer would wait for more input.
    close_fd(in);
    close_fd(prod.out);
    close_fd(prod.err);
    produced = reap(prod.pid, {}, std::move(err));
  });
  std::string out, err;
  // Runs alongside the thread on purpose: a consumer blocked on a full output pipe would stop
  // reading its input, and both processes would hang.
  drain_both(
      c->out, [&out](const char* data, std::size_t n) { out.append(data, n); }, c->err,
      [&err](const char* data, std::size_t n) { err.append(data, n); }, [] {});
  close_fd(c->out);
  close_fd(c->err);
  Output consumed = reap(c->pid, std::move(out), std::move(err));
  forward.join();
  return std::make_pair(std::move(produced), std::move(consumed));
}

std::expected<void, TransferError> send_dir(const settings::CloudHost& host, const fs::path& control_dir,
                                            const fs::path& local, std::string_view remote) {
  auto args = script_args(host, control_dir, RECEIVE_SCRIPT, {std::string(remote)});
  if (!args) return std::unexpected(args.error());
  Command tar = local_tar();
  tar.argv.insert(tar.argv.end(), {"--no-xattrs", "-C", local.string(), "-cf", "-", "."});
  const std::string text = describe(tar);
  auto outs = pipe(tar, ssh_command(*args));
  if (!outs) return std::unexpected(outs.error());
  // ssh is judged first: when it fails, tar usually fails as well with a broken pipe, and that
  // error would hide the cause.
  if (auto ok = check_ssh(host.name, outs->second); !ok) return ok;
  if (auto ok = tool_result(text, std::move(outs->first)); !ok) return std::unexpected(ok.error());
  return {};
}

std::expected<void, TransferError> fetch_dir(const settings::CloudHost& host, const fs::path& control_dir,
                                             std::string_view remote, const fs::path& local) {
  auto args = script_args(host, control_dir, SEND_SCRIPT, {std::string(remote)});
  if (!args) return std::unexpected(args.error());
  auto child = platform::process::spawn_piped(ssh_command(*args), false, true, true);
  if (!child) return std::unexpected(start_error(child.error()));
  // The host's error text is collected on a thread of its own while the
  // archive is read from ssh's output, one member at a time.
  std::string err;
  // A thread is needed because ssh could block on a full error pipe while the archive is being
  // read. `err` belongs to the thread until the join.
  std::thread errors([&err, fd = child->err] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
      if (n > 0) err.append(buf, std::size_t(n));
      else if (errno != EINTR) break;
    }
  });
  const std::string shown = fmt::format("the archive from {}", host.name);
  Made made;
  // libarchive does not close a descriptor opened this way, so child->out is still usable for the
  // reading below and is closed here afterwards.
  auto unpacked = unpack_checked(
      [fd = child->out](struct archive* a) { return ar().read_open_fd(a, fd, 64 * 1024); }, shown, local, made);
  bool stopped = false;
  if (unpacked) {
    // The end of the archive may come before the end of the stream (tar pads
    // it): the rest is read so that ssh ends as it should.
    char buf[65536];
    for (ssize_t n; (n = ::read(child->out, buf, sizeof buf)) != 0;)
      if (n < 0 && errno != EINTR) break;
  } else if (!stream_ended(child->out)) {
    ::kill(child->pid, SIGTERM);  // what is left of the stream is not wanted
    // The exit status now reflects our own signal, so check_ssh must not be asked about it.
    stopped = true;
  }
  // Closed before the join: if ssh is still writing, it gets a broken pipe and can exit, which
  // ends its error stream and lets the thread finish.
  close_fd(child->out);
  errors.join();
  close_fd(child->err);
  Output ssh = reap(child->pid, {}, std::move(err));
  // An unsafe member is the answer whatever ssh did; otherwise a stream that
  // ended by itself is explained by ssh's failure when it has one (a lost
  // connection, the host's tar), and a stopped one by the archive's error.
  std::expected<void, TransferError> done = unpacked;
  const bool unsafe = !unpacked && unpacked.error().kind == K::UnsafeArchive;
  // This also runs after a successful unpack: an archive can look complete although ssh or the
  // remote tar reported a failure.
  if (!unsafe && !stopped)
    if (auto ok = check_ssh(host.name, ssh); !ok) done = std::unexpected(ok.error());
  // Covers that case too, so files from a transfer that ended badly are removed although each was
  // written without error.
  if (!done) made.undo();
  return done;
}

}  // namespace tarnwick_core::transfer
