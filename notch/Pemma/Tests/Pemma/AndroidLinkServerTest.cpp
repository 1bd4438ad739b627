// The phone link's TLS listener against a real phone stand-in (Python's ssl
// pinning the certificate, TLS 1.2 and 1.3) and openssl s_client: the
// hello, welcome and snapshot, ping and bye, decisions and answers reaching
// the hub, refusals, the line limit, a phone that stops reading, admission
// of parallel sockets, a busy port and stopping.

#include <Pemma/AndroidLink/AndroidLinkServer.hpp>

#include <OlvaneKit/AndroidLink/AndroidLinkHub.hpp>
#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <platform/process.hpp>

#include "AndroidPhone.hpp"

namespace pemma {
namespace {

using nlohmann::json;
using test::AndroidPhone;

/// Waits for `done` with a generous limit, looking every 10 ms.
template <class F>
bool eventually(F done, double seconds = 60) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is asked before the time, so one that already holds succeeds at once, whatever
  // the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Made once per process and handed out as a copy. Link serves this certificate and fingerprint()
// pins it, so both must come from the same identity; a fresh one per call would make each phone
// see a mismatch.
AndroidLinkIdentity testIdentity() {
  static const AndroidLinkIdentity identity = [] {
    // The map starts empty, so loadOrCreate finds nothing and has to create the identity. Both
    // lambdas share ownership of the map and keep it alive as long as the store.
    auto items = std::make_shared<std::map<std::string, std::string>>();
    AndroidLinkSecretStore store{
        [items](const std::string& a) -> std::expected<std::optional<std::string>, std::string> {
          auto it = items->find(a);
          return it == items->end() ? std::nullopt : std::optional(it->second);
        },
        [items](const std::string& a, const std::string& v) -> std::expected<void, std::string> {
          (*items)[a] = v;
          return {};
        }};
    return *AndroidLinkIdentity::loadOrCreate(store);
  }();
  return identity;
}

constexpr const char* TOKEN = "tok-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";

/// A running listener on 127.0.0.1 with a hub whose host records what reached it.
struct Link {
  // Guards decisions and answers, which the hub's callbacks may fill from a connection's thread
  // while the test reads them.
  std::mutex lock;
  std::vector<std::pair<std::string, bool>> decisions;
  std::vector<std::pair<std::string, AndroidLinkPicks>> answers;
  std::shared_ptr<AndroidLinkHub> hub;
  // Read through lambdas at the moment of asking, so a test may switch a feature after the
  // listener has started. Answers are off unless a test turns them on.
  std::atomic<bool> details{true}, answersOn{false}, usage{true};
  std::unique_ptr<AndroidLinkServer> server;
  // -1 until the listener reports, 0 when it could not start, and otherwise the port it listens
  // on.
  std::atomic<int> port{-1};
  std::string failure;

