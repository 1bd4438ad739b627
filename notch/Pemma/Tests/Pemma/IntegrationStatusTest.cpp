// The fallback card's setup status: what counts as set up for every pill of
// the catalogue, the status line and dot, the open address and the action
// row, then the relays found in real agent files under a temporary home.

#include <Pemma/Cards/IntegrationStatus.hpp>
#include <Pemma/Cards/SetupChecks.hpp>

#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/HookServer/AgentPlugins.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <OlvaneKit/HookServer/HermesInstaller.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "temp_home.hpp"

namespace pemma {
namespace {

// The name comes from the catalogue, and an id it doesn't hold gets "Mystery", which lets the
// tests build pills such as integration_unknown. The defaults give an idle pill with no steps; the
// action row tests pass their own state and steps.
AgentTask pill(std::string id, BotState state = BotState::idle, std::vector<std::string> steps = {}) {
  AgentTask t;
  t.id = std::move(id);
  // The lookup has to read t.id, because the parameter was moved from on the line before.
  const PillDefinition* definition = PillCatalog::definition(t.id);
  t.name = definition ? std::string(definition->name) : "Mystery";
  t.color = "#2EC4A0";
  t.state = state;
  t.steps = std::move(steps);
  t.isIntegration = true;
  return t;
}

/// Facts where everything is set up: every relay, every key, the local
/// servers, WhatsApp and the portfolio.
IntegrationFacts everything() {
  // Facts not set here keep their defaults: no service error, no music or mail state and no
  // subscription. The tests copy this and change one fact, so a different result comes from that
  // fact alone.
  IntegrationFacts f;
  f.relayInstalled = [](std::string_view) { return true; };
  f.keyed = [](const std::string&) { return true; };
  f.serverURL = [](ChatProvider) { return std::string("http://127.0.0.1:11434"); };
  // The model name is built from the provider, so a label shows which provider was asked:
  // ai_google has to read "google-model" and ai_ollama "ollama-model".
  f.chatModel = [](ChatProvider p) { return std::string(info(p).rawValue) + "-model"; };
  f.appInstalled = [](const std::string&) { return true; };
  f.n8nUrl = "https://n8n.example.org/home";
  f.whatsappEnabled = true;
  f.portfolioHasAccount = true;
  return f;
}

// Joins the titles with "|" so that a single string comparison checks the number of buttons, their
// order and their text. Two actions give "Open Stripe|Refresh", and an empty row gives "".
std::string titles(const std::vector<CardAction>& actions) {
  std::string out;
  for (const CardAction& a : actions) out += (out.empty() ? "" : "|") + a.title;
  return out;
}

// Judges each catalogue pill up to three times: with everything set up, with nothing set up, and
// with only the one thing the table names. The second and third results together show that the
// named thing is both needed and enough.
TEST(IntegrationStatus, EveryCataloguePillIsJudgedByItsOwnSetup) {
  // What each pill needs; "-" for the pills set up whatever happens and
  // "never" for Spotify.
  const std::map<std::string, std::string> needs = {
      {"integration_claude", "relay:integration_claude"}, {"agent_cursor", "relay:integration_claude"},
      {"agent_antigravity", "relay:agent_antigravity"},   {"agent_codex", "relay:agent_codex"},
      {"agent_gemini", "relay:agent_gemini"},             {"agent_copilot", "relay:agent_copilot"},
      {"agent_muse", "relay:agent_muse"},                 {"agent_opencode", "relay:agent_opencode"},
      {"agent_amp", "relay:agent_amp"},                   {"agent_hermes", "relay:agent_hermes"},
      {"agent_claude-desktop", "-"},                      {"ai_anthropic", "key:anthropic-api-key"},
      {"ai_google", "key:google-api-key"},                {"ai_openai", "key:openai-api-key"},
      {"ai_ollama", "server"},                            {"ai_lmstudio", "server"},
      {"integration_resend", "key:resend-api-key"},       {"integration_n8n", "key:n8n-api-key"},
      {"integration_vercel", "key:vercel-token"},         {"integration_github", "key:github-token"},
      {"integration_notion", "key:notion-api-key"},       {"integration_calcom", "key:calcom-api-key"},
      {"integration_stripe", "key:stripe-api-key"},       {"integration_music", "-"},
      {"integration_spotify", "never"},                   {"integration_mail", "-"},
      {"integration_whatsapp", "whatsapp"},               {"integration_crypto", "-"},
      {"integration_raruridida", "-"},                    {"integration_portfolio", "portfolio"},
  };
  // Together with the lookup in the loop, this keeps the table and the catalogue in step. A pill
  // missing from the table fails the lookup, and a row for a pill the catalogue lacks makes the
  // sizes differ.
  ASSERT_EQ(needs.size(), PillCatalog::all().size());
  for (const PillDefinition& entry : PillCatalog::all()) {
    const std::string id(entry.id);
    ASSERT_TRUE(needs.contains(id)) << id;
    const std::string need = needs.at(id);
    // Agent pills get a "#2" suffix, so the pass also shows that setup is judged by the id before
    // it. With agent_codex#2 the relay is looked up as exactly agent_codex, or the strict
    // comparison below would answer no.
    const AgentTask task = pill(id + (id.starts_with("agent_") ? "#2" : ""));
    const bool constant = need == "-" || need == "never";
    EXPECT_EQ(isConfigured(task, everything()), need != "never") << id;
    // Nothing set up: only the pills that need nothing count.
    EXPECT_EQ(isConfigured(task, IntegrationFacts{}), need == "-") << id;
    // The two checks above settle these pills: "-" is true both times and "never" is false both
    // times, so there is no single need to try.
    if (constant) continue;
    // Only the one thing it needs makes it set up.
    IntegrationFacts only;
    // The prefix is cut off and the rest becomes the one accepted name: "relay:agent_codex" minus
    // six characters leaves "agent_codex", and "key:github-token" minus four leaves
    // "github-token". The lambda owns its copy of that name. For agent_cursor the accepted relay
    // is integration_claude, so Cursor counts as set up through Claude's relay.
    if (need.starts_with("relay:"))
      only.relayInstalled = [want = need.substr(6)](std::string_view base) { return base == want; };
    else if (need.starts_with("key:"))
      only.keyed = [want = need.substr(4)](const std::string& account) { return account == want; };
    else if (need == "server")
      only.serverURL = [](ChatProvider) { return std::string("http://localhost:1234"); };
    else if (need == "whatsapp") only.whatsappEnabled = true;
    else if (need == "portfolio") only.portfolioHasAccount = true;
    EXPECT_TRUE(isConfigured(task, only)) << id;
  }
  // An id outside the catalogue stays not set up even when every relay and key check answers yes.
  EXPECT_FALSE(isConfigured(pill("integration_unknown"), everything()));
}

TEST(IntegrationStatus, OpenAddressesAreTheServicesPages) {
  const IntegrationFacts f = everything();
  // The values are optional so that a found page and std::nullopt have a common type in the
  // conditional below. A pill not listed here is expected to have no address at all, so a new
  // service page needs a row.
  const std::map<std::string, std::optional<std::string>> pages = {
      {"integration_resend", "https://resend.com/emails"},
      {"integration_vercel", "https://vercel.com/dashboard"},
      {"integration_github", "https://github.com/"},
      {"integration_stripe", "https://dashboard.stripe.com/payments"},
      {"integration_notion", "https://www.notion.so/"},
      {"integration_calcom", "https://app.cal.com/bookings"},
      {"integration_n8n", "https://n8n.example.org/home"},
  };
  for (const PillDefinition& entry : PillCatalog::all()) {
    const std::string id(entry.id);
    const auto want = pages.contains(id) ? pages.at(id) : std::nullopt;
    EXPECT_EQ(integrationOpenURL(pill(id), f), want) << id;
  }
  // The stored n8n address opens only as a web page with a host.
  for (const char* stored : {"javascript:alert(1)", "file:///etc/passwd", "n8n.local", "https://", "http://a b/"}) {
    IntegrationFacts g = f;
    g.n8nUrl = stored;
    EXPECT_EQ(integrationOpenURL(pill("integration_n8n"), g), std::nullopt) << stored;
    // Without a usable address the row is empty: the pill is set up, so Settings… isn't offered in
    // place of the open button.
    EXPECT_EQ(titles(fallbackActions(pill("integration_n8n"), g)), "") << stored;
  }
}

TEST(IntegrationStatus, StatusLinesAndDots) {
  IntegrationFacts none;
  IntegrationFacts all = everything();
  IntegrationFacts subscribed = everything();
  // All keys are present here too, so the ai_anthropic case shows that a subscription comes before
  // a key: the line names Claude Code and not the model.
  subscribed.subscriptionTool = [](ChatProvider) { return std::optional<std::string>("Claude Code"); };
  IntegrationFacts stripeFailing = everything();
  stripeFailing.stripeError = "Invalid API key (401)";
  IntegrationFacts calcomFailing = none;
  // This one starts from no setup, unlike the Stripe facts above. The error still wins, so the
  // line reads "No connection" and not "Key not configured".
  calcomFailing.calcomError = "No connection";
  IntegrationFacts playing;
  // Playing without a track title must still give a full line, "Playing · Unknown"; the copy below
  // adds the title.
  playing.musicPlaying = true;
  IntegrationFacts playingTitled = playing;
  playingTitled.musicTrackTitle = "Blue in Green";
  IntegrationFacts deniedMusic;
  deniedMusic.musicAutomationDenied = true;
  IntegrationFacts mailOpen;
  mailOpen.mailRunning = true;
  IntegrationFacts mailRefused = mailOpen;
  // Mail is still marked as running, so this case shows the refusal taking precedence over
  // "Loading…".
  mailRefused.mailAutomationDenied = true;
  struct Case {
    std::string id;
    // Cases point at the facts above instead of copying them, so those locals have to stay alive
    // until the loop is done.
    const IntegrationFacts* facts;
    std::string label;
    std::string_view dot;
  };
  // Idle and not set up are told apart by the dot. Music that isn't playing stays green and closed
  // Mail is grey, while a missing key, relay or server is red. The agent_codex#3 case has a suffix
  // that must not affect the line.
  const Case cases[] = {
      {"integration_claude", &all, "Hooks installed", STATUS_GREEN},
      {"agent_codex#3", &none, "Hooks not installed", STATUS_RED},
      {"agent_claude-desktop", &none, "Ready · no setup needed", STATUS_GREEN},
      {"ai_anthropic", &subscribed, "Subscription · Claude Code", STATUS_GREEN},
      {"ai_anthropic", &all, "Key configured · anthropic-model", STATUS_GREEN},
      {"ai_google", &all, "Key configured · google-model", STATUS_GREEN},
      {"ai_ollama", &all, "Connected · ollama-model", STATUS_GREEN},
      {"ai_ollama", &none, "Not connected", STATUS_RED},
      {"ai_openai", &none, "Key not configured", STATUS_RED},
      {"integration_github", &all, "Connected · loading…", STATUS_GREEN},
      {"integration_stripe", &all, "Connected · loading…", STATUS_GREEN},
      {"integration_calcom", &all, "Connected · loading…", STATUS_GREEN},
      {"integration_resend", &all, "Key configured", STATUS_GREEN},
      {"integration_vercel", &all, "Key configured", STATUS_GREEN},
      {"integration_notion", &all, "Key configured", STATUS_GREEN},
      {"integration_n8n", &all, "Key configured", STATUS_GREEN},
      {"integration_stripe", &stripeFailing, "Invalid API key (401)", STATUS_RED},
      {"integration_calcom", &calcomFailing, "No connection", STATUS_RED},
      {"integration_github", &none, "Key not configured", STATUS_RED},
      {"integration_music", &none, "Not playing", STATUS_GREEN},
      {"integration_music", &playing, "Playing · Unknown", "#FA2D48"},
      {"integration_music", &playingTitled, "Playing · Blue in Green", "#FA2D48"},
      {"integration_music", &deniedMusic, "Automation not allowed", STATUS_RED},
      {"integration_mail", &none, "Mail is closed", STATUS_GREY},
      {"integration_mail", &mailOpen, "Loading…", STATUS_GREEN},
      {"integration_mail", &mailRefused, "The mail server refused the sign-in", STATUS_RED},
      {"integration_unknown", &all, "Key not configured", STATUS_RED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statusLabel(pill(c.id), *c.facts), c.label) << c.id;
    EXPECT_EQ(statusDot(pill(c.id), *c.facts), c.dot) << c.id;
  }
  // The pills the catalogue marks coming soon (other than Music and Mail)
  // say so whatever their setup.
  for (const PillDefinition& entry : PillCatalog::all()) {
    // Music and Mail are left out because their lines follow playback and mail state, which the
    // table above covers.
    if (!entry.comingSoon || entry.id == "integration_music" || entry.id == "integration_mail") continue;
    EXPECT_EQ(statusLabel(pill(std::string(entry.id)), all), "Coming soon") << entry.id;
    EXPECT_EQ(statusDot(pill(std::string(entry.id)), all), STATUS_GREY) << entry.id;
  }
}

TEST(IntegrationStatus, ActionRows) {
  IntegrationFacts none;
  IntegrationFacts all = everything();
  IntegrationFacts noApps = everything();
  // Only the apps are gone while the relays stay, so agent_codex has nothing to open and nothing
  // left to set up, and its row is empty.
  noApps.appInstalled = [](const std::string&) { return false; };
  IntegrationFacts stripeFailing = everything();
  // A failing service still counts as set up: the row keeps Refresh, where a missing key puts
  // Settings… in its place.
  stripeFailing.stripeError = "API error 500";
  IntegrationFacts player;
  player.musicDesktopEntry = "org.gnome.Lollypop.desktop";
  IntegrationFacts mailRefused;
  mailRefused.mailRunning = mailRefused.mailAutomationDenied = true;
  AgentTask hosted = pill("integration_claude");
  // A known host app changes the Claude button from "Open in tarnwick" to the host's own name,
  // "Open GNOME Terminal".
  hosted.hostApp = "org.gnome.Terminal";
  struct Case {
    // Held by value, since the tasks differ in host app, state and steps as well as in id.
    AgentTask task;
    const IntegrationFacts* facts;
    std::string titles;
  };
  // Some rows are easy to misread. Without setup, agent_gemini offers Settings… but agent_cursor
  // offers nothing. For n8n, a finished run with steps shows the first step as the button's title,
  // while a working one shows "Open n8n". Mail offers the same button whether it is closed or
  // refused.
  const Case cases[] = {
      {hosted, &all, "Open GNOME Terminal"},
      {pill("integration_claude"), &all, "Open in tarnwick"},
      {pill("integration_claude"), &none, "Open in tarnwick|Settings…"},
      {pill("agent_cursor"), &all, "Open Cursor"},
      {pill("agent_cursor"), &none, ""},
      {pill("agent_codex#2"), &noApps, ""},
      {pill("agent_codex#2"), &all, "Open Codex"},
      {pill("agent_gemini"), &none, "Settings…"},
      {pill("agent_gemini"), &all, ""},
      {pill("agent_claude-desktop"), &none, ""},
      {pill("ai_anthropic"), &all, "Chat with Anthropic"},
      {pill("ai_ollama"), &none, "Settings…"},
      {pill("integration_stripe"), &stripeFailing, "Open Stripe|Refresh"},
      {pill("integration_stripe"), &none, "Open Stripe|Settings…"},
      {pill("integration_calcom"), &all, "Open Cal.com|Refresh"},
      {pill("integration_github"), &all, "Open GitHub"},
      {pill("integration_n8n", BotState::finished, {"Nightly sync", "Done"}), &all, "Nightly sync"},
      {pill("integration_n8n", BotState::working, {"Nightly sync"}), &all, "Open n8n"},
      {pill("integration_music"), &none, ""},
      {pill("integration_music"), &player, "Open Music"},
      {pill("integration_mail"), &none, "Open Settings…"},
      {pill("integration_mail"), &mailRefused, "Open Settings…"},
      {pill("integration_unknown"), &all, "Settings…"},
  };
  for (const Case& c : cases) EXPECT_EQ(titles(fallbackActions(c.task, *c.facts)), c.titles) << c.task.id;

  // Colours, weights and what each button carries.
  const auto claude = fallbackActions(hosted, all);
  EXPECT_EQ(claude[0].kind, CardAction::Kind::activateHost);
  EXPECT_EQ(claude[0].argument, "org.gnome.Terminal");
  EXPECT_FLOAT_EQ(claude[0].opacity, 0.7f);
  const auto stripe = fallbackActions(pill("integration_stripe"), all);
  // Index 1 is Refresh, the second button of "Open Stripe|Refresh"; index 0 is the open button.
  EXPECT_EQ(stripe[1].color, "#0570DE");
  EXPECT_FLOAT_EQ(stripe[0].opacity, 0.85f);
  const auto codex = fallbackActions(pill("agent_codex"), all);
  // The argument is a desktop file id, the form that launchCommand takes in the last test.
  EXPECT_EQ(codex[0].argument, "codex.desktop");
  const auto chip = fallbackActions(pill("integration_n8n", BotState::finished, {"Sync"}), all);
  EXPECT_EQ(chip[0].kind, CardAction::Kind::workflowChip);
  EXPECT_EQ(chip[0].color, STATUS_GREEN);
  // The same step in the error state turns the chip red, so its colour follows the run's state and
  // not its text.
  EXPECT_EQ(fallbackActions(pill("integration_n8n", BotState::error, {"Sync"}), all)[0].color, STATUS_RED);
  // Settings… names the section of the pill's group.
  const std::map<std::string, std::string> sections = {
      {"integration_claude", "agents"}, {"agent_hermes", "agents"}, {"ai_google", "chat"},
      {"integration_github", "integrations"}, {"integration_unknown", "integrations"}, {"integration_mail", "integrations.mail"}};
  // No setup is used so that each of these pills offers the settings button. It is read from the
  // back because it comes last: integration_claude has "Open in tarnwick" before it. The emptiness
  // check guards back().
  for (const auto& [id, section] : sections) {
    const auto row = fallbackActions(pill(id), none);
    ASSERT_FALSE(row.empty()) << id;
    EXPECT_EQ(row.back().kind, CardAction::Kind::settings) << id;
    EXPECT_EQ(row.back().argument, section) << id;
  }
}

TEST(SetupChecks, RelaysAreReadFromTheAgentsOwnFiles) {
  tw_test::TempHome temp;
  const std::filesystem::path home = temp.path();
  // The installers and the checks all get this same path, so a relay found is the one these
  // installs wrote into the agents' files.
  const std::filesystem::path relay = home / ".local/share/Pemma/lk-hook";
  const std::vector<std::string> agents = {"integration_claude", "agent_cursor",   "agent_codex", "agent_gemini",
                                           "agent_antigravity",  "agent_copilot",  "agent_muse",  "agent_opencode",
                                           "agent_amp",          "agent_hermes"};
  // A fresh home must answer no for all the agents first; otherwise a later yes would prove
  // nothing about the install.
  for (const auto& id : agents) EXPECT_FALSE(relayInstalledFor(id, home, relay)) << id;
  // Install each agent's relay with its own installer, one by one.
  auto hooks = [&](HookFileLayout layout) {
    AgentHookInstaller installer{std::move(layout), home, relay, {}};
    // A failed ASSERT leaves only this lambda, not the test. The caller still records the agent
    // and runs the check, which then reports the missing relay as well.
    ASSERT_TRUE(installer.preview(true));
    ASSERT_TRUE(installer.write());
  };
  auto plugin = [&](PluginAgent agent) {
    PluginInstaller installer{agent, home, relay, {}, {}};
    ASSERT_TRUE(installer.preview(true));
    ASSERT_TRUE(installer.write());
  };
  std::set<std::string> installed;
  auto check = [&] {
    // Checks all the agents after each install, not just the new one, so an install that makes
    // another agent look set up fails at that step.
    for (const auto& id : agents) EXPECT_EQ(relayInstalledFor(id, home, relay), installed.contains(id)) << id;
  };
  {
    ClaudeHookInstaller claude{home / ".claude" / "settings.json", relay};
    ASSERT_TRUE(claude.preview());
    ASSERT_TRUE(claude.write());
    // One settings file sets up two pills, matching the first test's table, where agent_cursor
    // needs the relay of integration_claude.
    installed.insert({"integration_claude", "agent_cursor"});
    check();
  }
  // The comma operator runs these left to right, and the order matters: the agent has to be in the
  // set before check compares it with what is found on disk.
  hooks(codexHookFile()), installed.insert("agent_codex"), check();
  hooks(geminiHookFile()), installed.insert("agent_gemini"), check();
  hooks(antigravityHookFile()), installed.insert("agent_antigravity"), check();
  hooks(copilotHookFile()), installed.insert("agent_copilot"), check();
  hooks(museHookFile()), installed.insert("agent_muse"), check();
  plugin(PluginAgent::openCode), installed.insert("agent_opencode"), check();
  plugin(PluginAgent::amp), installed.insert("agent_amp"), check();
  {
    HermesInstaller hermes{.home = home, .relayPath = relay};
    hermes.cliLimit = std::chrono::milliseconds(2000);
    ASSERT_TRUE(hermes.previewPlugin(true));
    ASSERT_TRUE(hermes.writePlugin());
    installed.insert("agent_hermes");
    check();
  }
  // Claude Desktop has no relay even with all the others installed; the first test counts it as
  // set up without one.
  EXPECT_FALSE(relayInstalledFor("agent_claude-desktop", home, relay));
}

TEST(SetupChecks, DesktopIdsAndLaunches) {
  for (const char* good : {"cursor.desktop", "codex.desktop", "org.gnome.Lollypop.desktop", "a_b-c.desktop"})
    EXPECT_TRUE(validDesktopId(good)) << good;
  // In turn: no suffix, nothing before the suffix, a leading dash, a step up out of the folder, a
  // space, a semicolon, a slash, and empty.
  for (const char* bad : {"cursor", ".desktop", "-x.desktop", "../x.desktop", "a b.desktop", "a;b.desktop", "a/b.desktop", ""})
    EXPECT_FALSE(validDesktopId(bad)) << bad;
  tw_test::TempHome temp;
  const auto apps = temp.path() / "applications";
  std::filesystem::create_directories(apps);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before launchCommand looks for it.
  std::ofstream(apps / "codex.desktop") << "[Desktop Entry]\nType=Application\nName=Codex\nExec=codex\n";
  const char* before = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards the
  // pointer serves only to tell an unset variable from an empty one.
  const std::string saved = before ? before : "";
  setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
  // Both variables point at the temporary folder, so apps installed on the machine can't be found.
  // That keeps the cursor.desktop check below true on a machine that has Cursor.
  setenv("XDG_DATA_DIRS", temp.path().c_str(), 1);
  const auto codex = launchCommand("codex.desktop");
  ASSERT_TRUE(codex);
  // The launch gets the full path of the file found under applications, not the bare id.
  EXPECT_EQ(codex->argv, (std::vector<std::string>{"gio", "launch", (apps / "codex.desktop").string()}));
  EXPECT_TRUE(codex->new_session);
  // This id is well formed but has no file. The next one lacks the suffix and is refused although
  // codex.desktop exists.
  EXPECT_FALSE(launchCommand("cursor.desktop"));
  EXPECT_FALSE(launchCommand("codex"));
  if (before) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
}

}  // namespace
}  // namespace pemma
