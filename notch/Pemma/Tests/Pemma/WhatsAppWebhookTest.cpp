// The WhatsApp webhook listener from outside: signed POSTs made by Python's
// hmac and http.client, and raw sockets for what a gateway (or another
// local program) might send: split reads, head and body limits, chunked
// bodies, a peer that stops early, silence past the deadline, slots held by
// peers that never finish their head, no handler, a port already taken, and
// a restart on another port.

#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <gtest/gtest.h>

#include <platform/process.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "WhatsAppFakes.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;

// Both ends use this key: pythonPost signs with it and the fixture's handler checks against it, so
// a post signed with other text comes back as 401.
const std::string SECRET = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using pemma_test::freePort;

// Gives a connected loopback socket that the caller must close, or -1 when the connection fails.
// The tests also use -1 as proof that a port is no longer listened on.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the bytes. An error ends it silently, since the
// listener may rightly close while a refused request is still being written; the test then judges
// the answer. MSG_NOSIGNAL keeps such a write from killing the test with SIGPIPE.
void sendText(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += std::size_t(n);
  }
}

// Everything until the listener closes (30 s at most); none when it did not.
std::optional<std::string> readToEnd(int fd, std::chrono::milliseconds limit = 30s) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  char chunk[4096];
  while (std::chrono::steady_clock::now() < until) {
    // Polling in slices of 100 ms lets the loop look at its deadline even when the peer stays
    // silent.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A reset counts as a close too. An empty string therefore means "closed without an answer",
    // while none means "still open at the limit"; the tests rely on telling the two apart.
    if (n <= 0) return out;
    out.append(chunk, std::size_t(n));
  }
  return std::nullopt;
}

// Without a line end, find gives npos and the whole text is returned, so a marker such as "<no
// answer>" shows up unchanged in a failed comparison.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

struct WhatsAppListenerTest : ::testing::Test {
  // Guards reports, seen and logs, which the listener's callbacks fill while the test body waits
  // or reads.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> reports;
  std::vector<WAHTTPRequest> seen;
  std::vector<std::string> logs;
  std::uint16_t port = freePort();
  // Declared last so that it is destroyed first: its callbacks use the lock and the vectors above.
  std::unique_ptr<WhatsAppWebhook> webhook;

  void make(std::chrono::milliseconds deadline = WhatsAppWebhook::DEADLINE, bool handler = true) {
    webhook = std::make_unique<WhatsAppWebhook>(
        [this](std::string_view line) {
          std::lock_guard hold(lock);
          logs.emplace_back(line);
        },
        deadline);
    // Set before start is called, so the first report cannot be missed.
    webhook->setListeningHandler([this](bool ready) {
      std::lock_guard hold(lock);
      reports.push_back(ready);
      changed.notify_all();
    });
    if (handler)
      webhook->setRequestHandler([this](const WAHTTPRequest& r) {
        std::lock_guard hold(lock);
        // Recorded before it is judged, so requests answered with 401 or 404 count in seen as
        // well.
        seen.push_back(r);
        // Judged as GOWA whatever the path or headers say, so a signature under OpenWA's header
        // name does not pass even with the right key.
        return WAWebhook::status(r, WAGatewayKind::gowa, SECRET);
      });
  }
  // n counts all reports since the fixture was built, not new ones, so a report that came before
  // the call is enough. False means 30 s passed without reaching n.
  bool waitReports(std::size_t n) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, 30s, [&] { return reports.size() >= n; });
  }
  void SetUp() override {
    make();
    ASSERT_TRUE(webhook->start(port));
    // A true result from start does not yet mean the port is open; the report tells that, and the
    // tests connect only after it.
    ASSERT_TRUE(waitReports(1));
    ASSERT_TRUE(reports[0]);
  }
  // Sends the pieces over one connection and reads until the listener closes it. The sending side
  // stays open, so a refusal comes from the bytes themselves and not from the peer having ended.
  std::string ask(const std::vector<std::string>& pieces) {
    const int fd = connectTo(port);
    EXPECT_GE(fd, 0);
    for (const auto& p : pieces) {
      sendText(fd, p);
      std::this_thread::sleep_for(20ms);  // lets each piece arrive as a read of its own
    }
    auto answer = readToEnd(fd);
    ::close(fd);
    return answer.value_or("<no answer>");
  }
};