  explicit Link(AndroidLinkServer::Options options = {}) {
    hub = std::make_shared<AndroidLinkHub>(AndroidLinkHost{
        [this](const std::string& id, bool allow) {
          std::lock_guard g(lock);
          decisions.emplace_back(id, allow);
        },
        [this](const std::string& id, const AndroidLinkPicks& picks) {
          std::lock_guard g(lock);
          answers.emplace_back(id, picks);
        }});
    // The default port would clash with a running link or another test, so it becomes 0 and the
    // system picks a free one. A port that a test chose itself is kept.
    if (options.firstPort == AndroidLinkServer::FIRST_PORT) options.firstPort = 0;
    options.bindAddress = "127.0.0.1";
    server = std::make_unique<AndroidLinkServer>(
        hub, AndroidLinkFeatures{[this] { return details.load(); }, [this] { return answersOn.load(); },
                                 [this] { return usage.load(); }},
        "Test Desk", TOKEN, std::move(options));
    // Set before start() so that the first report is not missed. The message is stored before the
    // port, because a waiting test goes on as soon as the port is no longer -1.
    server->onState = [this](const AndroidLinkServer::State& s) {
      if (!s.ready) failure = s.message;
      port = s.ready ? s.port : 0;
    };
    auto tls = androidLinkTLSContext(testIdentity());
    EXPECT_TRUE(tls);
    server->start(*tls, {});
    // A failed start ends this wait too, since its port is 0. A test that cares has to check for a
    // port above 0.
    EXPECT_TRUE(eventually([&] { return port >= 0; }));
  }
  // caps is pasted in as raw JSON and must be a valid array, such as [].
  std::string hello(const std::string& caps = R"(["details","answers","usage"])") const {
    return R"({"type":"hello","v":1,"token":")" + std::string(TOKEN) + R"(","device":"Pixel","caps":)" + caps + "}";
  }
};

std::string fingerprint() { return testIdentity().fingerprint; }

std::uint64_t nowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

TEST(AndroidLinkServer, PairsAPhoneOverEitherTLSVersion) {
  for (const char* version : {"1.2", "1.3"}) {
    Link link;
    // Published before the phone connects, so the sessions and the approval reach it as the
    // snapshot after the welcome and not as later changes.
    link.hub->publish({AndroidSessionIn{"pill-1", "Claude Code", "working", "Editing", 0, 1, {"Editing"}, {}, {}, {}}},
                      AndroidApprovalIn{"REQ-1", "s1", "pill-1", "Bash", "ls"}, nowMs());
    AndroidPhone phone(link.port, fingerprint(), version);
    EXPECT_EQ(phone.connect(), std::string("connected TLSv") + version);
    phone.send(link.hello());
    const auto welcome = phone.line();
    ASSERT_TRUE(welcome);
    // dump() writes object keys in sorted order, so the whole line can be compared as text. The
    // phone asked for details, answers and usage and is granted the two that are switched on.
    EXPECT_EQ(welcome->dump(),
              R"({"caps":["details","usage"],"desktop":"Test Desk","os":"linux","type":"welcome","v":1})")
        << "answers is switched off";
    const auto sessions = phone.line();
    ASSERT_TRUE(sessions);
    EXPECT_EQ((*sessions)["type"], "sessions");
    EXPECT_EQ((*sessions)["sessions"][0]["steps"], json({"Editing"}));
    const auto approval = phone.line();
    ASSERT_TRUE(approval);
    EXPECT_EQ((*approval)["type"], "approval");

    phone.send(R"({"type":"ping"})");
    EXPECT_EQ(phone.line()->dump(), R"({"type":"pong"})");
    // The phone names the approval by the fingerprint it was sent. The hub turns that back into
    // the request id, which is why the host sees REQ-1 below.
    phone.send(R"({"type":"decision","decision":"deny","fingerprint":")" + (*approval)["fingerprint"].get<std::string>() +
               R"("})");
    EXPECT_EQ((*phone.line())["type"], "approvalResolved");
    // The phone's reply and the call to the host are separate events, so the test waits for the
    // second instead of relying on their order.
    EXPECT_TRUE(eventually([&] {
      std::lock_guard g(link.lock);
      return link.decisions.size() == 1;
    }));
    EXPECT_EQ(link.decisions[0], (std::pair<std::string, bool>{"REQ-1", false}));
    // An address becomes known once a phone from it has authenticated; the refusal test below
    // finds the list empty.
    EXPECT_EQ(link.server->admission().known(), std::vector<std::string>{"127.0.0.1"});
    phone.send(R"({"type":"bye"})");
    EXPECT_TRUE(phone.waitClosed());
    // The bye must clear both sides: the server's record of the connection and the hub's
    // subscription.
    EXPECT_TRUE(eventually([&] { return link.server->connectionCount() == 0 && link.hub->subscriberCount() == 0; }));
    EXPECT_EQ(link.server->admission().total(), 0);
  }
}

