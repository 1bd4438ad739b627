#include <OlvaneKit/HookServer/HookSocketServer.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "HookTestSupport.hpp"

namespace pemma::test {
namespace {

using nlohmann::json;

/// What reached the main queue, by kind.
struct Seen {
  std::vector<json> statusLines;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::pair<HookClientRef, json>> permissions;
  std::vector<std::pair<HookClientRef, AskQuestion>> questions;
  std::vector<std::pair<HookClientRef, AgyGate>> agy;
};

HookHandlers recording(Seen& seen) {
  HookHandlers h;
  h.statusLine = [&seen](json p) { seen.statusLines.push_back(std::move(p)); };
  h.event = [&seen](std::string name, json p) { seen.events.emplace_back(std::move(name), std::move(p)); };
  h.permissionRequest = [&seen](HookClientRef c, json p) { seen.permissions.emplace_back(std::move(c), std::move(p)); };
  h.question = [&seen](HookClientRef c, AskQuestion q, json) { seen.questions.emplace_back(std::move(c), std::move(q)); };
  h.agyGate = [](const json& p) -> std::optional<AgyGate> {
    if (p.value("tool_name", "") != "run_command") return std::nullopt;
    return AgyGate{"ls", 110};
  };
  h.agyApproval = [&seen](HookClientRef c, json, AgyGate g) { seen.agy.emplace_back(std::move(c), std::move(g)); };
  return h;
}

const std::string question = R"({"olvane_kind":"ask_user_question","tool_input":{"questions":[{"question":"Which?","options":[{"label":"a"},{"label":"b"}]}]}})";

TEST(HookSocketServer, AnswersEachKindOnTheWire) {
  RelayRig rig;
  Seen seen;
  rig.startServer(recording(seen));
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {"", "{\"ok\":true}\n"},
      {"\n", "{\"ok\":true}\n"},
      {"not json\n", "{\"ok\":true}\n"},
      {"[1,2]\n", "{\"ok\":true}\n"},
      {"{\"a\":\"\xff\"}\n", "{\"ok\":true}\n"},
      {R"({"olvane_kind":"statusline","rate_limits":{}})"
       "\n",
       "{\"ok\":true}\n"},
      {R"({"hook_event_name":"Stop"})"
       "\n",
       "{\"ok\":true}\n"},
      {R"({"olvane_kind":"mystery","hook_event_name":"Stop"})"
       "\n",
       "{\"ok\":true}\n"},
      {R"({"olvane_kind":7})"
       "\n",
       "{\"ok\":true}\n"},
      {R"({"olvane_kind":"ask_user_question"})"
       "\n",
       "{\"permissionDecision\":\"ask\"}\n"},
      {R"({"olvane_kind":"ask_user_question","tool_input":{"questions":[]}})"
       "\n",
       "{\"permissionDecision\":\"ask\"}\n"},
      {R"({"olvane_kind":"agy_pre_tool","hook_event_name":"PermissionRequest","tool_name":"view_file"})"
       "\n",
       "{\"permissionDecision\":\"ask\"}\n"},
      // Two lines in one write: only the first is a request.
      {"{\"hook_event_name\":\"A\"}\n{\"hook_event_name\":\"PermissionRequest\"}\n", "{\"ok\":true}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(rig.socket(), c.request), c.reply) << c.request;
  // A request without a line feed is taken when the client stops sending.
  int fd = connectTo(rig.socket());
  sendAll(fd, R"({"hook_event_name":"Notification"})");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(readAll(fd), "{\"ok\":true}\n");
  ::close(fd);

  rig.queue.drain();
  ASSERT_EQ(seen.statusLines.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [name, payload] : seen.events) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Stop", "Stop", "", "PermissionRequest", "A", "Notification"}));
  EXPECT_TRUE(seen.permissions.empty());
}

TEST(HookSocketServer, ALentPayloadLivesUntilAReaderDropsItOnItsOwnThread) {
  ReleasedPayloads released;
  auto payload = std::make_shared<const json>(json{{"hook_event_name", "Stop"}});
  std::weak_ptr<const json> watched = payload;
  ReleasedPayloads::Held held{std::move(payload)};
  released.add(held);
  EXPECT_TRUE(held.empty()) << "the node moves into the list";
  EXPECT_FALSE(watched.expired()) << "handing back frees nothing";
  std::thread::id freedOn;
  std::thread reader([&] {
    released.drop();
    if (watched.expired()) freedOn = std::this_thread::get_id();
  });
  const std::thread::id readerId = reader.get_id();
  reader.join();
  EXPECT_EQ(freedOn, readerId);
  released.drop();  // nothing left: a no-op
}

TEST(HookSocketServer, HeldRequestsKeepTheirConnectionUntilTheReply) {
  RelayRig rig;
  Seen seen;
  rig.startServer(recording(seen));
  const auto before = openSockets();
  int permission = connectTo(rig.socket());
  sendAll(permission, R"({"hook_event_name":"PermissionRequest","tool_name":"Bash"})"
                      "\n");
  int asked = connectTo(rig.socket());
  sendAll(asked, question + "\n");
  int agy = connectTo(rig.socket());
  sendAll(agy, R"({"olvane_kind":"agy_pre_tool","hook_event_name":"PreToolUse","tool_name":"run_command"})"
               "\n");
  ASSERT_TRUE(rig.queue.runOne());
  ASSERT_TRUE(rig.queue.runOne());
  ASSERT_TRUE(rig.queue.runOne());
  ASSERT_EQ(seen.permissions.size(), 1u);
  ASSERT_EQ(seen.questions.size(), 1u);
  ASSERT_EQ(seen.agy.size(), 1u);
  EXPECT_EQ(seen.questions[0].second.questions[0].question, "Which?");
  EXPECT_EQ(seen.agy[0].second.command, "ls");
  // The Antigravity check is also an event of its own.
  ASSERT_EQ(seen.events.size(), 1u);
  EXPECT_EQ(seen.events[0].first, "PreToolUse");

  // Nothing was answered yet: the relays still wait.
  pollfd waiting[] = {{permission, POLLIN, 0}, {asked, POLLIN, 0}, {agy, POLLIN, 0}};
  EXPECT_EQ(::poll(waiting, 3, 200), 0);

  seen.permissions[0].first->reply(HookWire::allowReply);
  seen.permissions[0].first->reply(HookWire::denyReply);  // closed: nothing more goes out
  EXPECT_EQ(readAll(permission), "{\"permissionDecision\":\"allow\"}\n");
  seen.agy[0].first->sendLine(HookWire::pendingReply);
  seen.agy[0].first->reply(HookWire::denyReply);
  EXPECT_EQ(readAll(agy), "{\"pending\":true}\n{\"permissionDecision\":\"deny\"}\n");
  // A held connection nobody answers is closed without a reply when dropped.
  seen.questions.clear();
  EXPECT_EQ(readAll(asked), "");
  for (int fd : {permission, asked, agy}) ::close(fd);
  seen = {};
  EXPECT_TRUE(socketsLeftOpenSince(before).empty());
}

TEST(HookSocketServer, HostileInputNeverStallsOrLeaks) {
  RelayRig rig;
  Seen seen;
  HookServerLimits limits;
  limits.readLimit = 1500ms;
  rig.startServer(recording(seen), limits);
  const auto before = openSockets();

  std::string huge(1200000, 'x');  // no line feed
  EXPECT_EQ(exchange(rig.socket(), huge), "{\"ok\":true}\n");
  std::string deep(100000, '[');
  EXPECT_EQ(exchange(rig.socket(), deep + "\n"), "{\"ok\":true}\n");
  std::string deepObject = "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}\n";
  EXPECT_EQ(exchange(rig.socket(), deepObject), "{\"ok\":true}\n");

  // A silent client is answered when the read limit passes, and a client
  // that trickles bytes cannot stretch it.
  auto started = std::chrono::steady_clock::now();
  int silent = connectTo(rig.socket());
  int trickle = connectTo(rig.socket());
  std::thread dripping([trickle] {
    for (int i = 0; i < 100; ++i) {
      sendAll(trickle, "{");
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_EQ(readAll(silent), "{\"ok\":true}\n");
  EXPECT_EQ(readAll(trickle), "{\"ok\":true}\n");
  // Well before the 10 s the trickle lasts (the limit is 1.5 s; a loaded
  // machine may be slow to run the server's thread).
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  dripping.join();
  ::close(silent);
  ::close(trickle);

  // A relay that hangs up while its card waits.
  int gone = connectTo(rig.socket());
  sendAll(gone, R"({"hook_event_name":"PermissionRequest"})"
                "\n");
  ASSERT_TRUE(rig.queue.runOne());
  ::close(gone);
  seen.permissions[0].first->reply(HookWire::allowReply);  // no signal, no error

  rig.queue.drain();
  seen = {};
  EXPECT_TRUE(socketsLeftOpenSince(before).empty());
  EXPECT_TRUE(seen.events.empty());
}

TEST(HookSocketServer, IdleAndDrippingClientsMakeWayForRealRelays) {
  RelayRig rig;
  Seen seen;
  // The limits are far from what "at once" means below, so a loaded machine
  // cannot blur the two.
  HookServerLimits limits;
  limits.readLimit = 30s;
  limits.maxReaders = 32;
  rig.startServer(recording(seen), limits);

  // 32 relays waiting on cards do not count against the readers.
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    held.push_back(connectTo(rig.socket()));
    sendAll(held.back(), R"({"hook_event_name":"PermissionRequest"})"
                         "\n");
  }
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(rig.queue.runOne());
  EXPECT_EQ(exchange(rig.socket(), R"({"hook_event_name":"Stop"})"
                                   "\n"),
            "{\"ok\":true}\n");

  // 32 silent clients take every reader; a real relay still gets through,
  // at once: the client silent the longest is answered to make way for it.
  std::vector<int> silent;
  for (int i = 0; i < 32; ++i) {
    silent.push_back(connectTo(rig.socket()));
    for (auto until = std::chrono::steady_clock::now() + 15s;
         rig.server->readers() < i + 1 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(rig.server->readers(), 32);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(rig.socket(), R"({"hook_event_name":"Stop","session_id":"real"})"
                                   "\n"),
            "{\"ok\":true}\n");
  EXPECT_EQ(readAll(silent.front(), 60s), "{\"ok\":true}\n") << "the oldest silent client made way";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // at once, not after the 30 s limits
  EXPECT_EQ(rig.server->dropped(), 1u);
  rig.serveUntil([&] { return seen.events.size() == 2; });
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[1].second.value("session_id", ""), "real");
  ::close(silent.front());
  silent.erase(silent.begin());

  // Clients that send a byte and then wait are no better: with all 32
  // readers taken by such drips, real relays still get through at once, each
  // in place of the drip that has waited longest, whose part of a line is
  // dropped unread.
  for (int fd : silent) sendAll(fd, "{");
  const auto refusedBefore = rig.server->refused();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // One more drip fills the reader that the last round freed.
    int drip = connectTo(rig.socket());
    sendAll(drip, "{");
    silent.push_back(drip);
    for (auto until = std::chrono::steady_clock::now() + 60s;
         (rig.server->readers() < 32 || rig.server->silentReaders() > 0) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(rig.server->readers(), 32);
    ASSERT_EQ(rig.server->silentReaders(), 0) << "every reader has its client's first byte";
    for (int fd : silent) sendAll(fd, " ");  // still dripping
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(rig.socket(), R"({"hook_event_name":"Stop","session_id":"drip)" + std::to_string(i) +
                                         "\"}\n"),
              "{\"ok\":true}\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // at once, not after the 30 s limits
    EXPECT_EQ(readAll(silent.front(), 60s), "{\"ok\":true}\n") << "the oldest drip made way";
    ::close(silent.front());
    silent.erase(silent.begin());
    EXPECT_EQ(rig.server->dropped(), 2u + i);
  }
  EXPECT_EQ(rig.server->refused(), refusedBefore);
  rig.serveUntil([&] { return seen.events.size() == 5; });
  ASSERT_EQ(seen.events.size(), 5u) << "only the real requests reached the queue";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen.events[2 + i].second.value("session_id", ""), "drip" + std::to_string(i));
  for (int fd : silent) ::close(fd);
  for (auto& [client, payload] : seen.permissions) client->reply(HookWire::askReply);
  for (int fd : held) {
    EXPECT_EQ(readAll(fd), "{\"permissionDecision\":\"ask\"}\n");
    ::close(fd);
  }
}

// With the limits Pemma runs with, relays are answered while 40 clients drip
// a byte now and then and 64 threads reconnect with a byte each; a client
// that sends nothing keeps the whole 5 s for its read.
TEST(HookSocketServer, RealRelaysAreAnsweredAmongDripsAndChurn) {
  RelayRig rig;
  Seen seen;
  rig.startServer(recording(seen));
  EXPECT_EQ(HookServerLimits{}.readLimit, 5000ms);

  std::vector<int> drips;
  for (int i = 0; i < 40; ++i) drips.push_back(connectTo(rig.socket()));
  std::atomic<bool> stopDrips{false}, stopChurn{false};
  std::thread dripping([&] {
    while (!stopDrips) {
      for (int fd : drips) (void)!::send(fd, "{", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(200ms);
    }
  });
  std::atomic<int> churned{0};
  std::vector<std::thread> churn;
  for (int t = 0; t < 64; ++t)
    churn.emplace_back([&] {
      while (!stopChurn) {
        int fd = connectTo(rig.socket());
        if (fd < 0) continue;
        (void)!::send(fd, "x", 1, MSG_NOSIGNAL);
        ::close(fd);
        ++churned;
      }
    });

  // Real relays, one after another and a few side by side.
  std::atomic<int> answered{0};
  std::vector<std::string> wrong;
  std::mutex wrongLock;
  std::vector<std::thread> relays;
  for (int t = 0; t < 4; ++t)
    relays.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = "real-" + std::to_string(t) + "-" + std::to_string(i);
        std::string got = exchange(rig.socket(), R"({"hook_event_name":"Stop","session_id":")" + id + "\"}\n");
        if (got == "{\"ok\":true}\n") ++answered;
        else {
          std::lock_guard guard(wrongLock);
          wrong.push_back(id + ": \"" + got + "\"");
        }
      }
    });
  for (auto& r : relays) r.join();
  stopChurn = true;
  for (auto& c : churn) c.join();
  EXPECT_EQ(answered, 40);
  for (const auto& w : wrong) ADD_FAILURE() << w;
  rig.serveUntil([&] { return seen.events.size() == 40; });
  std::set<std::string> ids;
  for (const auto& [name, payload] : seen.events) ids.insert(payload.value("session_id", ""));
  EXPECT_EQ(ids.size(), 40u) << "every real request reached the main queue once";
  EXPECT_GT(churned, 64);

