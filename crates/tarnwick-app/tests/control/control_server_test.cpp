// The computer-control server as an agent meets it: the real `tarnwick`
// executable, its refusals on the command line, JSON-RPC spoken over its
// standard input and output, and the official MCP client driving every tool
// against a window on a private X server.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include <platform/window/png_io.hpp>

// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <platform/x11_names.hpp>
#include <private_x.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Makes an empty folder for one test. The process id in the name keeps test processes that run at
// the same time apart, and clearing first drops what an earlier process with the same id left. Two
// calls with the same name in one process share the folder, and the second empties it.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("tw-control-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs the executable to its end with the whole input handed over up front, so it suits exchanges
// where no request depends on an earlier reply. If the process can't be run, the test is marked
// failed and an empty Output comes back, so the caller's own checks still run.
platform::process::Output run_control(std::vector<std::string> args, std::string input = "",
                                      std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::process::Command c;
  c.argv = {TW_TARNWICK_EXE, "control"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.stdin_data = std::move(input);
  c.env_set = std::move(env);
  c.timeout = std::chrono::seconds(60);
  auto out = platform::process::run(c);
  EXPECT_TRUE(out) << out.error().text();
  return out ? *out : platform::process::Output{};
}

// Splits the server's output into one JSON value per line. The output must end in a newline. A
// line that isn't JSON makes parse throw, which fails the test, so stray text on the standard
// output can't go unnoticed.
std::vector<Json> replies(const std::string& out) {
  std::vector<Json> all;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    all.push_back(Json::parse(out.substr(at, nl - at)));
    at = nl + 1;
  }
  return all;
}

const std::string USAGE = "usage: tarnwick control mcp [--state-dir <dir>]\n\n";

TEST(ControlCommandLine, OnlyTheTwoFormsAreAccepted) {
  const fs::path state = scratch("cli");
  struct Case {
    std::vector<std::string> args;
    std::string list;
  };
  // Each case pairs the arguments with the list as the refusal prints it. The cases cover no
  // argument, a wrong word, wrong letter case, an empty folder, one argument too many and a
  // missing value.
  const Case refused[] = {
      {{}, "[]"},
      {{"stop"}, R"(["stop"])"},
      {{"MCP"}, R"(["MCP"])"},
      {{"mcp", "--state-dir", ""}, R"(["mcp", "--state-dir", ""])"},
      {{"mcp", "--state-dir", state.string(), "x"}, R"(["mcp", "--state-dir", ")" + state.string() + R"(", "x"])"},
      {{"mcp", "--state-dir"}, R"(["mcp", "--state-dir"])"},
  };
  for (const Case& c : refused) {
    auto out = run_control(c.args);
    EXPECT_EQ(out.exit_code, 1) << c.list;
    EXPECT_EQ(out.err, "tarnwick control: unknown arguments " + c.list + "\n" + USAGE);
    EXPECT_EQ(out.out, "");
  }
  // The byte 0xFF can't occur in UTF-8. The refusal names this one argument, with the byte
  // escaped, instead of printing the list.
  auto bad = run_control({"mcp", "--state-dir", "\xff"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "tarnwick control: the argument \"\\xFF\" is not UTF-8\n" + USAGE);
}

TEST(ControlCommandLine, TheStopFileRefusesToServe) {
  const fs::path state = scratch("stop");
  fs::create_directories(state / "control" / "stop");  // a folder counts too
  // The order matters: the folder made above serves the first turn, and the second replaces it
  // with an empty plain file, which then stays for the run after the loop.
  for (bool folder : {true, false}) {
    if (!folder) {
      fs::remove(state / "control" / "stop");
      std::ofstream(state / "control" / "stop").flush();
    }
    // A ping is waiting in the input, so the empty output shows that the refusal comes before a
    // request is answered.
    auto out = run_control({"mcp", "--state-dir", state.string()}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err,
              "tarnwick control: the user stopped the computer control in Tarnwick; no action runs until the user turns "
              "it on again\n" + USAGE);
  }
  // The default folder comes from TARNWICK_HOME; its stop file counts the same.
  auto by_default = run_control({"mcp"}, "", {{"TARNWICK_HOME", state.string()}});
  EXPECT_EQ(by_default.exit_code, 1);
  EXPECT_NE(by_default.err.find("the user stopped the computer control"), std::string::npos) << by_default.err;
}

TEST(ControlCommandLine, TheEndOfInputEndsServingCleanly) {
  const fs::path state = scratch("eof");
  // With no input the server meets the end of its input at once. That is a normal end, so the exit
  // code is 0 and nothing is printed, even with a HOME that doesn't exist.
  auto out = run_control({"mcp", "--state-dir", state.string()}, "", {{"HOME", "/nonexistent"}});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out, "");
}

