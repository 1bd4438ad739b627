// The phone link's Bonjour announcement through a real avahi-daemon, in a
// network namespace of its own (unshare -n, a veth pair) with a private
// system bus: avahi-browse finds "_olvane._tcp" with the listener's port
// and the TXT record, under another name when the first is taken. Without a
// daemon the link runs and the log says so once.

#include <Pemma/AndroidLink/AndroidLinkBonjour.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "AndroidLinkRig.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace pemma::test {
namespace {

using tw_test::result;

/// The resolved "_olvane._tcp" lines avahi-browse reports now.
std::vector<std::string> browse() {
  platform::process::Command c;
  // -r resolves each service to its host, address and port, -t ends the program once the known
  // services are listed, and -p prints fields parted by semicolons.
  c.argv = {"avahi-browse", "-rtp", "_olvane._tcp"};
  c.timeout = std::chrono::seconds(20);
  std::vector<std::string> lines;
  const auto out = platform::process::run(c);
  // A failed or timed-out run counts as nothing found, and the caller's loop simply asks again.
  if (!out) return lines;
  std::istringstream in(out->out);
  // Lines with "=" carry a resolved service, while "+" lines announce a name without its port. The
  // test network is IPv4, so other families are dropped.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("=;", 0) == 0 && line.find(";IPv4;") != std::string::npos) lines.push_back(line);
  return lines;
}

// In an ordinary run this test skips itself. The test below starts the same program again with
// TW_BUS_CHILD=avahi and a filter on this name, and reads the RESULT lines it prints.
TEST(AndroidLinkBonjourChild, Run) {
  if (tw_test::bus_child_role() != "avahi") GTEST_SKIP() << "runs only inside its network namespace";
  std::vector<std::string> log;
  std::mutex lock;
  auto hub = std::make_shared<AndroidLinkHub>(AndroidLinkHost{});
  AndroidLinkServer server(hub, {}, "Ana's desk", "tok-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
                           AndroidLinkServerOptions{.firstPort = 0});
  // Zero means that the listener has not reported a port yet. Port 0 in the options lets the
  // system choose, so the number is known from onState alone.
  std::atomic<int> port{0};
  server.onState = [&](const AndroidLinkServer::State& s) { port = s.port; };
  server.announce = androidLinkBonjour([&](const std::string& line) {
    std::lock_guard g(lock);
    log.push_back(line);
  });
  auto tls = androidLinkTLSContext(*AndroidLinkIdentity::loadOrCreate(MemoryStore().store()));
  server.start(*tls, {{"v", "1"}, {"fp", "0123456789abcdef"}});
  std::vector<std::string> found;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The port tells the link from the holder, which announces the same type on port 9. One browse
  // may take up to 20 s, so the loop can run somewhat past its 90 s.
  while (found.empty() && std::chrono::steady_clock::now() < until)
    for (const auto& line : browse())
      if (port && line.find(";" + std::to_string(port) + ";") != std::string::npos) found.push_back(line);
  result(found.empty() ? "not found" : "found");
  for (const auto& line : found) {
    // =;v0;IPv4;<name>;_olvane._tcp;local;<host>;<address>;<port>;<txt>
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, ';');) f.push_back(part);
    // Counted from 0, field 3 is the name and field 9 the TXT record; a line with fewer than ten
    // fields has no TXT to report.
    if (f.size() >= 10 && f[1] == "v0") result(f[3] + " | " + f[9]);
  }
  // The server is still running here and its announcement may log from another thread, so the log
  // is read under the lock.
  std::lock_guard g(lock);
  result(log.empty() ? "no log" : log.front());
}

