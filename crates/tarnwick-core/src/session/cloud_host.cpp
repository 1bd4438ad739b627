// The host operations of SshCloud beyond reopening and closing a session:
// the POSIX sh scripts that pack, unpack, place and collect conversation
// files, report the work and the agent's state, and delete what a session
// left; the parsers of their output; and the checks made before connecting.

#include <tarnwick_core/session/cloud.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/host/remote_tmux.hpp>
#include <tarnwick_core/checkpoint/transfer.hpp>

namespace tarnwick_core::session::cloud {

namespace {

using K = SessionErrorKind;
using platform::lang::tr;

// Package folders are given relative to the remote home folder, where ssh
// normally starts; the scripts that take one go there first so they do not
// depend on it. Every git call goes through g(); the return package's
// manifest is written last.
constexpr std::string_view PACK_RETURN_SCRIPT = R"sh(set -eu
cd "$HOME"
wt=$1
base=$3
mkdir -p "$2"
pkg=$(cd "$2" && pwd)
cd "$wt"
g() { git -c core.fsmonitor=false "$@"; }
if ! ref=$(g symbolic-ref --quiet HEAD); then
  echo "tarnwick: HEAD is detached in $wt" >&2
  exit 1
fi
branch=${ref#refs/heads/}
head=$(g rev-parse --verify HEAD)
if ! g rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "tarnwick: unknown base commit: $base" >&2
  exit 1
fi
rm -f "$pkg/manifest" "$pkg/repo.bundle"
new=$(g rev-list --count "$base..HEAD")
if [ "$new" -gt 0 ]; then
  g bundle create "$pkg/repo.bundle" "$base..$ref" 2>/dev/null
fi
g diff --binary --no-color --no-ext-diff --no-textconv --src-prefix=a/ --dst-prefix=b/ HEAD -- >"$pkg/changes.patch"
g ls-files -z --others --exclude-standard >"$pkg/untracked.list"
tar -cf "$pkg/untracked.tar" --null -T "$pkg/untracked.list"
rm -f "$pkg/untracked.list"
name=$(g config --get user.name || true)
email=$(g config --get user.email || true)
{
  printf 'branch=%s\nhead=%s\nbase=%s\n' "$branch" "$head" "$base"
  if [ -n "$name" ]; then printf 'user_name=%s\n' "$name"; fi
  if [ -n "$email" ]; then printf 'user_email=%s\n' "$email"; fi
} >"$pkg/manifest.tmp"
mv "$pkg/manifest.tmp" "$pkg/manifest")sh";

// Prints one line for parse_remote_work: commits since the base, changed files and idle seconds,
// such as "2 5 90". An empty status is handled apart because wc would count the newline that
// printf adds as one file. The idle time is "-" unless exactly one conversation file matches, one
// form of stat (GNU, then BSD) gives a number and that time is not in the future. The
// --no-optional-locks option keeps the status call from taking the index lock, which the agent's
// own git commands may need.
constexpr std::string_view REMOTE_WORK_SCRIPT = R"sh(set -eu
cd "$1"
g() { git --no-optional-locks -c core.fsmonitor=false "$@"; }
commits=$(g rev-list --count "$2..HEAD")
st=$(g status --porcelain --untracked-files=all)
if [ -z "$st" ]; then dirty=0; else dirty=$(printf '%s\n' "$st" | wc -l | tr -d ' '); fi
count=0
last=
for t in "$HOME"/.claude/projects/*/"$3.jsonl"; do
  if [ -f "$t" ]; then count=$((count + 1)); last=$t; fi
done
idle=-
if [ "$count" -eq 1 ]; then
  mtime=$(stat -c %Y -- "$last" 2>/dev/null || stat -f %m -- "$last" 2>/dev/null || true)
  case $mtime in
    ''|*[!0-9]*) ;;
    *) secs=$(( $(date +%s) - mtime )); if [ "$secs" -ge 0 ]; then idle=$secs; fi ;;
  esac
fi
echo "$commits $dirty $idle")sh";

// With an empty $1 the path would be the folder that holds the packages of all sessions, so
// delete_packages checks the id first. One call removes both the "out" and the "back" package.
constexpr std::string_view DELETE_PACKAGES_SCRIPT = "set -eu\nrm -rf -- \"$HOME/.tarnwick/packages/$1\"";

// The marker of a worktree that unpack made: under .tarnwick/unpacked, named
// by the checksum of the path and holding the path itself.
#define TW_MARKER "\"$HOME/.tarnwick/unpacked/$(printf '%s' \"$1\" | cksum | cut -d ' ' -f 1)\""

// Only a folder that unpack made (its marker names exactly this path) is
// removed; a worktree already gone is no error.
constexpr std::string_view DELETE_WORKTREE_SCRIPT = "set -eu\n"
                                                    "m=" TW_MARKER "\n"
                                                    R"sh(if [ ! -e "$1" ] && [ ! -L "$1" ]; then
  rm -f -- "$m"
  exit 0
fi
if [ ! -f "$m" ] || [ "$(cat -- "$m")" != "$1" ]; then
  echo "tarnwick: not a worktree that tarnwick unpacked: $1" >&2
  exit 1
fi
rm -rf -- "$1"
rm -f -- "$m")sh";

// The copy gets a temporary name in the same folder and is renamed last, so the final name shows
// the old file or the whole new one. The chmod is needed besides umask because cp keeps the mode
// of a temporary file left by an earlier run. DELETE_TRANSCRIPT_SCRIPT and CLEAN_PARTIAL_SCRIPT
// look for the same suffix; change it in all three.
constexpr std::string_view PLACE_TRANSCRIPT_SCRIPT = R"sh(set -eu
cd "$HOME"
dir="$HOME/.claude/projects/$2"
mkdir -p "$dir"
dest="$dir/$3.jsonl"
umask 077
cp -- "$1/extra/$3.jsonl" "$dest.tarnwick-tmp"
chmod 600 "$dest.tarnwick-tmp"
mv -f -- "$dest.tarnwick-tmp" "$dest")sh";

// A missing path and an empty folder both count as free, and a plain file is busy because ls
// prints its name. UNPACK_SCRIPT makes the same test, so the two must agree.
constexpr std::string_view WORKTREE_IS_FREE_SCRIPT =
    R"sh(if [ -e "$1" ] && [ -n "$(ls -A "$1")" ]; then echo busy; else echo free; fi)sh";

// The regular files named "$name" in the host's Claude project folders:
// their count, the paths (each after a space) and the last one.
#define TW_FIND_TRANSCRIPTS                                            \
  "count=0\n"                                                          \
  "found=\n"                                                           \
  "last=\n"                                                            \
  "for t in \"$HOME\"/.claude/projects/*/\"$name\"; do\n"              \
  "  if [ -f \"$t\" ]; then count=$((count + 1)); found=\"$found $t\"; last=$t; fi\n" \
  "done\n"

// With two or more matches nothing is deleted, as the script cannot tell which file belongs to the
// session. No match is a success, so a repeated deletion goes through, and partial copies are
// removed even if the final file was never placed.
constexpr std::string_view DELETE_TRANSCRIPT_SCRIPT =
    "set -eu\n"
    "name=\"$1.jsonl\"\n" TW_FIND_TRANSCRIPTS
    R"sh(if [ "$count" -gt 1 ]; then
  echo "tarnwick: expected one transcript $name, found $count:$found" >&2
  exit 1
fi
rm -f -- "$HOME"/.claude/projects/*/"$name.tarnwick-tmp"
if [ "$count" -eq 1 ]; then rm -f -- "$last"; fi)sh";

// Finding no file is an error here, unlike in the deletion, because the return package needs the
// conversation. The cd matters since $1 is relative to the home folder.
constexpr std::string_view COLLECT_TRANSCRIPT_SCRIPT =
    "set -eu\n"
    "cd \"$HOME\"\n"
    "name=\"$2.jsonl\"\n" TW_FIND_TRANSCRIPTS
    R"sh(if [ "$count" -ne 1 ]; then
  echo "tarnwick: expected one transcript $name, found $count:$found" >&2
  exit 1
fi
mkdir -p "$1/extra"
cp -- "$last" "$1/extra/$name")sh";

constexpr std::string_view DELETE_AGENT_FILES_SCRIPT = "set -eu\nrm -f -- \"$HOME/$1\" \"$HOME/$2\"";

// Without -e: a failing has-session must not end it.
constexpr std::string_view STATE_SCRIPT = R"sh(set -u
err=$(tmux -L "$1" has-session -t "$2" 2>&1 >/dev/null)
code=$?
echo "tmux $code"
f="$HOME/$3"
if [ -f "$f" ]; then token=$(head -c 16 -- "$f" | tr -cd 'a-z'); echo "state $token"; else echo "state -"; fi
interrupted=0
if [ "$4" != "-" ]; then
  count=0
  t=
  for c in "$HOME"/.claude/projects/*/"$4.jsonl"; do
    if [ -f "$c" ]; then count=$((count + 1)); t=$c; fi
  done
  if [ "$count" -eq 1 ] && [ "$t" -nt "$f" ] && tail -n 2 -- "$t" 2>/dev/null | grep -qF '"type":"text","text":"[Request interrupted by user'; then
    interrupted=1
  fi
fi
echo "interrupted $interrupted"
printf '%s\n' "$err")sh";

// The ten minutes spare a copy that another run may be writing right now. Without the folder test,
// find would fail on a host that has no projects folder yet, and send_to_cloud would stop there.
constexpr std::string_view CLEAN_PARTIAL_SCRIPT = R"sh(set -eu
dir="$HOME/.claude/projects"
if [ -d "$dir" ]; then
find "$dir" -mindepth 2 -maxdepth 2 -type f -name '*.jsonl.tarnwick-tmp' -mmin +10 \
-exec rm -f -- {} +
fi)sh";