TEST(ControlProtocol, MethodsAndErrorsOverTheWire) {
  const fs::path state = scratch("wire");
  // Fifteen lines go in and thirteen replies come out: the notification and the empty line get
  // none. From the third line on, an index into the replies is therefore not the index of the
  // request; the line that isn't JSON, for one, is answered by reply 1.
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      "this is not json\n"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})" "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"x"}})" "\n"
      R"({"jsonrpc":"2.0","id":"four","method":"foo/bar"})" "\n"
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"Screenshot"}})" "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"batch","arguments":{"actions":[]}}})" "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"type_text","arguments":{"text":""}}})" "\n"
      R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"accessibility_tree","arguments":{"max_depth":21}}})" "\n"
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"accessibility_tree","arguments":{"max_nodes":0}}})" "\n"
      R"({"jsonrpc":"2.0","id":10,"method":"resources/templates/list"})" "\n"
      R"({"jsonrpc":"2.0","id":11,"method":"completion/complete","params":{}})" "\n"
      R"({"jsonrpc":"2.0","id":12,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})" "\n";
  // The display number is one where no X server is expected, so a tool that needs the display
  // fails when it opens it. Reply 7 relies on this.
  auto out = run_control({"mcp", "--state-dir", state.string()}, input, {{"DISPLAY", ":9999"}});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  auto all = replies(out.out);
  ASSERT_EQ(all.size(), 13u) << out.out;
  EXPECT_EQ(all[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(all[0]["result"]["capabilities"], Json::parse(R"({"tools":{}})"));
  EXPECT_EQ(all[0]["result"]["serverInfo"], Json::parse(R"({"name":"tarnwick-control","version":"0.1.0"})"));
  EXPECT_EQ(all[1]["error"]["code"], -32700);
  // The id of a line that can't be parsed is unknown, so the error carries null.
  EXPECT_TRUE(all[1]["id"].is_null());
  EXPECT_EQ(all[2]["result"], Json::parse(R"({"prompts":[]})"));
  EXPECT_EQ(all[3]["error"], Json::parse(R"({"code":-32601,"message":"resources/read"})"));
  // An id may be a string and comes back with its type unchanged.
  EXPECT_EQ(all[4]["id"], "four");
  EXPECT_EQ(all[4]["error"], Json::parse(R"({"code":-32601,"message":"foo/bar"})"));
  // Tool names are matched with their letter case. An unknown tool is an error of the protocol,
  // while the bad arguments below come back as a normal result whose text tells what is wrong.
  EXPECT_EQ(all[5]["error"], Json::parse(R"({"code":-32602,"message":"tool not found"})"));
  auto tool_text = [](const Json& r) { return r["result"]["content"][0]["text"].get<std::string>(); };
  EXPECT_EQ(tool_text(all[6]), "batch needs between 1 and 50 actions");
  EXPECT_EQ(all[6]["result"]["isError"], true);
  // An empty text would be refusable without a display, so getting the display's error here pins
  // the order of the two steps. Only the start is compared, because the rest depends on the cause.
  EXPECT_EQ(tool_text(all[7]).rfind("could not start the input events: ", 0), 0u) << "the simulator opens before the text is looked at";
  EXPECT_EQ(tool_text(all[8]), "max_depth must be at most 20");
  EXPECT_EQ(tool_text(all[9]), "max_nodes must be between 1 and 2000");
  EXPECT_EQ(all[10]["result"], Json::parse(R"({"resourceTemplates":[]})"));
  EXPECT_EQ(all[11]["result"], Json::parse(R"({"completion":{"values":[]}})"));
  // A second initialize is answered like the first. The version asked for, 2026-07-28, isn't
  // echoed; the server names 2025-11-25 instead of failing.
  EXPECT_EQ(all[12]["result"]["protocolVersion"], "2025-11-25");
}

TEST(ControlProtocol, AnOverlongLineIsRefusedUnread) {
  const fs::path state = scratch("long");
  // The first line is 16 MiB and 10 bytes long. The ping behind it shows that the rest of the long
  // line is skipped up to its newline: if the tail were read as a line of its own, there would be
  // more than two replies.
  std::string input = std::string((16u << 20) + 10, 'x') + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n";
  auto out = run_control({"mcp", "--state-dir", state.string()}, input);
  EXPECT_EQ(out.exit_code, 0);
  auto all = replies(out.out);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["error"]["code"], -32600);
  EXPECT_EQ(all[1]["result"], Json::object());
}