TEST(AndroidLinkServer, PhoneThatPinsAnotherCertificateSeesTheMismatch) {
  Link link;
  // The pin has the length of a real fingerprint but matches no digit pattern of the test
  // certificate, so the phone reports the one it was shown.
  AndroidPhone phone(link.port, std::string(64, '0'));
  EXPECT_EQ(phone.connect(), "pin-mismatch " + fingerprint());
}

TEST(AndroidLinkServer, TakesAnswersOnlyWhenGranted) {
  for (bool granted : {false, true}) {
    Link link;
    link.answersOn = granted;
    AndroidQuestionIn q{"Q-1", "s1", "pill-1", {{"Which?", {{"A", ""}, {"B", ""}}, false}}};
    link.hub->publishQuestion(q, nowMs());
    // Worked out here because a phone without the grant is sent no question line to read it from.
    const std::string fp = AndroidLinkHub::fingerprint("pill-1", "s1", "AskUserQuestion", "Which?", "Q-1");
    AndroidPhone phone(link.port, fingerprint());
    ASSERT_EQ(phone.connect().rfind("connected", 0), 0u);
    phone.send(link.hello());
    phone.line();  // welcome
    phone.line();  // sessions
    if (granted) {
      EXPECT_EQ((*phone.line())["type"], "question");
    }
    // picks holds one list for each question, and each list holds the chosen labels; here the
    // single question gets "B".
    phone.send(R"({"type":"answer","fingerprint":")" + fp + R"(","picks":[["B"]]})");
    // The ping marks the end of the answer's effects. Without the grant the next line is already
    // the pong, which shows that the answer was dropped in silence; with it, approvalResolved
    // comes first.
    phone.send(R"({"type":"ping"})");
    auto next = phone.line();
    if (granted) {
      EXPECT_EQ((*next)["type"], "approvalResolved");
      next = phone.line();
    }
    ASSERT_TRUE(next) << "the connection stays open";
    EXPECT_EQ((*next)["type"], "pong");
    std::lock_guard g(link.lock);
    EXPECT_EQ(link.answers.size(), granted ? 1u : 0u);
  }
}

