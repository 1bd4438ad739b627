// The pinned Claude Code command line takes the option that plug-in launches
// pass: its own --help lists "--plugin-dir <path>", in the form launch_parts writes.

#include <gtest/gtest.h>

#include <filesystem>

#include <platform/process.hpp>
#include <tarnwick_core/plugin/plugin.hpp>

namespace {

namespace fs = std::filesystem;

TEST(PluginCli, ThePinnedClaudeCodeTakesPluginDir) {
  const fs::path cli = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/@anthropic-ai/claude-code/cli.js";
  ASSERT_TRUE(fs::exists(cli)) << cli << " is missing: run ./scripts/deps";
  platform::process::Command c;
  c.argv = {"node", cli.string(), "--help"};
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  ASSERT_TRUE(r);
  EXPECT_NE(r->out.find("--plugin-dir <path>"), std::string::npos) << r->out;
  tarnwick_core::plugin::Plugin p;
  p.name = "lint";
  p.folder = "/cache/abc";
  auto parts = tarnwick_core::plugin::launch_parts(tarnwick_core::model::Agent::ClaudeCode, {p});
  EXPECT_EQ(parts, (std::vector<std::string>{"--plugin-dir", "'/cache/abc'"}));
}

}  // namespace
