// Running a script on a host: the ssh words that carry it, read back by a
// real shell, and how a finished ssh is judged.

#include <gtest/gtest.h>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/checkpoint/transfer.hpp>

namespace {

using namespace tarnwick_core;
using transfer::TransferErrorKind;

settings::CloudHost host() {
  settings::CloudHost h;
  h.id = "h1";
  h.name = "box";
  h.ssh_host = "example.invalid";
  h.ssh_user = "ana";
  return h;
}

// The remote command (the last ssh word) run by a local shell, as the
// remote login shell would: every argument must arrive unchanged.
TEST(ScriptArgs, ArgumentsReachTheScriptUnchanged) {
  const std::vector<std::string> args = {"plain", "it's", "$(touch pwned)", "a b\nc", "`id`;rm -rf x", "\"q\"", "", "-x"};
  auto words = transfer::script_args(host(), "/tmp/ctl", "printf '[%s]' \"$@\"", args);
  ASSERT_TRUE(words) << words.error().text();
  ASSERT_GE(words->size(), 2u);
  EXPECT_EQ((*words)[words->size() - 2], "ana@example.invalid");
  platform::process::Command c;
  c.argv = {"sh", "-c", words->back()};
  c.cwd = "/tmp";
  auto out = platform::process::run(c);
  ASSERT_TRUE(out && out->ok());
  std::string want;
  for (const auto& a : args) want += "[" + a + "]";
  EXPECT_EQ(out->out, want);
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
}

TEST(ScriptArgs, ABadHostRecordIsRefused) {
  auto h = host();
  h.ssh_host = "-oProxyCommand=x";
  auto words = transfer::script_args(h, "/tmp/ctl", "true", {});
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().kind, TransferErrorKind::Args);
}

TEST(CheckSsh, ExitCodesAndSignals) {
  platform::lang::set_spanish(false);
  struct Case {
    int code, signal;
    std::string err;
    std::optional<TransferErrorKind> kind;
    std::optional<std::int32_t> exit;
  };
  const Case cases[] = {
      {0, 0, "", std::nullopt, std::nullopt},
      {255, 0, "ssh: connect to host x port 22: Connection refused\n", TransferErrorKind::Unreachable, std::nullopt},
      {3, 0, "tarnwick: the destination is not empty: /w\n", TransferErrorKind::RemoteFailed, 3},
      {127, 0, "sh: claude: not found", TransferErrorKind::RemoteFailed, 127},
      {-1, 9, "", TransferErrorKind::RemoteFailed, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::process::Output o;
    o.exit_code = c.code;
    o.signal = c.signal;
    o.err = c.err;
    auto r = transfer::check_ssh("box", o);
    ASSERT_EQ(r.has_value(), !c.kind) << c.code;
    if (!c.kind) continue;
    EXPECT_EQ(r.error().kind, *c.kind);
    if (*c.kind == TransferErrorKind::Unreachable) {
      EXPECT_EQ(r.error().text(), "cannot reach box: ssh: connect to host x port 22: Connection refused");
    } else {
      EXPECT_EQ(r.error().code, c.exit);
    }
  }
  platform::process::Output three;
  three.exit_code = 3;
  three.err = "tarnwick: the destination is not empty: /w\n";
  EXPECT_EQ(transfer::check_ssh("box", three).error().text(),
            "the remote command failed (exit status: 3): tarnwick: the destination is not empty: /w");
}

}  // namespace