TEST(AndroidLinkServer, RefusesBadHellosAndStrayLines) {
  struct Case {
    const char* what;
    std::string first;
    std::optional<std::string> errorLine;  // what the phone reads before the close
  };
  // A whole listener is started and stopped just for this text. It fits the later links as well,
  // since they share the same token.
  const std::string good = Link().hello();
  const Case cases[] = {
      {"wrong token", R"({"type":"hello","v":1,"token":"nope"})",
       R"({"code":"auth","message":"bad token or version","type":"error"})"},
      {"version 2", R"({"type":"hello","v":2,"token":")" + std::string(TOKEN) + R"("})",
       R"({"code":"auth","message":"bad token or version","type":"error"})"},
      {"version as text", R"({"type":"hello","v":"1","token":")" + std::string(TOKEN) + R"("})",
       R"({"code":"auth","message":"bad token or version","type":"error"})"},
      {"ping first", R"({"type":"ping"})", std::nullopt},
      {"not JSON", "hello there", std::nullopt},
      {"an array", "[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    Link link;
    AndroidPhone phone(link.port, fingerprint());
    ASSERT_EQ(phone.connect().rfind("connected", 0), 0u) << c.what;
    phone.send(c.first);
    // If the server went on reading after a bad first line, this hello would authenticate the
    // phone and its address would turn up in known() below.
    phone.send(good);  // never read after the first line
    const auto line = phone.line();
    if (c.errorLine) {
      ASSERT_TRUE(line) << c.what;
      EXPECT_EQ(line->dump(), *c.errorLine) << c.what;
    } else {
      // No line at all: the connection closes without telling the phone a reason.
      EXPECT_FALSE(line) << c.what;
    }
    EXPECT_TRUE(phone.waitClosed()) << c.what;
    EXPECT_TRUE(eventually([&] { return link.server->admission().total() == 0; })) << c.what;
    EXPECT_TRUE(link.server->admission().known().empty()) << c.what;
  }
}

TEST(AndroidLinkServer, HoldsTheLineLimitAcrossReads) {
  // Gives a ping of exactly the asked size. The frame around the padding takes 24 bytes, so 65536
  // needs 65512 x's. A size under 24 would wrap around, as the subtraction is unsigned.
  const auto paddedPing = [](std::size_t bytes) {
    const std::string head = R"({"type":"ping","pad":")", tail = R"("})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  Link link;
  AndroidPhone phone(link.port, fingerprint());
  ASSERT_EQ(phone.connect().rfind("connected", 0), 0u);
  phone.send(link.hello());
  phone.line();
  phone.line();
  // One line of exactly 65536 bytes, sent in pieces, with a CR before its LF.
  const std::string longest = paddedPing(65536);
  // The pieces are 1000, 40000 and 24536 bytes, so the server has to add up the length over
  // several reads.
  phone.sendRaw(longest.substr(0, 1000));
  phone.sendRaw(longest.substr(1000, 40000));
  // The CR does not count towards the limit, and the empty line after it gets no reply. The second
  // ping arrives in the same write, so exactly two pongs must follow.
  phone.sendRaw(longest.substr(41000) + "\r\n\n" + R"({"type":"ping"})" + "\n");
  EXPECT_EQ(phone.line()->dump(), R"({"type":"pong"})");
  EXPECT_EQ(phone.line()->dump(), R"({"type":"pong"})");
  // One byte over the limit, which is enough to end the connection.
  phone.send(paddedPing(65537));
  const auto error = phone.line();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->dump(), R"({"code":"protocol","message":"line too long","type":"error"})");
  EXPECT_TRUE(phone.waitClosed());
}

TEST(AndroidLinkServer, CutsOffAPhoneThatStopsReading) {
  Link link;
  AndroidPhone phone(link.port, fingerprint(), "", /*paused=*/true);
  ASSERT_EQ(phone.connect().rfind("connected", 0), 0u);
  phone.send(link.hello());
  // The subscription shows that the hello was taken; the paused phone cannot show it by reading
  // the welcome.
  ASSERT_TRUE(eventually([&] { return link.hub->subscriberCount() == 1; }));
  // Big changing sessions lines fill the socket buffers, then 64 wait.
  std::vector<AndroidSessionIn> sessions(16);
  // One round publishes 16 x 20 x 180 = 57600 bytes of steps, about 23 MB over 400 rounds. The
  // loop ends as soon as the hub drops the phone.
  for (int round = 0; round < 400 && link.hub->subscriberCount() == 1; ++round) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      sessions[i].pillId = "pill-" + std::to_string(i);
      // The round number makes each publish differ from the one before, even when the letter of
      // the steps comes round again after 26.
      sessions[i].statusText = "round " + std::to_string(round);
      sessions[i].steps.assign(20, std::string(180, static_cast<char>('a' + round % 26)));
    }
    link.hub->publish(sessions, std::nullopt, static_cast<std::uint64_t>(round));
  }
  EXPECT_EQ(link.hub->subscriberCount(), 0u) << "the hub was told the phone cannot keep up";
  EXPECT_TRUE(eventually([&] { return link.server->connectionCount() == 0; }));
  EXPECT_EQ(link.server->admission().total(), 0);
}