// Signs and posts `body` with Python, as a gateway does; gives the status.
std::string pythonPost(std::uint16_t port, const std::string& path, const std::string& body, const std::string& header,
                       const std::string& secret, bool chunked = false) {
  tw_test::TempHome dir;
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // opens it.
  std::ofstream(dir.path() / "body") << body;
  std::ofstream(dir.path() / "post.py") << R"PY(
import hashlib, hmac, http.client, sys
port, path, header, secret, body_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
body = open(body_file, "rb").read()
sig = "sha256=" + hmac.new(secret.encode(), body, hashlib.sha256).hexdigest()
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
if len(sys.argv) > 6:
    # In chunks of 7 bytes, as a gateway streaming its post sends it.
    c.request("POST", path, body=iter([body[i:i + 7] for i in range(0, len(body), 7)]),
              headers={header: sig, "Content-Type": "application/json"}, encode_chunked=True)
else:
    c.request("POST", path, body=body, headers={header: sig, "Content-Type": "application/json"})
r = c.getresponse()
print(r.status, r.reason, r.getheader("Content-Length"), len(r.read()))
)PY";
  platform::process::Command post;
  post.argv = {"python3", (dir.path() / "post.py").string(), std::to_string(port), path, header, secret,
               (dir.path() / "body").string()};
  // The script sees six entries in sys.argv without this one: its own name and five arguments. A
  // seventh makes len(sys.argv) > 6 true; its text is not looked at.
  if (chunked) post.argv.push_back("chunked");
  // Longer than the script's own 30 s connection timeout, so Python normally gives up first.
  post.timeout = 60s;
  auto done = platform::process::run(post);
  if (!done) return "<python failed>";
  std::string out = done->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(WhatsAppListenerTest, SignedPostsFromAGateway) {
  const std::string body = R"({"event":"message","device_id":"1555@s.whatsapp.net","payload":{"id":"M1","chat_id":"1666@s.whatsapp.net","body":"hi"}})";
  // The expected text is the status, the reason, the Content-Length header and the number of body
  // bytes read: "200 OK 0 0" is an accepted post with an empty answer.
  EXPECT_EQ(pythonPost(port, "/whatsapp", body, "X-Hub-Signature-256", SECRET), "200 OK 0 0");
  EXPECT_EQ(pythonPost(port, "/whatsapp/gowa", body, "X-Hub-Signature-256", SECRET), "200 OK 0 0");
  EXPECT_EQ(pythonPost(port, "/whatsapp", body, "X-Hub-Signature-256", "another secret 123"), "401 Unauthorized 0 0");
  EXPECT_EQ(pythonPost(port, "/whatsapp", body, "X-OpenWA-Signature", SECRET), "401 Unauthorized 0 0");
  // The signature is right here; the path alone brings the 404.
  EXPECT_EQ(pythonPost(port, "/hooks", body, "X-Hub-Signature-256", SECRET), "404 Not Found 0 0");
  std::lock_guard hold(lock);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].body, body);
  // Header names are looked up in lower case although Python sent "Content-Type".
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_TRUE(seen[0].headers.contains("x-hub-signature-256"));
}