// The marker is written before the clone, so a clone that fails halfway
// leaves a folder that delete_worktree may still remove.
constexpr std::string_view UNPACK_SCRIPT = "set -eu\n"
                                           R"sh(cd "$HOME"
pkg=$(cd "$1" && pwd)
dest=$2
field() { sed -n "s/^$1=//p" "$pkg/manifest" | sed -n 1p; }
branch=$(field branch)
if [ -z "$branch" ]; then
  echo "tarnwick: the manifest has no branch" >&2
  exit 1
fi
if [ -e "$dest" ] && [ -n "$(ls -A "$dest")" ]; then
  echo "tarnwick: the destination is not empty: $dest" >&2
  exit 3
fi
mkdir -p "$(dirname "$dest")"
mkdir -p "$HOME/.tarnwick/unpacked"
set -- "$dest"
)sh"
                                           "printf '%s' \"$dest\" >" TW_MARKER "\n"
                                           R"sh(git clone --quiet --branch "$branch" -- "$pkg/repo.bundle" "$dest"
cd "$dest"
git remote remove origin
name=$(field user_name)
if [ -n "$name" ]; then git config user.name "$name"; fi
email=$(field user_email)
if [ -n "$email" ]; then git config user.email "$email"; fi
if [ -s "$pkg/changes.patch" ]; then git -c core.fsmonitor=false apply --binary --whitespace=nowarn -- "$pkg/changes.patch"; fi
tar -xf "$pkg/untracked.tar")sh";

