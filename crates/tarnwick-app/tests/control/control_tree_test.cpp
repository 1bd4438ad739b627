// The accessibility tree and typing through a real GTK 3 program: on a
// private X server and a private session bus where at-spi2-core's bus runs,
// the official MCP client reads the tree of the window in front, clicks the
// button it names at its frame, types into the entry (characters no key of
// the layout gives included) and reads the tree again.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <platform/desktop/control_grants.hpp>
#include <platform/process.hpp>
#include <private_x.hpp>
#include <test_bus.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The lines a child prints, read as they come.
struct Lines {
  // Borrowed: nothing in this struct closes it, so the descriptor must stay open for as long as
  // wait_for may be called.
  int fd = -1;
  // Grows over the whole life of the object and is never cut, so a needle that arrived during an
  // earlier wait is found at once by a later one, and child() can report the full output at the
  // end.
  std::string got;
  // Reads until the needle is in the collected text, the limit passes or the stream ends. The
  // search runs over everything collected, so a needle split between two reads is still found.
  bool wait_for(const std::string& needle, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (got.find(needle) == std::string::npos && Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      // The short poll lets the loop look at the deadline about ten times a second even when the
      // child prints nothing; a timeout or an interrupted poll just goes round again.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // Zero is the end of the stream and a negative count a failed read; neither brings more
      // text, so waiting out the limit would be pointless.
      if (n <= 0) break;
      got.append(buf, std::size_t(n));
    }
    // The loop can end by match, deadline or end of stream, so the text itself decides the result.
    return got.find(needle) != std::string::npos;
  }
};