/// A number of the child's /proc/<pid>/status, in KiB ("VmHWM", "VmRSS").
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // For a line such as "VmHWM:    20480 kB", stol skips the blanks, reads 20480 and stops at the
  // unit. The colon keeps a key from matching a longer name that starts the same way. A process
  // that is gone, or a key that is missing, gives -1.
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return -1;
}

/// The child's processor time so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold blanks or
  // parentheses. Searching from the last ")" and skipping the blank after it lands on field 3,
  // which is why the count below starts at 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    // Field 14 is the time spent in user mode and field 15 the time in the kernel.
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return utime + stime;
}

// A client that sends thirty screenshot requests and reads none of the
// replies: once a few replies wait, the server reads no further request, so
// what it holds stays bounded; when the client reads, every reply comes, in
// order.
TEST(ControlProtocol, UnreadRepliesStopTheReadingOfRequests) {
  tw_test::PrivateX x("800x600x24");
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  {
    // Noise across the screen, so that each screenshot is a large PNG.
    const int w = 800, h = 600;
    Display* d = x.x();
    // This must come from malloc: XDestroyImage below frees the pixels together with the image.
    char* pixels = static_cast<char*>(std::malloc(std::size_t(w) * h * 4));
    // sodium_init gives 1 when it was already set up, so anything from 0 up is success.
    ASSERT_GE(sodium_init(), 0);
    // Random bytes hardly compress. At three colour bytes a pixel, 800x600 is about 1.44 MB, or
    // 1.92 MB as base64, so thirty replies held at once would be some 57 MB, well over the 40 MiB
    // allowed below.
    randombytes_buf(pixels, std::size_t(w) * h * 4);
    XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap, 0,
                                 pixels, w, h, 32, 0);
    ASSERT_NE(image, nullptr);
    XPutImage(d, DefaultRootWindow(d), DefaultGC(d, DefaultScreen(d)), image, 0, 0, 0, 0, w, h);
    // The server under test takes its screenshots over a connection of its own, so the noise has
    // to be on the screen before the child starts. XSync waits until the X server has handled the
    // drawing.
    XSync(d, False);
    XDestroyImage(image);
  }
  const fs::path state = scratch("unread");
  platform::process::Command c;
  c.argv = {TW_TARNWICK_EXE, "control", "mcp", "--state-dir", state.string()};
  auto child = platform::process::spawn_piped(c, true, true, false);
  ASSERT_TRUE(child) << child.error().text();
  // Reads until the given number of newlines has come, the pipe ends, or four minutes pass. It may
  // return fewer replies than asked for, so the callers check the count. The poll wakes each
  // second to let the deadline be seen.
  auto read_replies = [&](std::size_t count) {
    std::string out;
    char buf[1 << 16];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::size_t(std::count(out.begin(), out.end(), '\n')) < count && std::chrono::steady_clock::now() < until) {
      pollfd p{child->out, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::read(child->out, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, std::size_t(n));
    }
    return out;
  };
  // One answered ping means that the start of the server is over, so the memory it took to start
  // belongs to the base and not to the unread replies.
  const std::string ping = R"({"jsonrpc":"2.0","id":0,"method":"ping"})" "\n";
  ASSERT_EQ(platform::process::write_without_sigpipe(child->in, ping.data(), ping.size()), ssize_t(ping.size()));
  ASSERT_EQ(replies(read_replies(1)).size(), 1u);
  // VmHWM is the peak of resident memory and doesn't fall when memory is released, so the later
  // difference also catches a short burst.
  const long base = status_kib(child->pid, "VmHWM");
  constexpr int REQUESTS = 30;
  std::string requests;
  for (int i = 1; i <= REQUESTS; ++i)
    requests += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"screenshot"}})" "\n";
  // The requests come to about 2.4 kB. They have to fit in the pipe because the server is expected
  // to stop reading; a write that blocked here would wait for a server that in turn waits for its
  // replies to be read.
  ASSERT_LT(requests.size(), 60000u) << "all of it fits in the pipe";
  ASSERT_EQ(platform::process::write_without_sigpipe(child->in, requests.data(), requests.size()), ssize_t(requests.size()));
  // Until the server has done what it will do without a reader.
  long ticks = cpu_ticks(child->pid);
  // A server blocked on a full pipe uses no processor time. The variable quiet holds the moment
  // the tick count last changed, and the loop ends after three seconds without a change, or after
  // four minutes in all.
  for (auto quiet = std::chrono::steady_clock::now(), until = quiet + std::chrono::seconds(240);
       std::chrono::steady_clock::now() < until && std::chrono::steady_clock::now() - quiet < std::chrono::seconds(3);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (long now = cpu_ticks(child->pid); now != ticks) {
      ticks = now;
      quiet = std::chrono::steady_clock::now();
    }
  }
  // Taken before the replies are read: reading lets the server go on, and that work could raise
  // the peak. The limit below, 40L << 10, is 40960 KiB.
  const long held = status_kib(child->pid, "VmHWM") - base;
  const std::string out = read_replies(REQUESTS);
  // Closed both ways, the server ends whatever it was doing.
  ::close(child->in);
  ::close(child->out);
  // Both pipes are closed before the wait. While its input stayed open, an idle server would have
  // no end of input to stop at, and waitpid could block for good.
  int status = 0;
  ::waitpid(child->pid, &status, 0);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The tests are nested because a preprocessor that lacks __has_feature couldn't parse the inner