#undef TW_MARKER
#undef TW_FIND_TRANSCRIPTS

std::string hooks_file(std::string_view id) { return ".tarnwick/hooks/" + std::string(id) + ".json"; }
// STATE_SCRIPT reads this path and DELETE_AGENT_FILES_SCRIPT removes it; both put $HOME in front.
std::string state_file(std::string_view id) { return ".tarnwick/agent-state/" + std::string(id); }

std::string trim(std::string_view s) { return std::string(agent_text::trim(s)); }

// Reads a word only if it is all digits and the value fits T. For a 32-bit T, "4294967295" is
// read, while "4294967296", "+3", "12a" and the empty word give nullopt.
template <class T>
std::optional<T> digits(std::string_view word) {
  if (word.empty()) return std::nullopt;
  for (char c : word)
    if (c < '0' || c > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The views point into text, which must outlive them. Runs of white space count as one gap, so " 2
// 0  -\n" gives "2", "0" and "-".
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return out;
}

// A worktree path that may be handed to rm -rf: absolute, at least two levels down.
bool deletable(const fs::path& path) {
  const std::string& s = path.native();
  if (s.empty() || s.front() != '/') return false;
  // Normalising first makes the depth count for what the path names: "/srv/../etc" becomes "/etc",
  // whose parent is the root, and is refused. For "/srv/app" the parent is "/srv", which has a
  // parent of its own, so it passes.
  fs::path parent = path.lexically_normal().parent_path();
  return parent.has_relative_path() && parent.parent_path() != parent;
}

}  // namespace

