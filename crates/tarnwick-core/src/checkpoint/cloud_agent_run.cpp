// Asking a cloud host about Claude Code and preparing its user file, one ssh
// run per step.

#include <tarnwick_core/checkpoint/cloud_agent.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/host/remote_tmux.hpp>

namespace tarnwick_core::cloud_agent {

namespace {

using K = CloudAgentErrorKind;
using Json = nlohmann::ordered_json;
using platform::process::Output;

// The path arrives as an argument, not as script text, so quotes or spaces in it aren't read as
// shell code; "--" allows a leading dash.
constexpr std::string_view REALPATH_SCRIPT = "realpath -- \"$1\"";
// A missing file is no error: empty output with exit 0 reaches merge_first_run_keys, which starts
// from an empty object.
constexpr std::string_view READ_SCRIPT = "f=\"$HOME/.claude.json\"; [ -e \"$f\" ] || exit 0; cat -- \"$f\"";
// The new content goes to a temporary file in the same folder, so mv is a plain rename and a
// reader sees the old file or the new one, not half of it. The umask keeps it private to the user.
// On failure the temporary file is removed and exit 1 becomes Failed.
constexpr std::string_view WRITE_SCRIPT =
    "umask 077\n"
    "t=$(mktemp \"$HOME/.claude.json.XXXXXX\") || exit 1\n"
    "if cat > \"$t\" && mv -f -- \"$t\" \"$HOME/.claude.json\"; then exit 0; fi\n"
    "rm -f -- \"$t\"\n"
    "exit 1";

CloudAgentError of(K kind) {
  CloudAgentError e;
  e.kind = kind;
  return e;
}

std::string trimmed(std::string_view bytes) { return std::string(agent_text::trim(platform::utf8::lossy(bytes))); }

CloudAgentError failed(std::string_view what, const Output& o) {
  CloudAgentError e = of(K::Failed);
  e.what = std::string(what);
  e.status = host::status_text(o.exit_code, o.signal);
  e.stderr = trimmed(o.err);
  return e;
}

CloudAgentError unreachable(std::string_view host_name, const Output& o) {
  CloudAgentError e = of(K::Unreachable);
  e.host = std::string(host_name);
  e.stderr = trimmed(o.err);
  return e;
}

std::expected<std::vector<std::string>, CloudAgentError> args_of(const settings::CloudHost& host,
                                                                 const std::filesystem::path& control_dir,
                                                                 std::vector<std::string> words) {
  auto args = remote::exec_args(host, control_dir, words);
  if (!args) {
    CloudAgentError e = of(K::Args);
    e.args = args.error();
    return std::unexpected(e);
  }
  return std::move(*args);
}

std::expected<std::vector<std::string>, CloudAgentError> script_args(const settings::CloudHost& host,
                                                                     const std::filesystem::path& control_dir,
                                                                     std::string_view script,
                                                                     std::vector<std::string> extra = {}) {
  // After sh -c, the word behind the script becomes $0, so the second "sh" fills that place and
  // the first extra word is $1.
  std::vector<std::string> words = {"sh", "-c", std::string(script), "sh"};
  words.insert(words.end(), extra.begin(), extra.end());
  return args_of(host, control_dir, std::move(words));
}

// Runs ssh with the arguments; `input`, when given, is its whole standard input.
std::expected<Output, CloudAgentError> run(const std::vector<std::string>& args, const std::string& input = {}) {
  auto c = host::command("ssh");
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.stdin_data = input;
  c.timeout = remote_tmux::SSH_LIMIT;
  auto out = platform::process::run(c);
  if (!out) {
    // This is about the local ssh program; a missing command on the host shows up as an exit code
    // instead.
    if (out.error().kind == platform::process::ErrorKind::NotFound) return std::unexpected(of(K::SshNotFound));
    CloudAgentError e = of(K::Io);
    e.detail = out.error().text();
    return std::unexpected(e);
  }
  return std::move(*out);
}

std::expected<std::string, CloudAgentError> stdout_of(std::string_view host_name, std::string_view what,
                                                      const Output& o) {
  // ssh itself exits with 255 when the connection fails, so this is told apart from a remote
  // command that failed.
  if (o.signal == 0 && o.exit_code == 255) return std::unexpected(unreachable(host_name, o));
  if (!o.ok()) return std::unexpected(failed(what, o));
  return platform::utf8::lossy(o.out);
}

std::expected<std::string, CloudAgentError> real_path(std::string_view host_name, const Output& o) {
  auto text = stdout_of(host_name, "realpath", o);
  if (!text) return text;
  std::string path = std::move(*text);
  // Only the line end is removed, since spaces may belong to the path. "/srv/app\n" gives
  // "/srv/app"; an empty answer or a second line counts as a failed step, because the text becomes
  // a key in the user file.
  if (path.ends_with('\n')) path.pop_back();
  if (path.empty() || path.find('\n') != std::string::npos) return std::unexpected(failed("realpath", o));
  return path;
}

std::string parse_message(const Json::parse_error& e) {
  std::string what = e.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." without its tag
  if (auto close = what.find("] "); what.starts_with("[json.") && close != std::string::npos) what = what.substr(close + 2);
  return what;
}

// Reports whether it had to change anything. A value of another type, such as the string "true",
// is overwritten.
bool set_true(Json& object, const std::string& key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean() && it->get<bool>()) return false;
  object[key] = true;
  return true;
}

}  // namespace