/// Plain TCP sockets from 127.0.0.1 that never start TLS.
int openSocket(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // A refused connection gives -1, and the stop test relies on that to show that the port is
  // closed.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
/// Whether the server closed the socket (read gives 0) within the limit.
bool closedByServer(int fd, double seconds) {
  // The fraction is cut off, and a zero timeout would mean waiting for ever, so pass at least 1
  // second.
  timeval tv{static_cast<time_t>(seconds), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  // 0 means that the other side closed in order. A timeout or a reset gives -1 and a received byte
  // gives 1, and both count as not closed.
  return ::recv(fd, &c, 1, 0) == 0;
}

TEST(AndroidLinkServer, AdmitsTwoWaitingSocketsPerAddress) {
  Link link;
  const int a = openSocket(link.port), b = openSocket(link.port);
  // Both places must be taken before the third socket comes, or that one might be let in instead.
  ASSERT_TRUE(eventually([&] { return link.server->admission().total() == 2; }));
  const int c = openSocket(link.port);
  EXPECT_TRUE(closedByServer(c, 60)) << "a third waiting one is closed at once";
  EXPECT_EQ(link.server->admission().total(), 2);
  // A phone that authenticated makes room again.
  ::close(a);
  // Closing the first socket leaves one waiting, so the phone can take the second place while it
  // has yet to say hello.
  ASSERT_TRUE(eventually([&] { return link.server->admission().total() == 1; }));
  AndroidPhone phone(link.port, fingerprint());
  ASSERT_EQ(phone.connect().rfind("connected", 0), 0u);
  phone.send(link.hello());
  ASSERT_TRUE(phone.line());
  // The one left is the second socket. The phone still holds a connection but no longer counts as
  // waiting, which is how the place comes free.
  EXPECT_TRUE(eventually([&] { return link.server->admission().unauthFrom("127.0.0.1") == 1; }));
  ::close(b);
  ::close(c);
}

TEST(AndroidLinkServer, ClosesAPhoneThatNeverSaysHello) {
  Link link;
  const int fd = openSocket(link.port);
  ASSERT_TRUE(eventually([&] { return link.server->admission().total() == 1; }));
  // The 60 s is the test's own patience and lies well above the server's limit, so a slow machine
  // does not fail it.
  EXPECT_TRUE(closedByServer(fd, 60)) << "within the 10 s to authenticate";
  EXPECT_TRUE(eventually([&] { return link.server->admission().total() == 0; }));
  ::close(fd);
}

TEST(AndroidLinkServer, EndsAQuietPhoneAfterTheIdleLimit) {
  AndroidLinkServer::Options options;
  // Shortened so that the test need not sit through the usual limit. The phone sends nothing after
  // its hello, and that silence is what ends it.
  options.idleSeconds = 0.5;
  Link link(options);
  AndroidPhone phone(link.port, fingerprint());
  ASSERT_EQ(phone.connect().rfind("connected", 0), 0u);
  phone.send(link.hello());
  ASSERT_TRUE(phone.line());
  EXPECT_TRUE(phone.waitClosed());
}

TEST(AndroidLinkServer, StopTellsPhonesAndFreesEveryPlace) {
  Link link;
  AndroidPhone first(link.port, fingerprint()), second(link.port, fingerprint());
  for (auto* phone : {&first, &second}) {
    ASSERT_EQ(phone->connect().rfind("connected", 0), 0u);
    phone->send(link.hello());
    ASSERT_TRUE(phone->line());
  }
  const int waiting = openSocket(link.port);
  // Two phones that said hello and one bare socket, so that stopping is tried on both kinds of
  // connection.
  ASSERT_TRUE(eventually([&] { return link.server->admission().total() == 3; }));
  link.server->stop();
  for (auto* phone : {&first, &second}) {
    // Lines of the snapshot may still be unread, so the phone reads to the end and the last line
    // is the one compared.
    std::optional<json> last;
    while (auto l = phone->line()) last = l;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->dump(), R"({"code":"closed","message":"the phone link was turned off","type":"error"})");
    EXPECT_TRUE(phone->closed());
  }
  EXPECT_TRUE(closedByServer(waiting, 60));
  EXPECT_TRUE(eventually([&] { return link.server->admission().total() == 0; }));
  // A connection's record goes once its own thread has ended, a moment after its place.
  EXPECT_TRUE(eventually([&] { return link.server->connectionCount() == 0; }));
  EXPECT_LT(openSocket(link.port), 0) << "nothing listens any more";
  ::close(waiting);
}

TEST(AndroidLinkServer, TakesAnotherPortWhenTheFirstIsBusy) {
  const int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // The port in the address is still 0 here, so the system assigns a free one, which getsockname
  // reads back below.
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t size = sizeof a;
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &size);
  AndroidLinkServer::Options options;
  // Link replaces just the default first port, so the busy one reaches the server as it is.
  options.firstPort = ntohs(a.sin_port);
  Link link(options);
  // 0 would mean that the listener gave up; the message then says why.
  EXPECT_GT(link.port, 0) << link.failure;
  EXPECT_NE(link.port, options.firstPort);
  ::close(busy);
}