std::string_view step_label(CloudStep step) {
  // The row is picked by the step's numeric value, so the rows must keep the order of the
  // CloudStep enumerators, and a new step needs its row at the matching place.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> LABELS = {{
      {"checking the host", "comprobando el host"},
      {"stopping the local agent", "deteniendo el agente local"},
      {"packing", "empaquetando"},
      {"uploading", "subiendo"},
      {"unpacking", "desempaquetando"},
      {"starting the agent", "arrancando el agente"},
      {"stopping the cloud agent", "deteniendo el agente de la nube"},
      {"packing on the host", "empaquetando en el host"},
      {"downloading", "descargando"},
      {"applying the changes", "aplicando los cambios"},
      {"deleting the remote copy", "borrando la copia remota"},
      {"undoing", "deshaciendo"},
  }};
  const auto& [en, es] = LABELS[static_cast<std::size_t>(step)];
  return tr(en, es);
}

// Accepts text that can stand as one file or folder name inside a remote path. Slashes, white
// space, quotes and glob characters are shut out; "." and ".." are refused because they would name
// another folder, while "a..b" passes.
std::expected<void, SessionError> check_name(std::string_view text) {
  bool ok = !text.empty() && text != "." && text != "..";
  for (char c : text)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_');
  if (ok) return {};
  return std::unexpected(SessionError::wrap(
      K::Transfer, transfer::TransferError::with_value(transfer::TransferErrorKind::BadExtraName, std::string(text))));
}

std::expected<std::string, SessionError> utf8(const fs::path& path) {
  if (platform::utf8::valid(path.native())) return path.native();
  return std::unexpected(
      SessionError::io_message(path, std::string(tr("the path is not UTF-8", "la ruta no es UTF-8"))));
}