// line.
#define TW_SANITIZER_HEAP 1
#endif
#endif
#ifndef TW_SANITIZER_HEAP
  // (Under the address sanitizer its quarantine and shadow pages count too,
  // so only the ordinary build holds the server to the figure.)
  EXPECT_LT(held, 40L << 10) << "KiB held for unread replies";
#else
  (void)held;
#endif
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), REQUESTS) << "every reply comes once the client reads";
  auto all = replies(out);
  ASSERT_EQ(all.size(), std::size_t(REQUESTS));
  for (int i = 0; i < REQUESTS; ++i) {
    // The ids were given from 1 up, so reply i must carry i + 1. This is the check on the order.
    EXPECT_EQ(all[i]["id"], i + 1);
    // An error reply has no content array, so this stops before the indexing below. The dump is
    // cut because a reply may hold a large picture.
    ASSERT_TRUE(all[i]["result"]["content"].is_array()) << all[i].dump().substr(0, 300);
    EXPECT_EQ(all[i]["result"]["content"][0]["type"], "image");
  }
  // The closed pipes count as a normal end, not as a failure or a death by signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- the official client against a window ----------------------------------

// A plain window that reports the pointer and keys it gets.
struct Target {
  // Borrowed from the caller: the connection must stay open as long as this object is used.
  Display* d;
  Window w;
  Target(Display* display, int x, int y, int width, int height) : d(display) {
    XSetWindowAttributes a{};
    // Red 0xC0, green 0x30 and blue 0x20 on a 24-bit screen; the test looks for the same three
    // bytes in the picture.
    a.background_pixel = 0x00C03020;  // a colour to find in the screenshot
    a.override_redirect = False;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | PointerMotionMask | ExposureMask;
    w = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWEventMask, &a);
    XMapRaised(d, w);
    XSync(d, False);
    // Waits up to two seconds for the window to become viewable. Giving the focus to a window that
    // isn't viewable is an X error.
    for (int i = 0; i < 200; ++i) {
      XWindowAttributes wa;
      XGetWindowAttributes(d, w, &wa);
      if (wa.map_state == IsViewable) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The window takes the focus itself, so keys reach it before anything has clicked on it.
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  struct Seen {
    std::vector<std::pair<int, int>> presses;  // (button, x_root) … y kept apart
    std::vector<std::pair<int, int>> press_points;
    std::string typed;
    int motions = 0;
  };
  // Empties the event queue into a record, so a second call reports just what came in between.
  // XSync first brings in the events the X server has already sent. Releases and exposures are
  // dropped.
  Seen drain() {
    Seen s;
    XSync(d, False);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ButtonPress) {
        // The second number is a filler; the position of the same press is in press_points at the
        // same index.
        s.presses.push_back({int(e.xbutton.button), 0});
        s.press_points.push_back({e.xbutton.x_root, e.xbutton.y_root});
      } else if (e.type == KeyPress) {
        char buf[8] = {};
        KeySym sym = 0;
        // XLookupString applies the modifiers held in the event: A with Shift gives "A", Return
        // gives "\r", and Shift alone gives no bytes and so adds nothing.
        const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
        if (n > 0) s.typed.append(buf, std::size_t(n));
      } else if (e.type == MotionNotify) {
        ++s.motions;
      }
    }
    return s;
  }
};