  // With the drips still going, a client that sends nothing keeps its whole
  // 5 s read, while a relay beside it is answered at once. A loaded machine
  // may only make the answer later, never sooner.
  const auto started = std::chrono::steady_clock::now();
  int silent = connectTo(rig.socket());
  std::this_thread::sleep_for(1500ms);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(rig.socket(), R"({"hook_event_name":"Stop","session_id":"beside"})"
                                   "\n"),
            "{\"ok\":true}\n");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3000ms) << "not held back by the silent client";
  EXPECT_EQ(readAll(silent, 60s), "{\"ok\":true}\n");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms) << "the silent client had its whole read";
  stopDrips = true;
  dripping.join();
  for (int fd : drips) EXPECT_EQ(readAll(fd, 60s), "{\"ok\":true}\n") << "a drip ends with its read time";
  for (int fd : drips) ::close(fd);
  ::close(silent);
}

// A flood of large requests: the memory the readers grew goes back to the
// system once it is over.
TEST(HookSocketServer, MemoryComesBackAfterAFlood) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in quarantine: resident size says nothing here";
#endif
#endif
  RelayRig rig;
  HookHandlers dropping;  // nothing kept: what stays is the readers' own memory
  rig.startServer(dropping);
  auto resident = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));  // kB
    return 0L;
  };
  const long before = resident();
  // One request at the cap first: after it, the allocator would keep the
  // large ones in its pools instead of mapping them.
  (void)exchange(rig.socket(), std::string(1200000, 'x'));
  const std::string big = R"({"hook_event_name":"Stop","padding":")" + std::string(900000, 'x') + "\"}\n";
  std::atomic<int> done{0};
  std::vector<std::thread> floods;
  for (int t = 0; t < 32; ++t)
    floods.emplace_back([&] {
      for (int i = 0; i < 8; ++i) (void)exchange(rig.socket(), big);
      ++done;
    });
  // The main thread takes each event as it comes, as Pemma's does.
  while (done < 32) {
    rig.queue.drain();
    std::this_thread::sleep_for(1ms);
  }
  for (auto& f : floods) f.join();
  for (auto until = std::chrono::steady_clock::now() + 20s;
       rig.server->readers() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  rig.queue.drain();
  long after = resident();
  for (auto until = std::chrono::steady_clock::now() + 30s;
       after > before + 40000 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    after = resident();
  }
  EXPECT_LT(after, before + 40000) << "kB resident before " << before << ", after " << after;
}