// Counts code points, not bytes, so valid UTF-8 is not cut inside a character. With max 3, "años"
// still has a character left when the count reaches 3 and becomes "año…", while "año" is returned
// unchanged.
std::string clip_text(std::string_view text, std::size_t max) {
  std::size_t chars = 0, i = 0;
  while (i < text.size()) {
    if (chars == max) return std::string(text.substr(0, i)) + "…";
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return std::string(text);
}

// For a script that ended normally but printed something its parser does not know. The zero code
// keeps this error apart from exit code 3, which send_steps reads as an occupied worktree.
SessionError unexpected_output(std::string_view output) {
  return SessionError::wrap(K::Transfer, transfer::TransferError::remote_failed(
                                             "0", 0, "unexpected output: " + quoted::debug(clip_text(trim(output), 200))));
}

fs::path local_packages(const fs::path& cloud_dir, std::string_view session_id) {
  return cloud_dir / "packages" / std::string(session_id);
}

// Git answers in three lines: the top folder, "true", and the path from the top folder down to
// here. At the root the last line is empty, so the output ends in "true" and two newlines; in a
// subfolder src it ends in "src/" and one newline.
std::expected<void, SessionError> check_repo_root(const fs::path& folder) {
  auto out = git::git_raw(folder, {"rev-parse", "--show-toplevel", "--is-inside-work-tree", "--show-prefix"});
  if (!out) return std::unexpected(SessionError::wrap(K::Git, out.error()));
  if (out->code == 0 && out->out.ends_with("\ntrue\n\n")) return {};
  return std::unexpected(SessionError::with_path(K::CloudNeedsRepoRoot, folder));
}

// "2 5 90" gives 2 commits, 5 changed files and 90 idle seconds; "2 5 -" leaves idle_secs empty.
// Any other shape is an error, so stray output is not taken for counts.
std::expected<RemoteWork, SessionError> parse_remote_work(std::string_view output) {
  auto words = words_of(output);
  if (words.size() != 3) return std::unexpected(unexpected_output(output));
  auto commits = digits<std::uint32_t>(words[0]);
  auto dirty = digits<std::uint32_t>(words[1]);
  if (!commits || !dirty) return std::unexpected(unexpected_output(output));
  RemoteWork work{*commits, *dirty, std::nullopt};
  if (words[2] != "-") {
    work.idle_secs = digits<std::uint64_t>(words[2]);
    if (!work.idle_secs) return std::unexpected(unexpected_output(output));
  }
  return work;
}

// Reads what STATE_SCRIPT prints: a "tmux" line with the exit code, a "state" line, an
// "interrupted" line, then tmux's own message. The first pass finds the code, the second the
// agent's state and the start of the message. Code 0 means alive, a message that means no such
// session is a normal result too, and the rest is an error.
std::expected<RemoteSessionState, SessionError> parse_session_state(std::string_view output,
                                                                    std::string_view tmux_name) {
  auto lines = lines_of(output);
  std::optional<std::int32_t> code;
  // Text ahead of the code, such as a greeting from the host's shell, is passed over, as is a
  // "tmux " line without a whole number.
  for (auto line : lines)
    if (line.starts_with("tmux ")) {
      std::string rest = trim(line.substr(5));
      std::int32_t value{};
      std::string_view r = rest;
      if (!r.empty() && r.front() == '+') r.remove_prefix(1);
      auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), value);
      if (!r.empty() && ec == std::errc() && end == r.data() + r.size()) {
        code = value;
        break;
      }
    }
  if (!code) return std::unexpected(unexpected_output(output));
  RemoteSessionState state;
  std::size_t error_from = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() <= 5 || !lines[i].starts_with("state ")) continue;
    std::string_view token = lines[i].substr(6);
    // Without a state file the script prints "-", which is no word of letters, so agent_state
    // keeps its initial value.
    bool letters = std::all_of(token.begin(), token.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (letters) state.agent_state = agent_state::from_token(token);
    error_from = i + 1;
    if (i + 1 < lines.size() && lines[i + 1].starts_with("interrupted")) {
      // The state file can still say that the agent waits for an answer after the user broke the
      // request off. The script prints 1 when the conversation ends in such an interruption and is
      // newer than the state file; a waiting state then becomes idle, and other states stay.
      bool waiting = state.agent_state == agent_state::AgentState::Permission ||
                     state.agent_state == agent_state::AgentState::Question;
      if (waiting && lines[i + 1] == "interrupted 1") state.agent_state = agent_state::AgentState::Idle;
      error_from = i + 2;
    }
    break;
  }
  std::string error;
  // Without a state line error_from is still 0, and the whole output serves as the message.
  for (std::size_t i = error_from; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.remove_suffix(1);
    if (!error.empty() || i > error_from) error += '\n';
    error += l;
  }
  error = trim(error);
  if (*code == 0) {
    state.alive = true;
    return state;
  }
  // 255 is the status ssh uses for its own failures, so its text is not searched for a missing
  // session. For another code, one line that means absence is enough; the state is then returned
  // without alive being set, but with the agent's last state.
  if (*code != 255)
    for (auto line : lines_of(error))
      if (tmux::has_session_outcome(false, trim(line)) == tmux::SessionPresence::Absent) return state;
  remote_tmux::RemoteTmuxError e;
  e.kind = remote_tmux::RemoteTmuxErrorKind::Failed;
  e.label = "has-session -t =" + std::string(tmux_name);
  e.status = fmt::format("exit status: {}", *code);
  e.stderr = clip_text(error, 200);
  return std::unexpected(SessionError::wrap(K::Remote, std::move(e)));
}