std::string base64_decode(const std::string& text) {
  // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
  // large enough; it is cut to the real length afterwards.
  std::string out(text.size(), '\0');
  size_t n = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &n,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(n);
  return out;
}

// Hands the calls to the official client and returns its report. The client, not the test, starts
// the server, from the configuration written here. If node can't be run, the result is a null
// value.
Json drive(const fs::path& dir, const fs::path& state, const Json& calls) {
  Json config;
  config["mcpServers"]["tarnwick-control"]["command"] = std::string(TW_TARNWICK_EXE);
  config["mcpServers"]["tarnwick-control"]["args"] = Json::array({"control", "mcp", "--state-dir", state.string()});
  // These streams are temporaries that close at the end of their statements, so both files are
  // complete before node starts.
  std::ofstream(dir / "mcp.json") << config.dump();
  std::ofstream(dir / "calls.json") << calls.dump();
  platform::process::Command c;
  c.argv = {"node", std::string(TW_TEST_DATA) + "/control/client.cjs", TW_CONTROL_CLIENT, (dir / "mcp.json").string(),
            "tarnwick-control", (dir / "calls.json").string()};
  c.timeout = std::chrono::seconds(120);
  auto out = platform::process::run(c);
  EXPECT_TRUE(out) << out.error().text();
  if (!out) return {};
  EXPECT_EQ(out->exit_code, 0) << out->err;
  return Json::parse(out->out);
}