TEST(AndroidLinkBonjour, AvahiFindsTheLinkUnderAFreeName) {
  tw_test::TempHome home;
  const auto dir = home.path();
  // The bus needs a policy that lets clients own names and send messages, or the daemon could not
  // take its own name there. The socket lies in the temporary home, apart from the machine's
  // system bus.
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>unix:path="
      << (dir / "system.sock").string()
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n";
  std::ofstream(dir / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=v0\nenable-dbus=yes\n"
                                       "[publish]\npublish-addresses=yes\n";
  // The namespace: a veth pair, a system bus, the daemon, a service that
  // holds the link's name already, then this test's child.
  const std::string script =
      "set -e\n"
      "ip link add v0 type veth peer name v1\n"
      "ip link set lo up; ip link set v0 multicast on up; ip link set v1 up\n"
      "ip addr add 10.77.0.1/24 dev v0\n"
      "dbus-daemon --config-file=\"$DIR/bus.conf\" --nofork > /dev/null 2>&1 < /dev/null & bus=$!\n"
      "i=0; until [ -S \"$DIR/system.sock\" ]; do i=$((i+1)); [ $i -lt 1200 ] || exit 3; sleep 0.1; done\n"
      "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=\"$DIR/system.sock\"\n"
      "avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f \"$DIR/avahi.conf\" "
      "  > \"$DIR/avahi.log\" 2>&1 < /dev/null & daemon=$!\n"
      "i=0; until avahi-browse -at > /dev/null 2>&1; do i=$((i+1)); [ $i -lt 1200 ] || exit 3; sleep 0.1; done\n"
      "avahi-publish -s \"Ana's desk\" _olvane._tcp 9 > /dev/null 2>&1 < /dev/null & holder=$!\n"
      // The name is held once the daemon shows it: the child must come after.
      "i=0; until avahi-browse -tp _olvane._tcp 2> /dev/null | grep -q desk; do\n"
      "  i=$((i+1)); [ $i -lt 1200 ] || exit 3; sleep 0.1; done\n"
      "status=0; TW_BUS_CHILD=avahi \"$SELF\" --gtest_filter=AndroidLinkBonjourChild.Run || status=$?\n"
      "kill $holder $daemon $bus 2> /dev/null || true\n"
      "exit $status\n";
  // Each wait loop in the script gives up with status 3 after 1200 tries of 0.1 s, about 120 s.
  // The 180 s below bounds the whole run, the child included.
  platform::process::Command c;
  c.argv = {"unshare", "-n", "sh", "-c", script};
  // The paths travel as environment variables, so the script need not escape them. The link is
  // resolved here because /proc/self inside the shell would name another program.
  c.env_set = {{"DIR", dir.string()}, {"SELF", fs::read_symlink("/proc/self/exe").string()}};
  c.timeout = std::chrono::seconds(180);
  const auto out = platform::process::run(c);
  ASSERT_TRUE(out) << out.error().text();
  // Making a network namespace needs a privilege that many machines withhold. That is a skip,
  // while other failures go on to the comparison below.
  if (out->err.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "no network namespace can be made here: " << out->err;
  std::vector<std::string> results;
  std::istringstream in(out->out);
  // "RESULT " is 7 characters long, and substr(7) leaves the text the child reported. The rest of
  // the output, such as gtest's own lines, is passed over.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("RESULT ", 0) == 0) results.push_back(line.substr(7));
  // avahi-browse escapes the name: ' is \039, a space \032 and # \035.
  EXPECT_EQ(results, (std::vector<std::string>{"found", "Ana\\039s\\032desk\\032\\0352 | \"v=1\" \"fp=0123456789abcdef\"",
                                              "no log"}))
      << out->out << out->err;
}

TEST(AndroidLinkBonjour, WithoutADaemonTheLinkRunsAndSaysSoOnce) {
  tw_test::TempHome home;
  // Has to be set before the announcement is made. No socket exists at that path, so connecting to
  // the bus fails.
  tw_test::ScopedEnv env({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}});
  LinkRig rig;
  std::vector<std::string> lines;
  std::mutex lock;
  auto announce = androidLinkBonjour([&](const std::string& line) {
    std::lock_guard g(lock);
    lines.push_back(line);
  });
  auto announcement = announce("Ana's desk", 47821, {{"v", "1"}});
  // The failure may be reported later and from another thread, so the test waits for the first
  // line and looks at the list under the lock.
  ASSERT_TRUE(rig.pump([&] {
    std::lock_guard g(lock);
    return !lines.empty();
  }));
  // Ended before the count, so that a second line logged on the way out would break the "once".
  announcement.reset();
  ASSERT_EQ(lines.size(), 1u);
  // Only the fixed beginning is compared, because the reason after it may differ between systems.
  EXPECT_EQ(lines[0].rfind("Bonjour announcement unavailable: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace pemma::test
