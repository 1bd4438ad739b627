/*
 * Checks which agents are offered to the user, how sessions are labelled, and how installed tools
 * are found on PATH. The first two tests compare plain values; the last builds a temporary
 * directory of fake programs and points PATH at it while detection runs.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tarnwick_core/agent/agent_cli.hpp>

namespace cli = tarnwick_core::agent_cli;
namespace fs = std::filesystem;
using tarnwick_core::model::Agent;
using tarnwick_core::settings::CustomAgent;

TEST(AgentCli, OfferedBeforeAndAfterDetection) {
  EXPECT_EQ(cli::offered(std::nullopt), (std::vector<Agent>{Agent::ClaudeCode, Agent::Codex}));
  // The input order is reversed on purpose: the result follows a fixed order, not the order of
  // detection.
  EXPECT_EQ(cli::offered(std::vector<Agent>{Agent::Antigravity, Agent::Gemini}),
            (std::vector<Agent>{Agent::Gemini, Agent::Antigravity}));
  EXPECT_TRUE(cli::offered(std::vector<Agent>{}).empty());
}

TEST(AgentCli, CustomChoicesAndLabels) {
  std::vector<CustomAgent> agents = {{"a1", "Same", "x", std::nullopt, {}}, {"a2", "Same", "y", std::nullopt, {}}};
  auto before = cli::custom_choices(agents, std::nullopt);
  EXPECT_EQ(before, (std::vector<cli::CustomChoice>{{"a1", false}, {"a2", false}}));
  // A custom agent that was not found stays in the list with its flag false.
  auto after = cli::custom_choices(agents, std::vector<std::string>{"a2"});
  EXPECT_EQ(after, (std::vector<cli::CustomChoice>{{"a1", false}, {"a2", true}}));
  EXPECT_EQ(cli::session_label(Agent::Custom, "a2", agents), "Same");
  // An id that matches no agent gets the same general label as no id at all.
  EXPECT_EQ(cli::session_label(Agent::Custom, "gone", agents), "personalizado");
  EXPECT_EQ(cli::session_label(Agent::Custom, std::nullopt, agents), "personalizado");
  EXPECT_EQ(cli::session_label(Agent::Shell, std::nullopt, agents), "terminal");
}

TEST(AgentCli, DetectionOnPath) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
  // literal.
  char tmpl[] = "/tmp/tw-cli-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  for (const char* name : {"gemini", "agy", "env", "mytool"}) {
    std::ofstream(dir / name) << "#!/bin/sh\n";
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  // The file exists but lacks the execute permission, so it must not count as installed.
  std::ofstream(dir / "codex") << "not executable";
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "mytool", dir / "sub" / "linked");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", ("::" + dir.string() + "::" + (dir / "sub").string()).c_str(), 1);
  // The first word of each command is what counts: "env" is found although "other" does not exist,
  // a blank command finds nothing, and the leading tab before "linked" is skipped. "linked" is a
  // symbolic link in the second directory.
  std::vector<CustomAgent> agents = {{"c-env", "Env", "env FOO=1 other", std::nullopt, {}},
                                     {"c-blank", "Blank", "   ", std::nullopt, {}},
                                     {"c-link", "Link", "\tlinked --x", std::nullopt, {}},
                                     {"c-none", "None", "nosuchtool", std::nullopt, {}}};
  auto found = cli::detect(agents);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(found.kinds, (std::vector<Agent>{Agent::Gemini, Agent::Antigravity}));
  EXPECT_EQ(found.custom_ids, (std::vector<std::string>{"c-env", "c-link"}));
  // Here the search path is an argument, so the restored PATH plays no part; a tool given by its
  // full path is accepted too.
  EXPECT_EQ(cli::missing_tools(dir.string(), {"codex", "gemini", (dir / "agy").string()}),
            (std::vector<std::string>{"codex"}));
  fs::remove_all(dir);
}
