/*
 * Puts a prompt to an agent command line run as a child process and turns its output into an
 * answer or a CLIFailure. ask() takes the executable, builds arguments and environment from the
 * request, then feeds standard input and reads both output pipes in one poll loop until they end,
 * time runs out or the caller cancels. parse() picks the reader for that program's output format
 * and words the failure. The CLIS row says whether the prompt travels on standard input, and
 * arguments() has to agree with it.
 */
#include "CLIRelay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include <platform/environment.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include "CLILocator.hpp"
#include "../HookServer/SafeWrite.hpp"
#include "../Shared/Uuid.hpp"

namespace pemma {

namespace {

using platform::text::trim;

// info() uses the enum value as an index, so the rows must stay in the order of SubscriptionCLI.
// The names in braces are tried in order by the locator. The flag after them is promptOnStdin:
// where it is false, arguments() must carry the prompt itself.
const std::array<SubscriptionCLIInfo, 6> CLIS{{
    {SubscriptionCLI::claude, "claude", "Claude Code", {"claude"}, true, "claude"},
    {SubscriptionCLI::antigravity, "antigravity", "Antigravity CLI", {"agy"}, false, "agy"},
    // Gemini CLI appends its -p text to what it reads on standard input, so
    // the prompt goes there and stays out of the argument list (which any
    // user of the machine can read).
    {SubscriptionCLI::gemini, "gemini", "Gemini CLI", {"gemini"}, true, "gemini"},
    {SubscriptionCLI::codex, "codex", "Codex CLI", {"codex"}, true, "codex login"},
    {SubscriptionCLI::cursor, "cursor", "Cursor CLI", {"cursor-agent", "agent"}, false, "cursor-agent login"},
    {SubscriptionCLI::copilot, "copilot", "Copilot CLI", {"copilot"}, false, "copilot"},
}};

// The payload depends on the kind: here it is only the display name, which CLIFailure::text()
// completes to a sentence, while for `failed` it is the whole message.
CLIFailure noAnswer(SubscriptionCLI cli) { return {CLIFailure::Kind::noAnswer, std::string(info(cli).displayName)}; }
CLIFailure failed(std::string text) { return {CLIFailure::Kind::failed, std::move(text)}; }

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

// The text is read before is_error is looked at, because a failed run may put its message in the
// same field. {"is_error":true,"result":"Invalid API key"} gives `failed` with that message, which
// parse() then recognises as a missing sign-in.
std::expected<std::string, CLIFailure> parseResultObject(SubscriptionCLI cli, std::string_view out) {
  const auto object = CLIRelay::lastJSONObject(out);
  if (!object) return std::unexpected(noAnswer(cli));
  std::string text;
  if (auto r = object->find("result"); r != object->end() && r->is_string()) text = trimmed(r->get<std::string>());
  if (auto e = object->find("is_error"); e != object->end() && e->is_boolean() && e->get<bool>())
    return std::unexpected(failed(text.empty() ? std::string(info(cli).displayName) + " could not answer." : text));
  if (text.empty()) return std::unexpected(noAnswer(cli));
  return text;
}

// Accepts both {"error":{"message":"x"}} and {"error":"x"}. An empty message counts as none, so
// the caller goes on to its next source.
std::optional<std::string> errorIn(const nlohmann::json& object) {
  const auto e = object.find("error");
  if (e == object.end()) return std::nullopt;
  if (e->is_object()) {
    if (auto m = e->find("message"); m != e->end() && m->is_string() && !m->get<std::string>().empty())
      return m->get<std::string>();
  } else if (e->is_string() && !e->get<std::string>().empty()) {
    return e->get<std::string>();
  }
  return std::nullopt;
}

// A non-empty response wins even if an error stands beside it. After that come the error in
// standard output and then the one in standard error, so a run that reports its failure on the
// second stream still yields its message.
std::expected<std::string, CLIFailure> parseResponseObject(SubscriptionCLI cli, std::string_view out, std::string_view err) {
  const auto object = CLIRelay::lastJSONObject(out);
  if (object) {
    if (auto r = object->find("response"); r != object->end() && r->is_string()) {
      std::string text = trimmed(r->get<std::string>());
      if (!text.empty()) return text;
    }
    if (auto e = errorIn(*object)) return std::unexpected(failed(*e));
  }
  if (const auto errObject = CLIRelay::lastJSONObject(err))
    if (auto e = errorIn(*errObject)) return std::unexpected(failed(*e));
  return std::unexpected(noAnswer(cli));
}

// The line breaks `lastLine` splits at.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    const auto cp = platform::utf8::next(text, at);
    const bool lineBreak = cp && (*cp == U'\n' || *cp == 0x0B || *cp == 0x0C || *cp == U'\r' || *cp == 0x85 ||
                                  *cp == 0x2028 || *cp == 0x2029);
    if (lineBreak) {
      // Empty lines are dropped, which also makes "\r\n" act as a single break: the '\n' finds
      // nothing gathered since the '\r'.
      if (!current.empty()) lines.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(i, at - i));
    }
    // Moves on by at least one byte even if the decoder did not advance, so the loop always ends.
    i = at > i ? at : i + 1;
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Horizontal white space: tab and the Unicode space separators.
bool horizontalSpace(char32_t cp) {
  return cp == U' ' || cp == U'\t' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::string trimHorizontal(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t at = start;
    const auto cp = platform::utf8::next(line, at);
    if (!cp || !horizontalSpace(*cp)) break;
    start = at;
  }
  std::size_t end = line.size();
  while (end > start) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character.
    // A no-break space ends in the bytes C2 A0, and decoding has to begin at C2.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(line[back]) & 0xC0) == 0x80) --back;
    std::size_t at = back;
    const auto cp = platform::utf8::next(line, at);
    if (!cp || !horizontalSpace(*cp)) break;
    end = back;
  }
  return std::string(line.substr(start, end - start));
}