class ControlClient : public ::testing::Test {
 protected:
  // A missing tool fails the test instead of skipping it, and a fatal failure here keeps the test
  // body from running. Each test gets a fresh fixture and so an X server of its own.
  void SetUp() override {
    if (!fs::exists(fs::path(TW_CONTROL_CLIENT) / "@modelcontextprotocol/sdk/package.json"))
      FAIL() << "the MCP client is missing: run ./scripts/deps (it runs scripts/agent_clis)";
    if (!platform::process::find_program("node")) FAIL() << "node is missing: run ./scripts/deps (scripts/agent_clis installs it)";
    x_ = std::make_unique<tw_test::PrivateX>("1600x1000x24");
    if (!x_->ok()) GTEST_FAIL() << "Xvfb did not start";
  }
  std::unique_ptr<tw_test::PrivateX> x_;
};

TEST_F(ControlClient, TheClientDrivesEveryInputToolOnAWindow) {
  const fs::path dir = scratch("client"), state = dir / "state";
  // The window covers the screen from (300, 200) up to, but not including, (700, 500). It is up
  // and has the focus before the client sends its first call.
  Target target(x_->x(), 300, 200, 400, 300);
  // Picture pixels: the screen is 1600x1000, the picture 1568x980 (0.98).
  const Json calls = Json::parse(R"([
    {"name":"click","arguments":{"x":10,"y":10}},
    {"name":"type_text","arguments":{"text":"Hi 5\n"}},
    {"name":"screenshot"},
    {"name":"click","arguments":{"x":490,"y":343}},
    {"name":"right_click","arguments":{"x":490,"y":343}},
    {"name":"double_click","arguments":{"x":392,"y":294}},
    {"name":"scroll","arguments":{"x":490,"y":343,"dy":2,"dx":-1}},
    {"name":"drag","arguments":{"from_x":400,"from_y":300,"to_x":600,"to_y":400}},
    {"name":"key","arguments":{"key":"shift+a"}},
    {"name":"batch","arguments":{"actions":[{"action":"key","key":"b"},{"action":"click","x":5000,"y":1},{"action":"key","key":"c"}]}},
    {"name":"batch","arguments":{"actions":[{"action":"type_text","text":"ok"},["key","Return"]]}},
    {"name":"click","arguments":{"x":1568,"y":0}},
    {"name":"control_status"},
    {"name":"control_request_access","arguments":{"permission":"screen_recording"}},
    {"touch":")" + (state / "control" / "stop").string() + R"("},
    {"name":"control_status"},
    {"name":"click","arguments":{"x":490,"y":343},"stops":true},
    {"name":"control_status","stops":true}
  ])");
  // The list has eighteen entries but the report has sixteen calls: the "touch" step leaves no
  // entry, and nothing follows the click that ends the server. So index 14 is the status after the
  // stop and 15 is that click.
  const Json seen = drive(dir, state, calls);
  ASSERT_FALSE(seen.contains("fatal")) << seen.dump();
  EXPECT_EQ(seen["server"], Json::parse(R"({"name":"tarnwick-control","version":"0.1.0"})"));
  EXPECT_EQ(seen["capabilities"], Json::parse(R"({"tools":{}})"));
  EXPECT_NE(seen["instructions"].get<std::string>().find("Call control_status first."), std::string::npos);
  ASSERT_EQ(seen["tools"].size(), 12u);
  EXPECT_EQ(seen["tools"][0]["name"], "accessibility_tree");
  EXPECT_EQ(seen["schema_errors"], Json::array()) << seen["schema_errors"].dump();
  const Json& c = seen["calls"];
  // Takes the last content item, because a screenshot puts its image before its text.
  auto text = [&](int i) { return c[i]["result"]["content"].back()["text"].get<std::string>(); };
  EXPECT_EQ(text(0), "call screenshot first: the coordinates are pixels of the last screenshot");
  EXPECT_EQ(text(1), "done") << "keys work before any screenshot";

  // The screenshot: 1568x980, the window's colour where the window is.
  const Json& shot = c[2]["result"]["content"];
  ASSERT_EQ(shot.size(), 2u);
  EXPECT_EQ(shot[0]["type"], "image");
  EXPECT_EQ(shot[0]["mimeType"], "image/png");
  EXPECT_EQ(shot[1]["text"],
            R"({"width":1568,"height":980,"scale":0.98,"coordinates":"The input tools take x and y in pixels of this screenshot."})");
  const std::string png = base64_decode(shot[0]["data"].get<std::string>());
  auto picture = platform::window::png_io::decode(std::vector<std::uint8_t>(png.begin(), png.end()));
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 1568u);
  EXPECT_EQ(picture->height, 980u);
  // Picture point (490, 343) is screen point (500, 350) after division by 0.98, well inside the
  // window. The flat colour around it means that the resampling leaves the exact value.
  const std::uint8_t* inside = picture->at(490, 343);
  EXPECT_EQ((std::vector<int>{inside[0], inside[1], inside[2]}), (std::vector<int>{0xC0, 0x30, 0x20}));
  // This is about (102, 102) on the screen, outside the window.
  const std::uint8_t* outside = picture->at(100, 100);
  EXPECT_NE((std::vector<int>{outside[0], outside[1], outside[2]}), (std::vector<int>{0xC0, 0x30, 0x20}));
  fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
  (void)platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / "control-screenshot.png", *picture);

  for (int i : {3, 4, 5, 6, 7, 8}) EXPECT_EQ(text(i), "done") << c[i].dump();
  // A batch stops at its first failing step and undoes nothing: the "b" of step 1 has been typed
  // and the "c" of step 3 never is, as the typed text at the end confirms.
  EXPECT_EQ(text(9),
            "batch failed: step 2 of 3 failed: the point (5000, 1) is outside the last screenshot (1568x980); use "
            "coordinates of that screenshot. Steps done: 1. Steps not run: 3.");
  EXPECT_EQ(c[9]["result"]["isError"], true);
  EXPECT_EQ(text(10), "batch done: 2 of 2 steps ran");
  // Columns run from 0 to 1567, so x = 1568 is the first one outside.
  EXPECT_EQ(text(11),
            "the point (1568, 0) is outside the last screenshot (1568x980); use coordinates of that screenshot");
  const Json status = Json::parse(text(12));
  EXPECT_EQ(status["screen_recording"], true);
  EXPECT_EQ(status["stopped"], false);
  EXPECT_EQ(text(13), "Nothing to request: the permissions are already granted.");
  EXPECT_EQ(Json::parse(text(14))["stopped"], true) << "the status reports the stop and serving goes on";
  ASSERT_EQ(c.size(), 16u) << "the click after the stop ends the server: " << c.dump();
  EXPECT_TRUE(c[15].contains("error")) << c[15].dump();
  EXPECT_NE(seen["stderr"].get<std::string>().find("tarnwick control: the user stopped the computer control; the server ends"),
            std::string::npos);

  // What the window got: the clicks at the screenshot's points, the keys typed.
  const Target::Seen got = target.drain();
  // In order: the click, the right click, the two presses of the double click, dy 2 as two presses
  // of button 5, dx -1 as one of button 6, and the drag. The refused clicks must leave no press
  // here.
  const std::vector<std::pair<int, int>> buttons = {{1, 0}, {3, 0}, {1, 0}, {1, 0}, {5, 0}, {5, 0}, {6, 0}, {1, 0}};
  EXPECT_EQ(got.presses, buttons);
  ASSERT_GE(got.press_points.size(), 4u);
  EXPECT_EQ(got.press_points[0], (std::pair{500, 350}));
  // Index 2 is the first press of the double click: 392 / 0.98 = 400 and 294 / 0.98 = 300.
  EXPECT_EQ(got.press_points[2], (std::pair{400, 300}));
  // 400 / 0.98 is about 408.16 and 300 / 0.98 about 306.12, which gives (408, 306). The drag is
  // the last tool that presses a button, so its press is at the back.
  EXPECT_EQ(got.press_points.back(), (std::pair{408, 306})) << "the drag starts at picture (400, 300)";
  EXPECT_GE(got.motions, 12);
  // "Hi 5" with its newline as "\r", "A" from shift+a, "b" from the batch that failed, then "ok"
  // and Return from the one that ran.
  EXPECT_EQ(got.typed, "Hi 5\rAbok\r");
}

}  // namespace