// Ends a spawned program when the scope is left, which covers each early return in child(). The
// signal goes to the process group numbered pid, and the wait then reaps the program itself.
struct Started {
  pid_t pid = -1;
  ~Started() {
    // The default -1 must not get through: negated it would signal process 1, and a pid of 0 would
    // signal the test's own group.
    if (pid > 0) {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Runs one client process over a list of tool calls and returns its parsed output. The two JSON
// files are rewritten on each run, while the state folder is shared by both runs. A failure comes
// back as an object with the key "fatal", which callers must check before they read any result.
Json drive(const fs::path& dir, const fs::path& state, const Json& calls) {
  Json config;
  config["mcpServers"]["tarnwick-control"]["command"] = std::string(TW_TARNWICK_EXE);
  config["mcpServers"]["tarnwick-control"]["args"] = Json::array({"control", "mcp", "--state-dir", state.string()});
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the client opens it.
  std::ofstream(dir / "mcp.json") << config.dump();
  std::ofstream(dir / "calls.json") << calls.dump();
  platform::process::Command c;
  c.argv = {"node", std::string(TW_TEST_DATA) + "/control/client.cjs", TW_CONTROL_CLIENT, (dir / "mcp.json").string(),
            "tarnwick-control", (dir / "calls.json").string()};
  c.timeout = std::chrono::seconds(120);
  auto out = platform::process::run(c);
  // Without a result the text comes from the launch error; with a non-zero exit code it is what
  // the client wrote to its error stream.
  if (!out || out->exit_code != 0) return Json{{"fatal", out ? out->err : out.error().text()}};
  return Json::parse(out->out);
}

// Takes the first text of the result at position `call` in the list given to drive(), whether that
// is a tree or a plain answer such as "done". The lookups are on a const value and create nothing,
// so the keys must exist.
std::string tree_text(const Json& seen, std::size_t call) {
  const Json& r = seen["calls"][call]["result"];
  return r["content"][0]["text"].get<std::string>();
}

// The centre of the first line with `role` and `title`, in picture pixels.
std::optional<std::pair<int, int>> centre(const std::string& tree, const std::string& line_start) {
  // The start of the line goes into the pattern unescaped, so it must hold no regex signs that are
  // meant literally. The pattern cannot cross a line break, and it wants "frame=", not
  // "frame_points=", so only a tree read after a screenshot matches. Halves are cut: frame=(98,78
  // 20x11) gives 98+10 and 78+5, the point (108,83).
  const std::regex frame(line_start + R"([^\n]* frame=\((\d+),(\d+) (\d+)x(\d+)\))");
  std::smatch m;
  if (!std::regex_search(tree, m, frame)) return std::nullopt;
  return std::pair{std::stoi(m[1]) + std::stoi(m[3]) / 2, std::stoi(m[2]) + std::stoi(m[4]) / 2};
}

// The value is dumped as a JSON string, which turns line breaks into escapes and keeps a whole
// tree on one line. The parent splits at the first space, so a key must not contain one.
void report(const std::string& key, const std::string& value) {
  std::printf("RESULT %s %s\n", key.c_str(), Json(value).dump().c_str());
  std::fflush(stdout);
}

// Runs inside the private bus.
void child() {
  const fs::path dir = fs::path(std::getenv("HOME")), state = dir / "state";
  platform::process::Command bus{.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}};
  auto launcher = platform::process::spawn_piped(bus, false, false, false);
  if (!launcher) return report("error", "at-spi-bus-launcher did not start: " + launcher.error().text());
  // Declared before the GTK program's guard and so destroyed after it: the program goes first,
  // then the bus it uses.
  Started bus_started{launcher->pid};
  const auto until = Clock::now() + std::chrono::seconds(20);
  // The launcher is started without waiting for it, so the bus is asked every 100 ms until it
  // answers or 20 seconds are over.
  while (!platform::desktop::control_grants::atspi_bus() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!platform::desktop::control_grants::atspi_bus()) return report("error", "the AT-SPI bus does not answer");
  platform::process::Command gtk{.argv = {"/usr/bin/python3", std::string(TW_TEST_DATA) + "/control/target.py"}};
  auto target = platform::process::spawn_piped(gtk, false, true, false);
  if (!target) return report("error", "the GTK program did not start");
  Started target_started{target->pid};
  Lines said{target->out, {}};
  if (!said.wait_for("ready", std::chrono::seconds(30))) return report("error", "the GTK program did not show its window");

  // The order matters: call 0 reads the tree before any screenshot, call 1 takes one, call 2 reads
  // the tree in picture pixels, and call 3 reads it with a limit of two nodes.
  const Json first = drive(dir, state, Json::parse(R"([{"name":"accessibility_tree"},{"name":"screenshot"},
    {"name":"accessibility_tree","arguments":{"max_depth":20,"max_nodes":2000}},{"name":"accessibility_tree","arguments":{"max_nodes":2}}])"));
  if (first.contains("fatal")) return report("error", first["fatal"].get<std::string>());
  report("before", tree_text(first, 0));
  const std::string tree = tree_text(first, 2);
  report("tree", tree);
  report("truncated", tree_text(first, 3));
  const auto button = centre(tree, "push button title=\"Press me\"");
  const auto entry = centre(tree, "text value=\"typed here\"");
  if (!button || !entry) return report("error", "no frames for the button and the entry");
  Json calls = Json::array();
  // This is a new client run, so it takes its own screenshot before it clicks at points given in
  // picture pixels.
  calls.push_back({{"name", "screenshot"}});
  calls.push_back({{"name", "click"}, {"arguments", {{"x", button->first}, {"y", button->second}}}});
  calls.push_back({{"name", "click"}, {"arguments", {{"x", entry->first}, {"y", entry->second}}}});
  // Selects what the entry already holds, so the typed text replaces "typed here" instead of being
  // added to it.
  calls.push_back({{"name", "key"}, {"arguments", {{"key", "ctrl+a"}}}});
  calls.push_back({{"name", "type_text"}, {"arguments", {{"text", "héllo € ж"}}}});
  calls.push_back({{"name", "accessibility_tree"}});
  const Json second = drive(dir, state, calls);
  if (second.contains("fatal")) return report("error", second["fatal"].get<std::string>());
  // Positions 1 to 4 are the two clicks, the key and the typing; 0 is the screenshot and 5 the
  // final tree.
  for (int i = 1; i <= 4; ++i) report("call" + std::to_string(i), tree_text(second, std::size_t(i)));
  // The result is not checked here: what the program printed is reported either way, and the
  // parent's expectation shows it when the text is absent.
  said.wait_for("text héllo € ж", std::chrono::seconds(20));
  report("target", said.got);
  report("after", tree_text(second, 5));
}

// The body runs in two processes: the parent sets up the X server and starts this same test again
// on a private bus, where the role "tree" leads into child(). The child only reports; the
// expectations are the parent's.
TEST(ControlTree, TheTreeOfAGtkWindowAndTypingIntoIt) {
  if (tw_test::bus_child_role() == "tree") {
    child();
    return;
  }
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
    if (!fs::exists(needed)) FAIL() << needed << " is missing (scripts/deps installs at-spi2-core and python3-gi)";
  if (!fs::exists(fs::path(TW_CONTROL_CLIENT) / "@modelcontextprotocol/sdk/package.json"))
    FAIL() << "the MCP client is missing: run ./scripts/deps (it runs scripts/agent_clis)";
  tw_test::PrivateX x("1600x1000x24");
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const fs::path home = fs::temp_directory_path() / ("tw-control-tree-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const auto lines = tw_test::run_in_private_bus("ControlTree.TheTreeOfAGtkWindowAndTypingIntoIt", "tree", home);
  std::map<std::string, std::string> got;
  for (const auto& line : lines) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    // A line `call1 "done"` becomes the key call1 with the value done.
    got[line.substr(0, space)] = Json::parse(line.substr(space + 1)).get<std::string>();
  }
  ASSERT_EQ(got.count("error"), 0u) << got["error"];
  // "after" is the last thing child() reports, so its presence shows that the child got through
  // all its steps.
  ASSERT_TRUE(got.count("after")) << ::testing::PrintToString(lines);

  // Before any screenshot the frames are in screen pixels; after it in the picture's.
  EXPECT_NE(got["before"].find("label title=\"Hello label\" frame_points=("), std::string::npos) << got["before"];
  const std::string& tree = got["tree"];
  EXPECT_EQ(tree.rfind("App in front: ", 0), 0u) << tree;
  EXPECT_NE(tree.find("\n  frame title=\"Control target\" frame=(98,78 "), std::string::npos) << tree;
  EXPECT_NE(tree.find("push button title=\"Press me\" frame=("), std::string::npos) << tree;
  EXPECT_NE(tree.find("text value=\"typed here\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("password text frame="), std::string::npos) << tree;
  EXPECT_EQ(tree.find("hunter2"), std::string::npos) << "a password's text is never shown";
  EXPECT_NE(got["truncated"].find("… truncated: the limit of 2 nodes was reached"), std::string::npos) << got["truncated"];

  // A call that was not reported reads as an empty string here and fails the comparison.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(got["call" + std::to_string(i)], "done") << i;
  EXPECT_NE(got["target"].find("clicked"), std::string::npos) << got["target"];
  EXPECT_NE(got["target"].find("text héllo € ж"), std::string::npos) << got["target"];
  EXPECT_NE(got["after"].find("text value=\"héllo € ж\""), std::string::npos) << got["after"];
  fs::remove_all(home);
}

}  // namespace