// Removes terminal sequences made of ESC, '[', digits or semicolons and one final letter:
// "\x1b[31mError\x1b[0m" becomes "Error". Other sequences, such as "\x1b[?25l", are kept as they
// are.
std::string withoutEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && ((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z'))) {
        // Stops on the final letter, and the loop's own increment steps past it.
        i = j;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Reads one JSON event per line and skips lines that are not JSON objects. Each later agent
// message replaces the one before, so the last is the answer. Errors are only remembered, because
// an answer outweighs them wherever they occur in the stream.
std::expected<std::string, CLIFailure> parseCodexEvents(SubscriptionCLI cli, std::string_view out) {
  std::optional<std::string> answer, error;
  for (const std::string& line : splitLines(platform::utf8::lossy(out))) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const auto type = event.value("type", std::string());
    if (type == "item.completed") {
      const auto item = event.find("item");
      if (item != event.end() && item->is_object() && item->value("type", std::string()) == "agent_message") {
        const auto text = item->find("text");
        if (text != item->end() && text->is_string() && !text->get<std::string>().empty()) answer = text->get<std::string>();
      }
    } else if (type == "turn.failed") {
      const auto e = event.find("error");
      if (e != event.end() && e->is_object())
        if (auto m = e->find("message"); m != e->end() && m->is_string()) error = m->get<std::string>();
    } else if (type == "error") {
      if (auto m = event.find("message"); m != event.end() && m->is_string()) error = m->get<std::string>();
    }
  }
  if (answer) return trimmed(*answer);
  if (error) return std::unexpected(failed(*error));
  return std::unexpected(noAnswer(cli));
}

std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += with;
    out += p;
  }
  return out;
}

}  // namespace

const SubscriptionCLIInfo& info(SubscriptionCLI cli) { return CLIS[static_cast<std::size_t>(cli)]; }

std::optional<SubscriptionCLI> subscriptionCLIFromRaw(std::string_view raw) {
  for (const auto& c : CLIS)
    if (c.rawValue == raw) return c.cli;
  return std::nullopt;
}