// The args become $1, $2 and so on in the script, and the result is its output. The inner
// TransferError is kept in the wrapped error because send_steps looks into it for the exit code.
std::expected<std::string, SessionError> SshCloud::script(std::string_view text,
                                                          const std::vector<std::string>& args) const {
  auto ctl_dir = ctl();
  if (!ctl_dir) return std::unexpected(ctl_dir.error());
  auto ran = transfer::run_remote_script(host, *ctl_dir, text, args);
  if (!ran) return std::unexpected(SessionError::wrap(K::Transfer, std::move(ran.error())));
  return std::move(*ran);
}

// A failed probe is an error and not false; otherwise bring_back would go on to pack files that a
// running agent may still change.
std::expected<bool, SessionError> SshCloud::tmux_alive(std::string_view tmux_name) const {
  auto ctl_dir = ctl();
  if (!ctl_dir) return std::unexpected(ctl_dir.error());
  auto state = remote_tmux::session_state(host, *ctl_dir, tmux_name);
  if (!state) return std::unexpected(SessionError::wrap(K::Remote, std::move(state.error())));
  return *state == tmux::SessionPresence::Present;
}

// The bundle holds just the commits after base, so the receiving side must already have base. Git
// refuses to write an empty bundle, hence the count first: with 0 new commits there is no
// repo.bundle. Uncommitted changes to tracked files travel in changes.patch, and untracked files
// that are not ignored in untracked.tar.
std::expected<void, SessionError> SshCloud::pack_return(const fs::path& worktree, std::string_view package,
                                                        std::string_view base) const {
  auto wt = utf8(worktree);
  if (!wt) return std::unexpected(wt.error());
  // A base that is no full commit id could reach git as an option.
  if (!git::is_commit_id(base)) return std::unexpected(SessionError::wrap(K::Git, git::invalid_value("base", base)));
  auto ran = script(PACK_RETURN_SCRIPT, {*wt, std::string(package), std::string(base)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// A base that the host's repository does not know makes rev-list fail and ends the script with an
// error, so it is not mistaken for 0 commits.
std::expected<RemoteWork, SessionError> SshCloud::remote_work(const fs::path& worktree, std::string_view base,
                                                              std::string_view agent_session_id) const {
  if (auto ok = check_name(agent_session_id); !ok) return std::unexpected(ok.error());
  auto wt = utf8(worktree);
  if (!wt) return std::unexpected(wt.error());
  if (!git::is_commit_id(base)) return std::unexpected(SessionError::wrap(K::Git, git::invalid_value("base", base)));
  auto out = script(REMOTE_WORK_SCRIPT, {*wt, std::string(base), std::string(agent_session_id)});
  if (!out) return std::unexpected(out.error());
  return parse_remote_work(*out);
}

std::expected<void, SessionError> SshCloud::delete_packages(std::string_view session_id) const {
  if (auto ok = check_uuid(session_id); !ok) return ok;
  auto ran = script(DELETE_PACKAGES_SCRIPT, {std::string(session_id)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Two guards stand before the rm -rf: the depth test here, which needs no connection, and the
// marker test on the host. The marker is compared with the path as text, so the worktree must be
// spelled as it was for unpack.
std::expected<void, SessionError> SshCloud::delete_worktree(const fs::path& worktree) const {
  auto wt = utf8(worktree);
  if (!wt) return std::unexpected(wt.error());
  if (!deletable(worktree))
    return std::unexpected(
        SessionError::io_message(worktree, std::string(tr("unsafe path to delete", "ruta insegura para borrar"))));
  auto ran = script(DELETE_WORKTREE_SCRIPT, {*wt});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Both names go into remote paths and must have passed check_name already, as plan_send sees to.
// The package must hold the conversation under extra.
std::expected<void, SessionError> SshCloud::place_transcript(std::string_view package, std::string_view project_folder,
                                                             std::string_view agent_session_id) const {
  auto ran = script(PLACE_TRANSCRIPT_SCRIPT,
                    {std::string(package), std::string(project_folder), std::string(agent_session_id)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::expected<bool, SessionError> SshCloud::worktree_is_free(const fs::path& worktree) const {
  auto wt = utf8(worktree);
  if (!wt) return std::unexpected(wt.error());
  auto out = script(WORKTREE_IS_FREE_SCRIPT, {*wt});
  if (!out) return std::unexpected(out.error());
  std::string answer = trim(*out);
  if (answer == "free") return true;
  if (answer == "busy") return false;
  // Unknown output must not count as free, since send_to_cloud would then go on to stop the local
  // agent.
  return std::unexpected(unexpected_output(*out));
}

std::expected<void, SessionError> SshCloud::delete_transcript(std::string_view agent_session_id) const {
  if (auto ok = check_name(agent_session_id); !ok) return ok;
  auto ran = script(DELETE_TRANSCRIPT_SCRIPT, {std::string(agent_session_id)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Runs after pack_return and before the download, so that the conversation travels in the same
// package. bring_back has checked the id.
std::expected<void, SessionError> SshCloud::collect_transcript(std::string_view package,
                                                               std::string_view agent_session_id) const {
  auto ran = script(COLLECT_TRANSCRIPT_SCRIPT, {std::string(package), std::string(agent_session_id)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::expected<void, SessionError> SshCloud::delete_agent_files(std::string_view session_id) const {
  if (auto ok = check_uuid(session_id); !ok) return ok;
  auto ran = script(DELETE_AGENT_FILES_SCRIPT, {hooks_file(session_id), state_file(session_id)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::expected<RemoteSessionState, SessionError> SshCloud::tmux_and_agent_state(
    std::string_view tmux_name, std::string_view session_id, const std::optional<std::string>& agent_session_id) const {
  if (auto ok = check_uuid(session_id); !ok) return std::unexpected(ok.error());
  if (agent_session_id)
    if (auto ok = check_name(*agent_session_id); !ok) return std::unexpected(ok.error());
  // The "=" makes tmux match the whole session name; without it a session whose name merely begins
  // with this one could answer. A "-" in place of the conversation id makes the script skip the
  // search for an interruption.
  auto out = script(STATE_SCRIPT, {"tarnwick", "=" + std::string(tmux_name), state_file(session_id),
                                   agent_session_id.value_or("-")});
  if (!out) return std::unexpected(out.error());
  return parse_session_state(*out, tmux_name);
}

std::expected<void, SessionError> SshCloud::clean_partial_transcripts() const {
  auto ran = script(CLEAN_PARTIAL_SCRIPT, {});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// The script exits with 3 if the destination has content, before it writes the marker, and
// send_steps relies on that to leave the folder alone. The remote origin is removed after the
// clone because it points at the bundle in the package, which is deleted later. The patch is
// applied without a commit, so the sender's uncommitted changes stay uncommitted.
std::expected<void, SessionError> SshCloud::unpack(std::string_view package, const fs::path& worktree) const {
  auto wt = utf8(worktree);
  if (!wt) return std::unexpected(wt.error());
  auto ran = script(UNPACK_SCRIPT, {std::string(package), *wt});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace tarnwick_core::session::cloud
