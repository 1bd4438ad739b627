/*
 * Answers one knowledge base request per process. run_kb_and_exit gathers the arguments and the
 * state folder, run_with parses them and finds the project's folder, and answer loads what the
 * command needs and builds the text. Errors travel as Answer values with code 1, so writing and
 * exiting happen in one place at the end. answer reports through `produced` whether the run counts
 * as a use, and only then does run_with append to the usage log.
 */
#include <tarnwick_modes/kb_cli.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <tarnwick_core/conversations/session_search.hpp>
#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_kb/docs.hpp>
#include <tarnwick_kb/find.hpp>
#include <tarnwick_kb/memory.hpp>
#include <tarnwick_kb/query.hpp>
#include <tarnwick_kb/repo_map.hpp>
#include <tarnwick_kb/store.hpp>
#include <tarnwick_kb/usage.hpp>
#include <tarnwick_modes/kb_args.hpp>

namespace tarnwick::kb_cli {

namespace fs = std::filesystem;
namespace kb = tarnwick_kb;
using tarnwick_core::quoted::debug;

// help_text in the modes prints this text too, without the leading "usage: " and with its lines
// indented, so an edit here shows in both places.
const std::string_view USAGE =
    "usage: tarnwick kb summary <project_id> [--session <short_id>]\n"
    "       tarnwick kb query <project_id> <name> [--session <short_id>]\n"
    "       tarnwick kb map <project_id> --budget <tokens> [--session <short_id>]\n"
    "       tarnwick kb docs <project_id> <term> [--session <short_id>]\n"
    "       tarnwick kb history <project_id> <term> [--session <short_id>]\n"
    "       tarnwick kb remember [--global] <project_id> <text> [--session <short_id>]\n";

namespace {

// parse casts the position of a name straight to Command, so this order must match the enum:
// "docs" at index 3 is Command::Docs.
constexpr std::array<std::string_view, 6> NAMES{"summary", "query", "map", "docs", "history", "remember"};

// Code 1 also marks a search without hits, but that answer goes to standard output; here output
// stays empty and the message goes to standard error.
auto failure(std::string_view message) -> Answer { return {"", 1, fmt::format("tarnwick kb: {}\n", message)}; }

// Digits with at most one leading "+", from 1 to the largest 64-bit value.
auto parse_budget(std::string_view text) -> std::optional<std::uint64_t> {
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  // Catches a lone "+" as well as an empty text; a second "+" fails the digit test below.
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = unsigned(c - '0');
    // Tests before multiplying that v * 10 + d still fits. With v = 1844674407370955161 the digit
    // 5 gives exactly the largest value, while 6 makes the limit one smaller than v and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // Refuses "0", "+0" and "000"; leading zeros before other digits pass, so "007" is 7.
  if (v == 0) return std::nullopt;
  return v;
}

// Compares ASCII ranges directly, so the locale has no say. Both letter cases pass and the id is
// not normalized.
bool short_session(std::string_view s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

auto read_whole(const fs::path& file) -> std::expected<std::string, std::string> {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The text is taken at once, before another call can change errno.
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  platform::files::UniqueFd owned(fd);
  std::string text;
  if (auto r = platform::files::read_to_end(fd, text); !r) return std::unexpected(r.error().message());
  return text;
}

// Shrinks each run of whitespace to one space, drops it at the start and keeps one at the end: " a
// \n b " becomes "a b ". The space is held back until the next visible character, so text of
// whitespace alone gives an empty string.
auto collapse_space(std::string_view text) -> std::string {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  if (space && !out.empty()) out += ' ';
  return out;
}

// The store tells a failed load apart from a map that was never built; both become error text
// here, the second with advice. History calls the store directly instead, because it can do
// without a map.
auto load_map(const fs::path& dir, std::string_view project_id) -> std::expected<kb::model::Map, std::string> {
  auto loaded = kb::store::load(dir);
  if (!loaded) return std::unexpected(loaded.error().text());
  if (!*loaded)
    return std::unexpected(fmt::format("no knowledge base map exists yet for project {}; turn on the knowledge base "
                                       "in Tarnwick and wait for the first build",
                                       project_id));
  return std::move(**loaded);
}

// The answer of a request whose arguments parsed; `produced` tells whether it
// is an answer whose use is recorded.
auto answer(const Request& req, const fs::path& dir, const fs::path& state_dir, const Clock& clock, bool& produced)
    -> Answer {
  // Cleared first so that every failure leaves it false. A search without hits still sets it,
  // since that is an answer too.
  produced = false;
  switch (req.command) {
    case Command::Summary:
    case Command::Query:
    case Command::Map: {
      // Summary needs the map to load as well, although it prints only SUMMARY.md: without a map
      // it fails even when that file exists.
      auto map = load_map(dir, req.project_id);
      if (!map) return failure(map.error());
      if (req.command == Command::Summary) {
        fs::path file = dir / "SUMMARY.md";
        auto text = read_whole(file);
        if (!text) return failure(fmt::format("could not read {}: {}", file.string(), text.error()));
        produced = true;
        return {std::move(*text), 0, ""};
      }
      if (req.command == Command::Query) {
        // The argument is set here and for docs, history and remember, because parse demands at
        // least two positional arguments for them.
        auto result = kb::query::query(*map, *req.argument);
        produced = true;
        // Code 1 tells the calling agent that no definition matched; the rendered text is still
        // printed.
        return {kb::query::render_query(result), result.definitions.empty() ? 1u : 0u, ""};
      }
      produced = true;
      return {kb::repo_map::repo_map(*map, req.budget), 0, ""};
    }
    case Command::Docs: {
      auto docs = kb::docs::load_docs(dir);
      if (!docs) return failure(docs.error().text());
      auto notes = kb::docs::load_notes(dir);
      if (!notes) return failure(notes.error().text());
      auto project = kb::memory::load(dir);
      if (!project) return failure(fmt::format("could not read the memory: {}", project.error().message()));
      // Only approved global facts are loaded: a waiting one is never served.
      auto global = kb::memory::load(kb::memory::global_dir(state_dir));
      if (!global) return failure(fmt::format("could not read the global memory: {}", global.error().message()));
      // Missing documents are not an error: find gets a null pointer in their place and still has
      // the notes and both memories to search.
      auto found = kb::find::find(*req.argument, *docs ? &**docs : nullptr, *notes, *project, *global);
      if (!found) return failure("the term is empty");
      produced = true;
      return {kb::find::render_find(*found), found->hits.empty() ? 1u : 0u, ""};
    }
    case Command::History: {
      namespace ss = tarnwick_core::session_search;
      struct stat st{};
      // Gives an index that was never built its own message, in place of the error from opening
      // it.
      if (::stat((dir / ss::FILE_NAME).c_str(), &st) != 0)
        return failure("the history index does not exist yet; open the project in Tarnwick");
      auto index = ss::SessionIndex::open_read_only(dir);
      if (!index) return failure(fmt::format("could not open the history index: {}", index.error().text()));
      auto hits = index->search(*req.argument, 10);
      if (!hits) return failure(fmt::format("could not search the history index: {}", hits.error().text()));
      produced = true;
      if (hits->empty()) return {"No past session matches this term.\n", 1, ""};
      std::optional<kb::model::Map> map;
      // The map only adds file names to the hits, so a missing map or a failed load is dropped and
      // the history is answered without them.
      if (auto loaded = kb::store::load(dir); loaded && *loaded) map = std::move(**loaded);
      std::string out;
      for (const auto& h : *hits) {
        // The collapsed text serves both the printed line and the search for map files, so the two
        // agree.
        std::string snippet = collapse_space(h.snippet);
        out += fmt::format("{} session {} {}\n  {}\n", ss::agent_key(h.agent), kb::find::one_line(h.session_id),
                           kb::find::one_line(h.path), kb::find::one_line(snippet));
        if (map) {
          auto files = kb::find::map_files_in(*map, snippet, 5);
          if (!files.empty()) {
            out += "  map files: ";
            for (std::size_t i = 0; i < files.size(); ++i) out += (i ? ", " : "") + kb::find::one_line(files[i]);
            out += '\n';
          }
        }
      }
      return {std::move(out), 0, ""};
    }
    case Command::Remember: {
      // The clock and the text are checked before anything is written, so a failure in either
      // leaves the memory as it was.
      auto now = clock();
      if (!now) return failure(now.error());
      auto text = kb::memory::clean_text(*req.argument);
      if (!text) return failure(text.error().text());
      kb::memory::Entry e;
      e.id = tarnwick_core::agent_text::format_uuid(tarnwick_core::agent_text::new_uuid_v4());
      e.at = *now;
      e.session = req.session;
      // Only a global entry names its project. A project's own entry lies in the folder chosen by
      // that id, which already tells where it belongs.
      if (req.global) e.project_id = req.project_id;
      e.text = std::move(*text);
      // Copied because e is moved into the append below, while the answer still has to print the
      // id.
      std::string id = e.id;
      if (req.global) {
        auto waiting = kb::memory::pending(kb::memory::global_dir(state_dir));
        if (!waiting) return failure(fmt::format("could not read the memory: {}", waiting.error().message()));
        // The count is taken before the new fact is added, so one more is let in at MAX_PENDING -
        // 1 and none at MAX_PENDING.
        if (waiting->size() >= kb::memory::MAX_PENDING)
          return failure(fmt::format("{} global facts already wait for approval; the person reviews them in Tarnwick first",
                                     waiting->size()));
      }
      // The record type decides the fate of the fact: Pending waits for approval, Add belongs to
      // the project at once. Only one branch runs, so e is moved from once.
      auto written = req.global ? kb::memory::append(kb::memory::global_dir(state_dir), kb::memory::Pending{std::move(e)})
                                : kb::memory::append(dir, kb::memory::Add{std::move(e)});
      if (!written) return failure(fmt::format("could not write the memory: {}", written.error().message()));
      produced = true;
      if (req.global)
        return {fmt::format("{} pending: the person approves it in Tarnwick before any session reads it\n", id), 0, ""};
      return {id + "\n", 0, ""};
    }
  }
  // Each case above returns, so only a value outside the enum gets here.
  return failure("unknown subcommand");
}

}  // namespace

// The sign is tested on the clock's own ticks because the cast to seconds cuts toward zero: half a
// second before 1970 would become 0 and pass.
auto unix_now() -> std::expected<std::int64_t, std::string> {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::unexpected(std::string("the system clock is before 1970: the time is before the epoch"));
  return std::int64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Walks the arguments once, parting options from positional texts, and checks counts and budget
// rules after the loop, when everything is known. Options may stand anywhere after the subcommand,
// except --global. The form of the session id is left to run_with.
auto parse(std::span<const std::string> args) -> std::expected<Request, std::string> {
  if (args.empty()) return std::unexpected(std::string("a subcommand is required"));
  Request req;
  // The size of the table stands for "not found", as no name has that index.
  std::size_t which = NAMES.size();
  for (std::size_t i = 0; i < NAMES.size(); ++i)
    if (args[0] == NAMES[i]) which = i;
  if (which == NAMES.size()) return std::unexpected("unknown subcommand " + debug(args[0]));
  req.command = Command(which);
  std::size_t i = 1;
  if (req.command == Command::Remember && i < args.size() && args[i] == "--global") {
    req.global = true;
    ++i;
  }
  bool has_budget = false;
  std::vector<std::string> positional;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--budget") {
      if (has_budget) return std::unexpected(std::string("--budget is given twice"));
      if (i + 1 >= args.size()) return std::unexpected(std::string("--budget needs a value"));
      auto v = parse_budget(args[++i]);
      // args[i] is already the value here, because ++i in the call above moved past the option.
      if (!v) return std::unexpected("--budget must be an integer above 0, got " + debug(args[i]));
      req.budget = *v;
      has_budget = true;
    } else if (a == "--session") {
      if (req.session) return std::unexpected(std::string("--session is given twice"));
      if (i + 1 >= args.size()) return std::unexpected(std::string("--session needs a value"));
      // The next argument is taken as the value even when it looks like an option; a text such as
      // "--budget" is then refused by the session check in run_with.
      req.session = args[++i];
    } else if (a == "--global") {
      return std::unexpected(std::string(req.command == Command::Remember ? "--global goes right after remember"
                                                                         : "--global applies only to remember"));
    } else if (a.size() >= 2 && a.starts_with("--")) {
      // A lone "--" ends up here too, so nothing switches option reading off. A fact with a word
      // like "--flag" has to be passed as one quoted argument; "-x" counts as positional.
      return std::unexpected("unknown option " + debug(a));
    } else {
      positional.push_back(a);
    }
  }
  std::size_t n = positional.size();
  bool count_ok = false;
  switch (req.command) {
    case Command::Summary:
    case Command::Map: count_ok = n == 1; break;
    case Command::Query:
    case Command::Docs:
    case Command::History: count_ok = n == 2; break;
    // Extra words are allowed so that a fact can be typed without quotes.
    case Command::Remember: count_ok = n >= 2; break;
  }
  if (!count_ok) return std::unexpected(fmt::format("wrong number of arguments: {}", n));
  // has_budget is asked rather than the value, since the budget is 0 both for commands that take
  // none and when it was left out.
  if (req.command == Command::Map && !has_budget) return std::unexpected(std::string("map needs --budget <tokens>"));
  if (req.command != Command::Map && has_budget) return std::unexpected(std::string("--budget applies only to map"));
  // The count check above guarantees at least one positional argument for each command.
  req.project_id = positional[0];
  if (n >= 2) {
    // Joins the words of an unquoted fact with single spaces: `remember p1 use tabs` gives project
    // "p1" and argument "use tabs". The other commands have at most two positional arguments, so
    // the loop adds nothing.
    std::string joined = positional[1];
    for (std::size_t k = 2; k < n; ++k) joined += " " + positional[k];
    req.argument = std::move(joined);
  }
  return req;
}

// Only errors from parse carry the usage text; a bad session id or a project id that map_dir
// refuses gets a single line. Both are checked before answer touches the project's files.
auto run_with(std::span<const std::string> args, const fs::path& state_dir, const Clock& clock) -> Answer {
  auto req = parse(args);
  if (!req) return {"", 1, fmt::format("tarnwick kb: {}\n{}", req.error(), USAGE)};
  if (req->session && !short_session(*req->session))
    return failure("--session must be 8 hexadecimal characters, got " + debug(*req->session));
  auto dir = kb::store::map_dir(state_dir, req->project_id);
  if (!dir) return failure(dir.error().text());
  bool produced = false;
  Answer a = answer(*req, *dir, state_dir, clock, produced);
  if (!produced) return a;
  // The use is recorded after the answer; a failure here never changes it.
  auto record = [&]() -> std::expected<void, std::string> {
    auto now = clock();
    if (!now) return std::unexpected(now.error());
    std::error_code ec;
    // Reports no error for a folder that already exists, so it can run on each recorded use.
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(ec.message());
    // The cast goes by number, so UseCommand must keep the same order as Command.
    auto appended = kb::usage::append(*dir, {*now, kb::usage::UseCommand(req->command), req->session});
    if (!appended) return std::unexpected(appended.error().text);
    return {};
  };
  // Only the error text grows: a usage log that cannot be written still leaves the answer and its
  // exit code in place.
  if (auto recorded = record(); !recorded) a.err += fmt::format("tarnwick kb: could not record the use: {}\n", recorded.error());
  return a;
}

}  // namespace tarnwick::kb_cli