std::expected<AuthStatus, CloudAgentError> parse_auth_status(std::string_view text) {
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::parse_error& e) {
    CloudAgentError err = of(K::BadAuthStatus);
    err.detail = parse_message(e);
    return std::unexpected(err);
  }
  if (value.is_object()) {
    auto it = value.find("loggedIn");
    if (it != value.end() && it->is_boolean()) return it->get<bool>() ? AuthStatus::LoggedIn : AuthStatus::LoggedOut;
  }
  CloudAgentError err = of(K::BadAuthStatus);
  // Valid JSON without a usable answer is an error and is not taken as logged out.
  err.detail = "no boolean loggedIn";
  return std::unexpected(err);
}

std::expected<std::optional<std::string>, CloudAgentError> merge_first_run_keys(std::string_view text,
                                                                                std::string_view project) {
  auto bad = [](std::string detail) {
    CloudAgentError e = of(K::BadClaudeJson);
    e.detail = std::move(detail);
    return std::unexpected(e);
  };
  const std::string_view body = agent_text::trim(text);
  Json doc = Json::object();
  if (!body.empty()) {
    try {
      doc = Json::parse(body);
    } catch (const Json::parse_error& e) {
      return bad(parse_message(e));
    }
  }
  if (!doc.is_object()) return bad("the document is not an object");
  bool changed = set_true(doc, "hasCompletedOnboarding");
  auto count = doc.find("fullscreenUpsellSeenCount");
  // A missing, non-numeric or smaller count becomes 3; a count of 5 stays and doesn't by itself
  // cause a write.
  if (count == doc.end() || !count->is_number() || count->get<double>() < 3) {
    doc["fullscreenUpsellSeenCount"] = 3u;
    changed = true;
  }
  // This reference is taken after the other top-level keys are set: ordered_json keeps members in
  // a vector, so adding a key to doc later could leave it dangling. A missing key appears as null
  // and is then made an object.
  Json& projects = doc["projects"];
  if (projects.is_null()) projects = Json::object();
  if (!projects.is_object()) return bad("projects is not an object");
  Json& entry = projects[std::string(project)];
  if (entry.is_null()) entry = Json::object();
  if (!entry.is_object()) return bad("the project entry is not an object");
  // set_true stands first because "changed ||" in front would skip the call once something had
  // changed. It also covers a newly made projects or entry, which can't have the flag yet.
  changed = set_true(entry, "hasTrustDialogAccepted") || changed;
  if (!changed) return std::nullopt;
  // Bytes that aren't valid UTF-8 are replaced; the default handler would throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<AuthStatus, CloudAgentError> auth_status(const settings::CloudHost& host,
                                                       const std::filesystem::path& control_dir) {
  auto args = args_of(host, control_dir, {"claude", "auth", "status"});
  if (!args) return std::unexpected(args.error());
  auto out = run(*args);
  if (!out) return std::unexpected(out.error());
  // 127 is the shell's code for a command it can't find.
  if (out->signal == 0 && out->exit_code == 127) {
    CloudAgentError e = of(K::NotInstalled);
    e.host = host.name;
    return std::unexpected(e);
  }
  if (out->signal == 0 && out->exit_code == 255) return std::unexpected(unreachable(host.name, *out));
  // The output is read before the exit code counts, so a logged-out answer with a non-zero exit is
  // still an answer. Unreadable output gives Failed with a non-zero exit and BadAuthStatus with a
  // zero one.
  auto parsed = parse_auth_status(platform::utf8::lossy(out->out));
  if (!out->ok() && !parsed) return std::unexpected(failed("claude auth status", *out));
  return parsed;
}

std::expected<void, CloudAgentError> prepare_first_run(const settings::CloudHost& host,
                                                       const std::filesystem::path& control_dir,
                                                       const std::filesystem::path& project) {
  const std::string path = platform::utf8::lossy(project.string());
  // All three argument lists are built before the first ssh run, so a refused host record fails
  // before anything happens on the host.
  auto resolve = script_args(host, control_dir, REALPATH_SCRIPT, {path});
  if (!resolve) return std::unexpected(resolve.error());
  auto read = script_args(host, control_dir, READ_SCRIPT);
  if (!read) return std::unexpected(read.error());
  auto write = script_args(host, control_dir, WRITE_SCRIPT);
  if (!write) return std::unexpected(write.error());
  auto resolved_out = run(*resolve);
  if (!resolved_out) return std::unexpected(resolved_out.error());
  // The project key is the path as the host resolves it, so a folder reached through a symbolic
  // link gets its entry under the real path.
  auto resolved = real_path(host.name, *resolved_out);
  if (!resolved) return std::unexpected(resolved.error());
  auto read_out = run(*read);
  if (!read_out) return std::unexpected(read_out.error());
  auto text = stdout_of(host.name, "cat ~/.claude.json", *read_out);
  if (!text) return std::unexpected(text.error());
  auto merged = merge_first_run_keys(*text, *resolved);
  if (!merged) return std::unexpected(merged.error());
  // Nothing to change means no third ssh run, and the file keeps its exact bytes.
  if (!*merged) return {};
  auto written = run(*write, **merged);
  if (!written) return std::unexpected(written.error());
  if (auto ok = stdout_of(host.name, "write ~/.claude.json", *written); !ok) return std::unexpected(ok.error());
  return {};
}

}  // namespace tarnwick_core::cloud_agent