TEST(AndroidLinkServer, AnswersOpenSSLsClient) {
  Link link;
  platform::process::Command c;
  // With -quiet the client also stays connected after its input ends, so it can still read the
  // replies. The bye in the input makes the server close, and that ends the program.
  c.argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(link.port), "-quiet"};
  c.stdin_data = link.hello("[]") + "\n" + R"({"type":"bye"})" + "\n";
  c.timeout = std::chrono::seconds(60);
  const auto out = platform::process::run(c);
  ASSERT_TRUE(out) << out.error().text();
  // The hello asked for no capabilities, and the welcome then has no caps field at all instead of
  // an empty list.
  EXPECT_NE(out->out.find(R"({"desktop":"Test Desk","os":"linux","type":"welcome","v":1})"), std::string::npos)
      << out->out << out->err;
  // Nothing was published to this hub, yet a new phone is still sent a sessions line, with an
  // empty list.
  EXPECT_NE(out->out.find(R"({"sessions":[],"type":"sessions"})"), std::string::npos) << out->out;
}

TEST(AndroidLinkServer, KnowsLocalPeers) {
  const auto v4 = [](const char* text) {
    sockaddr_storage s{};
    auto& in = reinterpret_cast<sockaddr_in&>(s);
    in.sin_family = AF_INET;
    inet_pton(AF_INET, text, &in.sin_addr);
    return s;
  };
  const auto v6 = [](const char* text) {
    sockaddr_storage s{};
    auto& in = reinterpret_cast<sockaddr_in6&>(s);
    in.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in.sin6_addr);
    return s;
  };
  // An IPv4 address mapped into IPv6 is judged and keyed as plain IPv4, so a phone has the same
  // key over either kind of socket. Other IPv6 keys are the 16 bytes as 32 hex digits. No value
  // means that the peer is not local.
  const std::pair<sockaddr_storage, std::optional<std::string>> cases[] = {
      {v4("192.168.1.20"), "192.168.1.20"},
      {v4("8.8.8.8"), std::nullopt},
      {v6("::ffff:10.0.0.7"), "10.0.0.7"},
      {v6("::ffff:8.8.8.8"), std::nullopt},
      {v6("fe80::1"), "fe800000000000000000000000000001"},
      {v6("2001:db8::1"), std::nullopt},
      {v6("fec0::1"), std::nullopt},
      {v6("::1"), "00000000000000000000000000000001"},
  };
  for (const auto& [peer, key] : cases) EXPECT_EQ(AndroidLinkServer::localAddress(peer), key);
}

TEST(AndroidLinkServer, RefusesACertificateItCannotLoad) {
  AndroidLinkIdentity broken = testIdentity();
  // The length is given because the first byte is zero; without it the string would end there and
  // be empty.
  broken.certificateDER = std::string("\x00\xff", 2);
  EXPECT_EQ(androidLinkTLSContext(broken).error(), "the certificate could not be loaded");
  AndroidLinkIdentity otherKey = testIdentity();
  // Flipping one bit keeps the key's length, so it is the mismatch with the certificate that is
  // put to the test. The change is made to a copy and leaves the shared identity as it was.
  otherKey.privateKey[5] ^= 1;
  EXPECT_FALSE(androidLinkTLSContext(otherKey)) << "a key that does not match the certificate";
  // The unchanged identity still loads, so the two refusals above come from the changes made to
  // it.
  EXPECT_TRUE(androidLinkTLSContext(testIdentity()));
}

}  // namespace
}  // namespace pemma