namespace tarnwick {

void run_kb_and_exit(int argc, char** argv) {
  // A reader that went away is a failed write with its message, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  kb_cli::Answer a;
  auto args = kb_args(argc, argv);
  // The empty value only fills the variable when the arguments are bad; the chain below tests args
  // first and never looks at it then.
  auto state = args ? kb_state_dir() : std::expected<std::filesystem::path, std::string>{};
  if (!args) a = {"", 1, fmt::format("tarnwick kb: {}\n", args.error())};
  else if (!state) a = {"", 1, fmt::format("tarnwick kb: {}\n", state.error())};
  else a = kb_cli::run_with(*args, *state, kb_cli::unix_now);
  // The answer goes out before the error text, so when this write fails its own message replaces
  // a.err and the code becomes 1.
  auto written = platform::files::write_all(STDOUT_FILENO, a.out);
  if (!written) {
    std::string err = fmt::format("tarnwick kb: could not write the answer: {}\n", written.error().message());
    (void)platform::files::write_all(STDERR_FILENO, err);
    std::_Exit(1);
  }
  (void)platform::files::write_all(STDERR_FILENO, a.err);
  // Ends without running static destructors or flushing stdio, which loses nothing of the answer
  // because both texts went straight to their descriptors.
  std::_Exit(int(a.code));
}

}  // namespace tarnwick