TEST_F(WhatsAppListenerTest, ChunkedPostsArriveWhole) {
  const std::string body = R"({"event":"message","payload":{"id":"M2","chat_id":"1666@s.whatsapp.net","body":"¿Qué tal? 東京"}})";
  // The body is 101 bytes, so it travels as 14 chunks of seven bytes and one of three. The
  // signature covers the body without the chunk framing, so 200 is possible only once the chunks
  // are joined.
  EXPECT_EQ(pythonPost(port, "/whatsapp", body, "X-Hub-Signature-256", SECRET, true), "200 OK 0 0");
  {
    // Released at the end of this block: the handler takes the same lock for the raw requests
    // below, and holding it here would leave the 401 case without an answer.
    std::lock_guard hold(lock);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].headers.at("transfer-encoding"), "chunked");
  }
  const std::string head = "POST /whatsapp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string status;
  };
  // A 401 means the request was read whole and reached the handler, which found no signature; 400
  // and 501 are refusals of the framing. Chunk sizes are hexadecimal: F4241 is 1000001, one past
  // the limit of 1000000, and 10 promises 16 bytes of which three arrive.
  const Case cases[] = {
      {"chunks split across reads", {head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}", "\r\n0\r\n\r\n"},
       "HTTP/1.1 401 Unauthorized"},
      {"a length beside chunks", {head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
       "HTTP/1.1 400 Bad Request"},
      {"another coding", {head + "Transfer-Encoding: gzip\r\n\r\n"}, "HTTP/1.1 501 Not Implemented"},
      {"a size that is no number", {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"}, "HTTP/1.1 400 Bad Request"},
      {"chunks past the body limit", {head + "Transfer-Encoding: chunked\r\n\r\nF4241\r\n"}, "HTTP/1.1 400 Bad Request"},
      {"a size past 64 bits", {head + "Transfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFFF\r\n"},
       "HTTP/1.1 400 Bad Request"},
      {"a peer that stops inside a chunk", {head + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc"}, "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    for (const auto& p : c.pieces) {
      sendText(fd, p);
      std::this_thread::sleep_for(20ms);
    }
    ::shutdown(fd, SHUT_WR);
    // Only the sending side has been shut, so the answer can still be read. That end is also what
    // tells the listener that the unfinished chunk will never be completed.
    const auto answer = readToEnd(fd);
    ::close(fd);
    EXPECT_EQ(statusLine(answer.value_or("<no answer>")), c.status) << c.what;
  }
}

TEST_F(WhatsAppListenerTest, RawRequests) {
  const std::string head = "POST /whatsapp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string status;
  };
  // The 1000001 case sends no body at all: the declared length is enough to be refused. In the
  // first case the 401 shows that a body arriving in a later read was waited for.
  const Case cases[] = {
      {"head and body apart", {head + "Content-Length: 2\r\n\r\n", "{}"}, "HTTP/1.1 401 Unauthorized"},
      {"GET", {"GET /whatsapp HTTP/1.1\r\n\r\n"}, "HTTP/1.1 404 Not Found"},
      {"16385 head bytes", {head + "X-Pad: " + std::string(16385, 'a')}, "HTTP/1.1 400 Bad Request"},
      {"1000001 body bytes", {head + "Content-Length: 1000001\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
      {"letters for a length", {head + "Content-Length: ten\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
      {"one word", {"POST\r\n\r\n"}, "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusLine(ask(c.pieces)), c.status) << c.what;

  // 16384 bytes without a blank line wait for more; the rest completes it.
  const std::string padded = head + "X-Pad: " + std::string(16384 - head.size() - 9, 'a') + "\r\n";
  // The 9 is "X-Pad: " (7) plus the line end (2). With a head of 42 bytes the padding is 16333,
  // and 42 + 7 + 16333 + 2 = 16384.
  ASSERT_EQ(padded.size(), 16384u);
  EXPECT_EQ(statusLine(ask({padded, "\r\n"})), "HTTP/1.1 401 Unauthorized");

  // A second request on the same connection is never read.
  const std::size_t before = seen.size();
  // Both requests go out in one write. The whole answer is compared, not just its first line, so a
  // second response behind the first would fail here.
  EXPECT_EQ(ask({"GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"}),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  std::lock_guard hold(lock);
  EXPECT_EQ(seen.size(), before + 1);
}

TEST_F(WhatsAppListenerTest, APeerThatStopsEarlyGetsABadRequest) {
  const int fd = connectTo(port);
  // Fifty bytes are promised and five arrive. Ending the sending side early earns an answer,
  // whereas mere silence is closed without one.
  sendText(fd, "POST /whatsapp HTTP/1.1\r\nContent-Length: 50\r\n\r\nshort");
  ::shutdown(fd, SHUT_WR);
  const auto answer = readToEnd(fd);
  ::close(fd);
  ASSERT_TRUE(answer);
  EXPECT_EQ(statusLine(*answer), "HTTP/1.1 400 Bad Request");
}

TEST_F(WhatsAppListenerTest, HeldSlotsCannotKeepTheGatewayOut) {
  // Any local program may open connections and send one request line and
  // nothing more; the gateway's signed post is still answered.
  std::vector<int> held;
  // Four more than there are slots, so room has to be made even before the gateway connects. No
  // blank line is sent, so none of these heads is ever complete.
  for (std::size_t i = 0; i < WhatsAppWebhook::MAX_CONNECTIONS + 4; ++i) {
    held.push_back(connectTo(port));
    ASSERT_GE(held.back(), 0);
    sendText(held.back(), "POST /whatsapp HTTP/1.1\r\n");
  }
  const std::string body = R"({"event":"message","payload":{"id":"M3","chat_id":"1666@s.whatsapp.net","body":"hi"}})";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(pythonPost(port, "/whatsapp", body, "X-Hub-Signature-256", SECRET), "200 OK 0 0");
  // Staying below the deadline shows that the post did not get its slot by the held connections
  // timing out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, WhatsAppWebhook::DEADLINE) << "answered without waiting out the others";
  // The held ones are closed unanswered: the oldest to make room, the rest
  // at the head's deadline.
  for (int fd : held) {
    const auto answer = readToEnd(fd);
    ::close(fd);
    EXPECT_EQ(answer.value_or("<still open>"), "");
  }
  // Heads sent whole but bodies held back fill the slots: a new connection
  // waits for a free slot instead of being closed unread.
  std::vector<int> slow;
  for (std::size_t i = 0; i < WhatsAppWebhook::MAX_CONNECTIONS; ++i) {
    slow.push_back(connectTo(port));
    sendText(slow.back(), "POST /whatsapp HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
  }
  // Gives the listener time to read every head. A connection whose head is still unfinished could
  // be closed to make room, as above, and the new one would then not have to wait.
  std::this_thread::sleep_for(200ms);
  const int waiting = connectTo(port);
  ASSERT_GE(waiting, 0);
  sendText(waiting, "GET /whatsapp HTTP/1.1\r\n\r\n");
  sendText(slow[0], "0123456789");  // one finishes, its slot frees
  // The ten bytes complete the body, so the unsigned request is judged and answered; the waiting
  // connection gets its turn after that.
  EXPECT_EQ(statusLine(readToEnd(slow[0]).value_or("")), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(statusLine(readToEnd(waiting).value_or("")), "HTTP/1.1 404 Not Found");
  ::close(waiting);
  for (int fd : slow) ::close(fd);
}

TEST_F(WhatsAppListenerTest, StopAndStartAgain) {
  // Port 0 is refused, but the call still ends the listener that was running: its port reads 0 and
  // the old one no longer accepts.
  EXPECT_FALSE(webhook->start(0));
  EXPECT_EQ(webhook->port(), 0);
  EXPECT_LT(connectTo(port), 0);
  const std::uint16_t other = freePort();
  ASSERT_TRUE(webhook->start(port));
  // Started again without a stop in between: the listener moves, and the earlier port is closed.
  ASSERT_TRUE(webhook->start(other));
  EXPECT_EQ(webhook->port(), other);
  EXPECT_LT(connectTo(port), 0);
  // The report from SetUp is one of these three.
  ASSERT_TRUE(waitReports(3));
  // ask connects to this member, so it has to follow the move.
  port = other;
  EXPECT_EQ(statusLine(ask({"GET / HTTP/1.1\r\n\r\n"})), "HTTP/1.1 404 Not Found");
  webhook->stop();
  EXPECT_LT(connectTo(other), 0);
}

TEST(WhatsAppListenerAloneTest, NoHandlerBusyPortAndTheDeadline) {
  // Declared before the listeners, and so destroyed after them, because the callbacks hold
  // references to these four.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> reports;
  std::vector<std::string> logs;
  const auto make = [&](std::chrono::milliseconds deadline) {
    auto w = std::make_unique<WhatsAppWebhook>(
        [&](std::string_view line) {
          std::lock_guard hold(lock);
          logs.emplace_back(line);
        },
        deadline);
    w->setListeningHandler([&](bool ready) {
      std::lock_guard hold(lock);
      reports.push_back(ready);
      changed.notify_all();
    });
    return w;
  };
  const auto wait = [&](std::size_t n) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, 30s, [&] { return reports.size() >= n; });
  };

  const std::uint16_t port = freePort();
  auto first = make(1s);
  ASSERT_TRUE(first->start(port));
  ASSERT_TRUE(wait(1));
  const int fd = connectTo(port);
  // The blank line ends the head and no length is given, so the request is complete. With no
  // request handler set, it is answered with 503.
  sendText(fd, "POST /whatsapp HTTP/1.1\r\n\r\n");
  const auto answer = readToEnd(fd);
  ::close(fd);
  ASSERT_TRUE(answer);
  EXPECT_EQ(statusLine(*answer), "HTTP/1.1 503 Error");

  // Silence past the deadline: closed unanswered.
  const int silent = connectTo(port);
  sendText(silent, "POST /whatsapp HTTP/1.1\r\n");
  const auto nothing = readToEnd(silent);
  ::close(silent);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, "");

  // The same port again: the failure is logged and reported.
  auto second = make(1s);
  // start returns true even though first still holds the port; the failure arrives only through
  // the log and the false report.
  ASSERT_TRUE(second->start(port));
  ASSERT_TRUE(wait(2));
  // Declared after both listeners, so the lock is free again before they are destroyed and a late
  // callback can still take it.
  std::lock_guard hold(lock);
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  // Exactly one line: neither the 503 nor the connection closed at its deadline was logged.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "[WhatsApp] webhook listener failed: Address already in use");
}

}  // namespace
}  // namespace pemma