// For `failed` the payload is already a complete message and is returned unchanged; the other
// kinds hold the program's name.
std::string CLIFailure::text() const {
  switch (kind) {
    case Kind::notInstalled: return payload + " is not installed.";
    case Kind::timedOut: return payload + " took too long to answer.";
    case Kind::noAnswer: return payload + " gave no answer.";
    case Kind::failed: return payload;
  }
  return payload;
}

namespace CLIRelay {

// Goes in as Gemini's -p text, which lands after the prompt read from standard input, so "above"
// points at that prompt.
const std::string_view GEMINI_STDIN_NOTE = "(The request is above.)";

// Denies Gemini its two web tools. ask() writes it to a file in the working folder when the
// request does not allow the web, and arguments() passes that file with --policy.
const std::string_view NO_WEB_POLICY_TOML =
    "[[rule]]\n"
    "toolName = [\"google_web_search\", \"web_fetch\"]\n"
    "decision = \"deny\"\n"
    "priority = 900\n"
    "denyMessage = \"No web while tarnwick reads a file.\"\n";

// Claude receives the system text through --system-prompt, so adding it here would send it twice.
// The other programs get it in front of the prompt, inside tags that set it apart.
std::string fullPrompt(SubscriptionCLI cli, const CLIRequest& request) {
  if (cli == SubscriptionCLI::claude) return request.prompt;
  return "<instructions>\n" + request.system + "\n</instructions>\n\n" + request.prompt;
}

// Builds the list without the executable, which ask() puts in front. The prompt itself appears
// only for programs whose row has promptOnStdin false; for the rest ask() writes it to the pipe.
std::vector<std::string> arguments(SubscriptionCLI cli, const CLIRequest& request) {
  std::vector<std::string> a;
  auto model = [&] {
    if (request.model && !request.model->empty()) {
      a.push_back("--model");
      a.push_back(*request.model);
    }
  };
  const std::string prompt = fullPrompt(cli, request);
  switch (cli) {
    case SubscriptionCLI::claude: {
      a = {"-p", "--output-format", "json"};
      model();
      std::vector<std::string> tools;
      // Reading a folder takes precedence over the web: with both readDir and web set, only Read
      // is offered, so a run that can see files gets no web tools. With neither set the list is
      // empty and --allowedTools is left out.
      if (request.readDir) tools = {"Read"};
      else if (request.web) tools = {"WebSearch", "WebFetch"};
      const std::string t = joined(tools, ",");
      a.insert(a.end(), {"--system-prompt", request.system, "--tools", t});
      if (!t.empty()) a.insert(a.end(), {"--allowedTools", t});
      if (request.readDir) a.insert(a.end(), {"--add-dir", request.readDir->string()});
      a.insert(a.end(), {"--setting-sources", "", "--strict-mcp-config", "--no-session-persistence", "--disable-slash-commands"});
      break;
    }
    case SubscriptionCLI::antigravity:
      // Neither web nor readDir has an effect for this program; plan mode is passed in every case.
      a = {"-p", prompt, "--output-format", "json", "--mode", "plan", "--disable-slash-commands"};
      model();
      break;
    case SubscriptionCLI::gemini:
      a = {"-p", std::string(GEMINI_STDIN_NOTE), "--output-format", "json", "--approval-mode", "plan", "--skip-trust", "--extensions", "none",
           "--allowed-mcp-server-names", "olvane-none"};
      model();
      // noWebPolicy is filled in by ask(), so a direct call without it gives no --policy even when
      // the web is not wanted.
      if (!request.web && request.noWebPolicy) a.insert(a.end(), {"--policy", request.noWebPolicy->string()});
      break;
    case SubscriptionCLI::codex:
      // --search has to stand before the exec subcommand, while the remaining options follow it.
      if (request.web) a.push_back("--search");
      a.insert(a.end(), {"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--ignore-user-config", "--ignore-rules",
                         "--sandbox", "read-only", "--color", "never"});
      for (const char* feature : {"shell_tool", "unified_exec", "apps", "plugins", "hooks"}) a.insert(a.end(), {"--disable", feature});
      model();
      // Tells codex exec to read the prompt from standard input, in keeping with promptOnStdin in
      // its row. It is the positional argument and stays last, after the model.
      a.push_back("-");
      break;
    case SubscriptionCLI::cursor:
      a = {"-p", prompt, "--output-format", "json", "--mode", "ask", "--trust"};
      model();
      break;
    case SubscriptionCLI::copilot:
      a = {"-p", prompt, "--silent", "--no-custom-instructions", "--disable-builtin-mcps", "--no-ask-user", "--no-auto-update",
           "--no-color"};
      // Exactly one tool is offered: web_fetch when the web is allowed, otherwise view.
      if (request.web) a.insert(a.end(), {"--available-tools", "web_fetch", "--allow-all-urls"});
      else a.insert(a.end(), {"--available-tools", "view"});
      model();
      break;
  }
  return a;
}

// These entries are added to the child's environment by ask(). A token budget of 0 switches
// Claude's extended thinking off; the other programs take no setting from request.thinking.
std::vector<std::pair<std::string, std::string>> environment(SubscriptionCLI cli, const CLIRequest& request) {
  if (cli == SubscriptionCLI::claude && !request.thinking) return {{"MAX_THINKING_TOKENS", "0"}};
  return {};
}

// Escapes are removed before the lines are trimmed, so a last line holding only a colour reset
// counts as blank: "Error: x\n\x1b[0m\n" gives "Error: x".
std::string lastLine(std::string_view output) {
  const auto lines = meaningfulLines(withoutEscapes(platform::utf8::lossy(output)));
  return lines.empty() ? std::string() : lines.back();
}

// Trims each line and drops the blank ones, keeping their order: "  a \r\n\n b" gives "a" and "b".
// CLILocator reads the login shell's output with it too.
std::vector<std::string> meaningfulLines(std::string_view output) {
  std::vector<std::string> out;
  for (const std::string& line : splitLines(platform::utf8::lossy(output)))
    if (std::string piece = trimHorizontal(line); !piece.empty()) out.push_back(std::move(piece));
  return out;
}

// Tries the whole output first, then the part from the last line that begins with '{', so notices
// printed ahead of the answer do no harm: "Loading\n{\"result\":\"hi\"}" still yields the object.
// Nested objects in indented JSON do not match, since their brace is not at the start of a line.
// Text after the object makes the parse fail and gives none.
std::optional<nlohmann::json> lastJSONObject(std::string_view output) {
  auto whole = nlohmann::json::parse(output, nullptr, false);
  if (whole.is_object()) return whole;
  const std::string text = platform::utf8::lossy(output);
  const std::size_t at = text.rfind("\n{");
  if (at == std::string::npos) return std::nullopt;
  auto tail = nlohmann::json::parse(std::string_view(text).substr(at + 1), nullptr, false);
  if (tail.is_object()) return tail;
  return std::nullopt;
}

// Looks for fragments in lower-cased text; "authenticat" covers authenticate, authenticated and
// authentication. The match is broad enough to hit ordinary prose, so parse() applies it only to
// failures and not to answers.
bool needsSignIn(std::string_view text) {
  const std::string lower = platform::text::lower(text);
  for (std::string_view part : {"log in", "login", "logged in", "authenticat", "unauthorized", "401", "sign in", "signed in",
                                "auth method", "invalid api key"})
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

// The order is earlier turns, context, then the new message. Without history the tags and the "new
// message" heading are left out, so a first question consists of the context, if there is one, and
// the query.
std::string chatPrompt(const std::vector<std::pair<std::string, std::string>>& history,
                       const std::optional<std::string>& context, std::string_view query) {
  std::string out;
  if (!history.empty()) {
    out += "The conversation so far:\n<conversation>\n";
    for (const auto& [user, assistant] : history)
      out += "<user>\n" + user + "\n</user>\n<assistant>\n" + assistant + "\n</assistant>\n";
    out += "</conversation>\n\nThe user's new message:\n";
  }
  if (context) out += *context + "\n\n";
  out += query;
  return out;
}

// The readers for JSON output ignore exitCode and judge by content alone. If they give no answer,
// the failure is checked for a missing sign-in and, where it has no message of its own, completed
// from standard error.
std::expected<std::string, CLIFailure> parse(SubscriptionCLI cli, std::string_view out, std::string_view err, int exitCode) {
  std::expected<std::string, CLIFailure> result = std::unexpected(noAnswer(cli));
  switch (cli) {
    case SubscriptionCLI::claude:
    case SubscriptionCLI::cursor: result = parseResultObject(cli, out); break;
    case SubscriptionCLI::antigravity:
    case SubscriptionCLI::gemini: result = parseResponseObject(cli, out, err); break;
    case SubscriptionCLI::codex: result = parseCodexEvents(cli, out); break;
    case SubscriptionCLI::copilot: {
      std::string text = trimmed(platform::utf8::lossy(out));
      // Copilot prints plain text with no error field, so only exit code 0 marks the text as an
      // answer.
      if (exitCode == 0 && !text.empty()) result = text;
      break;
    }
  }
  if (result) return result;
  const CLIFailure failure = result.error();
  const std::string tail = lastLine(err);
  // The program's own message is tested if there is one, otherwise the last line of standard
  // error.
  const std::string tested = failure.kind == CLIFailure::Kind::failed ? failure.payload : tail;
  const SubscriptionCLIInfo& row = info(cli);
  if (needsSignIn(tested))
    return std::unexpected(failed(std::string(row.displayName) + " is not signed in. Sign in once in Terminal: " +
                                  std::string(row.signInCommand)));
  if (failure.kind == CLIFailure::Kind::failed || tail.empty()) return std::unexpected(failure);
  // Only noAnswer gets here, giving for instance "Codex CLI gave no answer. (stream closed)" when
  // the last line of standard error is "stream closed".
  return std::unexpected(failed(failure.text() + " (" + tail + ")"));
}

std::filesystem::path workingFolder() { return platform::paths::application_support("Lumkin/relay"); }

// notInstalled can be temporary: the first miss starts the locator's shell question in the
// background, and a later call may find the program.
std::expected<std::string, CLIFailure> ask(SubscriptionCLI cli, CLIRequest request, CLICancel cancel) {
  const auto exe = CLILocator::shared().path(cli);
  if (!exe) return std::unexpected(CLIFailure{CLIFailure::Kind::notInstalled, std::string(info(cli).displayName)});
  return ask(cli, std::move(request), *exe, workingFolder(), cancel);
}

namespace {

// Reads what is ready on `fd` into `into`; false at end of file or error.
bool drain(int fd, std::string& into, bool& over) {
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    // A chunk that would pass the limit is dropped whole and only sets `over`. The return value
    // stays true, so the pipe is kept open and the loop in ask() decides to end the child. The
    // limit holds for each stream separately.
    if (into.size() + static_cast<std::size_t>(n) > MAX_OUTPUT) over = true;
    else into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;
}

bool childExited(pid_t pid) {
  // Zeroed because waitid with WNOHANG also succeeds when the child is still running; si_pid then
  // stays 0 and does not match pid.
  siginfo_t info{};
  // WNOWAIT: the child stays unreaped, so its process-group id cannot be
  // taken by another process before the group is killed.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

}  // namespace

// Blocks until the child has ended, so it belongs on a worker thread. The child is waited for on
// every path after a successful start, and each pipe is closed exactly once, with -1 marking those
// already closed.
std::expected<std::string, CLIFailure> ask(SubscriptionCLI cli, CLIRequest request, const std::filesystem::path& exe,
                                           const std::filesystem::path& workdir, CLICancel cancel) {
  using namespace std::chrono;
  const SubscriptionCLIInfo& row = info(cli);
  const std::string name(row.displayName);
  std::error_code ec;
  std::filesystem::create_directories(workdir, ec);
  if (ec) return std::unexpected(failed(ec.message()));
  // Has to come before arguments() is called, which adds --policy only when noWebPolicy is set.
  // `request` was taken by value, so the caller's copy does not change.
  if (cli == SubscriptionCLI::gemini && !request.web) {
    const auto policy = workdir / "gemini-no-web.toml";
    (void)writeFileAtomically(policy, NO_WEB_POLICY_TOML, 0644);
    request.noWebPolicy = policy;
  }
  platform::process::Command command;
  command.argv.push_back(exe.string());
  for (auto& a : arguments(cli, request)) command.argv.push_back(std::move(a));
  command.cwd = workdir;
  // Claude Code sets this variable in processes it starts; if Pemma was launched from such a
  // session, the child must not inherit the mark.
  command.env_unset.push_back("CLAUDECODE");
  // A developer's backtrace setting makes Codex end its error output with a
  // stack trace, which would hide the message read from its last line.
  command.env_unset.push_back("RUST_BACKTRACE");
  command.env_unset.push_back("RUST_LIB_BACKTRACE");
  // Read through the environment's lock: the relay runs on a worker.
  const std::string inherited = platform::environment::get("PATH").value_or("/usr/bin:/bin");
  // The executable's own folder comes first, so a script that starts through `env node` finds the
  // Node installed beside it, as in an nvm version folder, even if the inherited PATH lacks it.
  command.env_set.emplace_back("PATH", exe.parent_path().string() + ":/opt/homebrew/bin:/usr/local/bin:" + inherited);
  command.env_set.emplace_back("NO_COLOR", "1");
  for (auto& entry : environment(cli, request)) command.env_set.push_back(std::move(entry));
  const std::string input = row.promptOnStdin ? fullPrompt(cli, request) : std::string();

  auto started = platform::process::spawn_piped(command, true, true, true);
  if (!started) return std::unexpected(failed("Could not start " + name + ": " + started.error().detail));
  const platform::process::Child child = *started;
  const auto begun = steady_clock::now();
  const auto deadline = begun + duration_cast<steady_clock::duration>(duration<double>(request.timeout));
  // Set at the deadline, one second ahead: with a timeout of 60 the group gets SIGTERM at 60
  // seconds and is killed at 61 if the loop is still running.
  std::optional<steady_clock::time_point> killAt;
  bool stopped = false, cancelled = false, over = false;
  std::string out, err;
  std::size_t written = 0;
  int in = child.in;
  // With nothing to send, the pipe is closed at once so that the child sees end of input instead
  // of waiting. Otherwise it becomes non-blocking: a blocked write of a long prompt would stop
  // this loop from emptying the output pipes, and both sides could wait for each other.
  if (input.empty() && in >= 0) {
    ::close(in);
    in = -1;
  } else if (in >= 0) {
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  }
  int outFd = child.out, errFd = child.err;
  std::optional<steady_clock::time_point> exitedAt;
  // Ends when both output pipes are closed; input not yet written does not keep it going.
  // Cancelling is tested before the deadline, so a stop by the user is not reported as a timeout.
  while (outFd >= 0 || errFd >= 0) {
    const auto now = steady_clock::now();
    if (!cancelled && cancel.flag != nullptr && cancel.flag->load()) {
      cancelled = true;
      platform::process::kill_group(child.pid);
    }
    if (!stopped && !cancelled && now >= deadline) {
      stopped = true;
      ::kill(-child.pid, SIGTERM);
      killAt = now + seconds(1);
    }
    if (killAt && now >= *killAt) {
      platform::process::kill_group(child.pid);
      killAt.reset();
    }
    // `over` was set by drain() in an earlier round. Setting `stopped` as well keeps the deadline
    // branch from running afterwards.
    if (over && !cancelled && !stopped) {
      stopped = true;
      platform::process::kill_group(child.pid);
    }
    // A child that has exited while a program it left behind holds the
    // pipes open: read on a little, then stop waiting for the end.
    if (childExited(child.pid)) {
      if (!exitedAt) exitedAt = now;
      else if (now - *exitedAt > seconds(2)) break;
    }
    // Only open pipes get a slot, and the index variables remember which one; -1 means the pipe is
    // not polled in this round.
    pollfd fds[3];
    nfds_t n = 0;
    int outAt = -1, errAt = -1, inAt = -1;
    if (outFd >= 0) fds[outAt = static_cast<int>(n++)] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[errAt = static_cast<int>(n++)] = {errFd, POLLIN, 0};
    if (in >= 0) fds[inAt = static_cast<int>(n++)] = {in, POLLOUT, 0};
    // The limit of 100 ms lets the loop notice cancelling, the deadline and an exited child even
    // while the pipes are silent.
    if (::poll(fds, n, 100) < 0 && errno != EINTR) break;
    // A hang-up also sets revents, without POLLIN; drain() then reads end of file and the pipe is
    // closed.
    if (outAt >= 0 && fds[outAt].revents != 0 && !drain(outFd, out, over)) {
      ::close(outFd);
      outFd = -1;
    }
    if (errAt >= 0 && fds[errAt].revents != 0 && !drain(errFd, err, over)) {
      ::close(errFd);
      errFd = -1;
    }
    if (inAt >= 0 && fds[inAt].revents != 0) {
      const ssize_t w = (fds[inAt].revents & POLLOUT) ? platform::process::write_without_sigpipe(in, input.data() + written, input.size() - written) : -1;
      if (w > 0) written += static_cast<std::size_t>(w);
      // After a lasting write error the rest of the prompt is given up as if written, so the pipe
      // is closed while the loop keeps reading: the child may still answer or explain itself.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      // Closing the pipe after the last byte is what tells the child that the prompt is complete.
      if (written >= input.size()) {
        ::close(in);
        in = -1;
      }
    }
  }
  if (in >= 0) ::close(in);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  // Whatever is left of the group goes before the child is reaped.
  if (stopped || cancelled) platform::process::kill_group(child.pid);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The order of these tests matters. Cancelling and too much output both kill the child, and the
  // latter also sets `stopped`, so either would be reported as a timeout if that test came first.
  if (cancelled) return std::unexpected(failed(name + " was stopped."));
  if (over) return std::unexpected(failed(name + " wrote more than 4 MiB; its answer was dropped."));
  if (stopped || WIFSIGNALED(status)) return std::unexpected(CLIFailure{CLIFailure::Kind::timedOut, name});
  return parse(cli, out, err, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Places a copy under its own name in a new private folder, so that giving a program access to
// that folder shows it none of the file's neighbours. The original is left alone. The caller owns
// the copy and hands its path to removeIsolated() when done.
std::expected<std::filesystem::path, std::string> isolate(const std::filesystem::path& file) {
  auto temp = platform::paths::private_temp();
  if (!temp) return std::unexpected(temp.error());
  const auto folder = *temp / ("olvane-relay-" + Uuid::random().text());
  if (auto made = platform::paths::ensure_private_dir(folder); !made) return std::unexpected(made.error());
  const auto copy = folder / file.filename();
  std::error_code ec;
  std::filesystem::copy_file(file, copy, ec);
  if (ec) {
    std::filesystem::remove_all(folder, ec);
    return std::unexpected(ec.message());
  }
  return copy;
}

// Expects the path of the copy, not of its folder, and deletes the folder around it. The prefix
// must match the one isolate() uses; it keeps a path such as Documents/a.pdf from taking the whole
// Documents folder with it.
void removeIsolated(const std::filesystem::path& copy) {
  const auto folder = copy.parent_path();
  if (!folder.filename().string().starts_with("olvane-relay-")) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace CLIRelay

}  // namespace pemma