// Out of descriptors, the server waits and accepts once some come free.
TEST(HookSocketServer, OutOfDescriptorsItWaitsAndCarriesOn) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The sanitizers check memory through a pipe of their own, which a process
  // out of descriptors cannot open: they then report valid objects as bad.
  GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
#endif
#endif
  RelayRig rig;
  Seen seen;
  rig.startServer(recording(seen));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::vector<int> filler;
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(openDescriptors() + 8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, rig.socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sendAll(client, "{\"hook_event_name\":\"Stop\"}\n");
  std::this_thread::sleep_for(300ms);
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(readAll(client, 5s), "{\"ok\":true}\n");
  ::close(client);
}

TEST(HookSocketServer, ReplacesAStaleSocketAndMakesItPrivate) {
  RelayRig rig;
  std::filesystem::create_directories(rig.folder);
  { std::ofstream(rig.socket()) << "left by a crash"; }
  Seen seen;
  rig.startServer(recording(seen));
  struct stat st {};
  ASSERT_EQ(::lstat(rig.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(exchange(rig.socket(), "{}\n"), "{\"ok\":true}\n");
}

TEST(HookSocketServer, RefusesAPathTooLongForTheAddress) {
  tw_test::TempHome home;
  fs::path deep = home.path() / std::string(120, 'd') / "lk.sock";
  TestQueue queue;
  HookSocketServer server(deep, {}, queue.poster());
  auto started = server.start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("socket path too long"), std::string::npos);
  EXPECT_NE(started.error().find("max 107"), std::string::npos);
}

// As root, a child that drops to nobody cannot talk to the server even in an
// open folder: the peer's user decides, not the folder's mode.
TEST(HookSocketServer, RefusesPeersOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch a child to another user";
  tw_test::TempHome home;
  ::chmod(home.path().c_str(), 0777);
  fs::path path = home.path() / "lk.sock";
  TestQueue queue;
  Seen seen;
  HookSocketServer server(path, recording(seen), queue.poster());
  ASSERT_TRUE(server.start());
  ::chmod(path.c_str(), 0777);  // even with the file open to all
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = connectTo(path);
    if (fd < 0) ::_exit(4);
    sendAll(fd, R"({"hook_event_name":"PermissionRequest"})"
                "\n");
    std::string reply = readAll(fd, 3s);
    ::_exit(reply.empty() ? 0 : 5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server.refused(), 1u);
  EXPECT_FALSE(queue.runOne(300ms));
}

}  // namespace
}  // namespace pemma::test