namespace {

// Pemma's and Tarnwick's windows are never acted on: a GTK window whose
// program file is named "pemma" (a copy of the Python interpreter) refuses
// clicks on it and keys while it has the focus; the desktop beside it works.
TEST_F(ControlClient, ControlNeverActsOnOurOwnWindows) {
  if (!fs::exists("/usr/bin/python3")) FAIL() << "/usr/bin/python3 is missing (scripts/deps installs python3 and python3-gi)";
  const fs::path dir = scratch("own"), state = dir / "state";
  // A real copy is needed: a link would still lead to the interpreter's own file and name.
  fs::copy_file("/usr/bin/python3", dir / "pemma");
  platform::process::Command gtk{.argv = {(dir / "pemma").string(), std::string(TW_TEST_DATA) + "/control/target.py"}};
  gtk.env_set = {{"NO_AT_BRIDGE", "1"}};
  auto target = platform::process::spawn_piped(gtk, false, true, false);
  ASSERT_TRUE(target);
  std::string said;
  // Waits up to thirty seconds for the word "ready". The pieces are collected in one string, so a
  // word split between two reads is still found.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       said.find("ready") == std::string::npos && std::chrono::steady_clock::now() < until;) {
    pollfd p{target->out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(target->out, buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, std::size_t(n));
  }
  ASSERT_NE(said.find("ready"), std::string::npos) << "the GTK window did not show";
  const Json seen = drive(dir, state, Json::parse(R"([
    {"name":"screenshot"},
    {"name":"click","arguments":{"x":200,"y":150}},
    {"name":"type_text","arguments":{"text":"approve"}},
    {"name":"key","arguments":{"key":"Return"}},
    {"name":"batch","arguments":{"actions":[{"action":"click","x":1000,"y":900},{"action":"drag","from_x":1000,"from_y":900,"to_x":200,"to_y":150}]}},
    {"name":"click","arguments":{"x":1000,"y":900}}
  ])"));
  ::kill(-target->pid, SIGTERM);
  ::waitpid(target->pid, nullptr, 0);
  // The checks come after the window's process has been ended and waited for, so one that fails
  // from here on leaves it behind neither running nor as a zombie.
  ASSERT_FALSE(seen.contains("fatal")) << seen.dump();
  const Json& c = seen["calls"];
  auto text = [&](int i) { return c[i]["result"]["content"].back()["text"].get<std::string>(); };
  // Pointer actions are judged by where they land and keys by which window has the focus, so the
  // two refusals differ.
  const std::string point = "computer control never acts on Tarnwick's own windows: the point lies in a window of Tarnwick or Pemma";
  const std::string focus = "computer control never acts on Tarnwick's own windows: a window of Tarnwick or Pemma has the keyboard focus";
  EXPECT_EQ(text(1), point);
  EXPECT_EQ(text(2), focus);
  EXPECT_EQ(text(3), focus);
  // The drag starts on the free desktop and ends in the window, so this refusal shows that the end
  // point counts too. The click before it was allowed and stays done.
  EXPECT_EQ(text(4), "batch failed: step 2 of 2 failed: " + point + ". Steps done: 1. Steps not run: none.");
  // The earlier refusals don't block later actions: the same free point is still accepted.
  EXPECT_EQ(text(5), "done");
}

}  // namespace
