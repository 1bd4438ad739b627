/*
 * Checks how a cloud host record becomes an ssh argument vector, or an error carrying a kind, a
 * field and a text. The cases start from one valid host and change a field or the control folder,
 * so a failure points at that change. The control socket name is derived from the host record and
 * joined to the folder, which ties the naming tests to the path length limit.
 */
#include <gtest/gtest.h>

#include <tarnwick_core/host/remote.hpp>

namespace remote = tarnwick_core::remote;
using remote::RemoteErrorKind;
using tarnwick_core::settings::CloudHost;

namespace {

CloudHost host() {
  CloudHost h;
  h.id = "h1";
  h.name = "box";
  h.ssh_host = "203.0.113.7";
  h.ssh_user = "root";
  h.ssh_port = 22;
  return h;
}

const std::string DIR30 = "/home/me/.local/share/tw/ssh/c";  // 30 bytes

}  // namespace

TEST(RemoteArgs, SeventeenArguments) {
  // A 30-byte folder gives a socket path of 30 + 1 + 16 = 47 bytes, well under the limit of 86.
  ASSERT_EQ(DIR30.size(), 30u);
  auto args = remote::ssh_args(host(), DIR30).value();
  const std::string sock = DIR30 + "/" + remote::control_socket_name(host());
  // Seven "-o" pairs make 14 entries, the port pair 16 and the target 17. Comparing the whole
  // vector pins the order too.
  std::vector<std::string> want = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "-o",
                                   "StrictHostKeyChecking=accept-new", "-o", "ControlMaster=auto", "-o",
                                   "ControlPersist=10m", "-o", "ControlPath=" + sock, "-o",
                                   "UserKnownHostsFile=" + DIR30 + "/known_hosts", "-p", "22", "root@203.0.113.7"};
  EXPECT_EQ(args, want);
  auto h = host();
  h.identity_file = "/k/id";
  auto with_key = remote::ssh_args(h, DIR30).value();
  // A key adds four entries, 17 + 4 = 21, placed before the target: ssh takes what follows the
  // target as the remote command.
  ASSERT_EQ(with_key.size(), 21u);
  EXPECT_EQ(std::vector<std::string>(with_key.end() - 5, with_key.end()),
            (std::vector<std::string>{"-i", "/k/id", "-o", "IdentitiesOnly=yes", "root@203.0.113.7"}));
}

TEST(RemoteArgs, RefusedWords) {
  struct Case {
    std::string host, user, field;
  };
  // A leading dash would be read by ssh as an option. The last host holds a no-break space as two
  // UTF-8 bytes, so the check must see more than ASCII blanks.
  for (const auto& c : {Case{"-oProxyCommand=x", "root", "ssh_host"}, Case{"a b", "root", "ssh_host"},
                        Case{"a\nb", "root", "ssh_host"}, Case{"h", "", "ssh_user"}, Case{"h", "u\x7f", "ssh_user"},
                        Case{"h\xc2\xa0x", "u", "ssh_host"}}) {
    auto h = host();
    h.ssh_host = c.host;
    h.ssh_user = c.user;
    auto r = remote::ssh_args(h, "/tmp/x");
    ASSERT_FALSE(r.has_value()) << c.host;
    EXPECT_EQ(r.error().kind, RemoteErrorKind::BadField);
    EXPECT_EQ(r.error().field, c.field);
  }
  auto h = host();
  h.ssh_host = "-x";
  EXPECT_EQ(remote::ssh_args(h, "/tmp/x").error().text(), "invalid ssh_host for ssh: \"-x\"");
  // The bad host is reported before the folder.
  EXPECT_EQ(remote::ssh_args(h, "/tmp/a b").error().kind, RemoteErrorKind::BadField);
  auto spaced = remote::ssh_args(host(), "/tmp/a b");
  EXPECT_EQ(spaced.error().text(), "the ssh control folder has whitespace: \"/tmp/a b\"");
}

TEST(RemoteArgs, ControlPathLength) {
  // The socket path is the folder, "/" and 16 digits: 69 bytes of folder give 86.
  std::string dir69 = "/" + std::string(68, 'd');
  EXPECT_TRUE(remote::ssh_args(host(), dir69).has_value());
  auto r = remote::ssh_args(host(), dir69 + "e");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RemoteErrorKind::ControlPathTooLong);
  EXPECT_TRUE(r.error().text().starts_with("the ssh control socket path is 87 bytes (max 86): /ddd"));
  // An empty folder adds no "/", which keeps both paths relative instead of pointing at the root.
  auto empty = remote::ssh_args(host(), "").value();
  EXPECT_EQ(empty[11], "ControlPath=" + remote::control_socket_name(host()));
  EXPECT_EQ(empty[13], "UserKnownHostsFile=known_hosts");
}

TEST(RemoteArgs, SocketNamePerTarget) {
  auto a = host(), b = host();
  EXPECT_EQ(remote::control_socket_name(a), remote::control_socket_name(b));
  EXPECT_EQ(remote::control_socket_name(a).size(), 16u);
  b.ssh_port = 2222;
  EXPECT_NE(remote::control_socket_name(a), remote::control_socket_name(b));
  b = host();
  // An identity file that is set but empty still differs from one that is unset.
  b.identity_file = "";
  EXPECT_NE(remote::control_socket_name(a), remote::control_socket_name(b));
  b = host();
  b.ssh_user = "roo";
  b.ssh_host = "t203.0.113.7";
  EXPECT_NE(remote::control_socket_name(a), remote::control_socket_name(b));
}

TEST(RemoteArgs, QuotingAndTty) {
  // An apostrophe closes the quotes, adds an escaped one and reopens them; an empty word stays as
  // '' so it is not lost.
  EXPECT_EQ(remote::quote_command({"echo", "it's", "a b", ""}), "'echo' 'it'\\''s' 'a b' ''");
  auto tty = remote::tty_args(host(), DIR30, {"tmux"}).value();
  EXPECT_EQ(tty[tty.size() - 3], "-t");
  EXPECT_EQ(tty[tty.size() - 2], "root@203.0.113.7");
  EXPECT_EQ(tty.back(), "'tmux'");
}
