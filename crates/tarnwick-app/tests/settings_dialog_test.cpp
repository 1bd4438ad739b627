// The Settings dialog: the form filled from stored settings and converted
// back with the first problem that stops it, its widgets in headless frames,
// and the dialog in the Workspace against a real store (save, cancel, a
// failed write, the notch's hooks request).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::settings_dialog {
namespace {

namespace fs = std::filesystem;
using K = SettingsProblem::Kind;

// The conversion's problem, or none when the form converts.
std::optional<SettingsProblem> problem_of(const SettingsForm& form, const Opened& opened = {},
                                          std::optional<std::string> home = std::string("/nonexistent-home")) {
  auto result = convert(form, opened, home);
  if (auto* p = std::get_if<SettingsProblem>(&result)) return *p;
  return std::nullopt;
}

SettingsForm valid_form() { return form_of(st::Settings{}); }

TEST(SettingsForm, FontSizeField) {
  const std::vector<std::pair<std::string, std::optional<K>>> cases = {
      {"", std::nullopt},        {" 12 ", std::nullopt},         {"8", std::nullopt},
      {"32", std::nullopt},      {"+12", K::FontSizeNotNumber},  {"1.5", K::FontSizeNotNumber},
      {"1 2", K::FontSizeNotNumber}, {"-3", K::FontSizeNotNumber}, {"7", K::FontSizeRange},
      {"33", K::FontSizeRange},  {"70000", K::FontSizeRange},    {"99999999999999999999999", K::FontSizeRange},
  };
  for (const auto& [text, want] : cases) {
    SettingsForm f = valid_form();
    f.font_size = text;
    auto p = problem_of(f);
    EXPECT_EQ(p ? std::optional(p->kind) : std::nullopt, want) << "'" << text << "'";
  }
  SettingsForm f = valid_form();
  f.font_size = " 12 ";
  EXPECT_EQ(std::get<st::Settings>(convert(f, {}, std::nullopt)).terminal_font_size, 12);
  f.font_size = "";
  EXPECT_FALSE(std::get<st::Settings>(convert(f, {}, std::nullopt)).terminal_font_size);
}

TEST(SettingsForm, ContextWindowRows) {
  struct Case {
    std::vector<WindowRow> rows;
    std::optional<K> want;
    std::size_t row = 0;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{{"opus", "+200000"}}, std::nullopt},
      {{{"opus", "18446744073709551615"}}, std::nullopt},
      {{{"opus", "18446744073709551616"}}, K::WindowTokensNotNumber, 1},
      {{{"a", "1"}, {"  ", "5"}}, K::WindowModelMissing, 2},
      {{{"opus", "2 00"}}, K::WindowTokensNotNumber, 1},
      {{{"opus", "-5"}}, K::WindowTokensNotNumber, 1},
      {{{"opus", "+"}}, K::WindowTokensNotNumber, 1},
      {{{"opus", "+ 200000"}}, K::WindowTokensNotNumber, 1},
      {{{"opus", "+\t5"}}, K::WindowTokensNotNumber, 1},
      {{{"opus", " 5 "}}, std::nullopt},
      {{{"opus", ""}}, K::WindowTokensNotNumber, 1},
      {{{"opus", "0"}}, K::WindowTokensZero, 1},
      {{{"opus", "1"}, {" opus ", "2"}}, K::WindowModelRepeated, 0, "opus"},
  };
  for (const auto& c : cases) {
    auto r = parse_windows(c.rows);
    if (!c.want) {
      using Map = std::map<std::string, std::uint64_t>;
      ASSERT_TRUE(std::holds_alternative<Map>(r)) << c.rows[0].tokens;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<SettingsProblem>(r)) << c.rows.back().tokens;
    const auto& p = std::get<SettingsProblem>(r);
    EXPECT_EQ(p.kind, *c.want);
    EXPECT_EQ(p.row, c.row);
    EXPECT_EQ(p.name, c.name);
  }
  auto map = std::get<0>(parse_windows({{" opus ", " +200000 "}}));
  EXPECT_EQ(map, (std::map<std::string, std::uint64_t>{{"opus", 200000}}));
}

TEST(SettingsForm, AutoReadLimit) {
  using E = st::VoiceEngine;
  struct Case {
    std::string text;
    std::optional<bool> enabled, auto_read;
    std::optional<E> engine;
    std::optional<K> want;
  };
  const std::vector<Case> cases = {
      {"", true, true, E::Elevenlabs, K::AutoReadLimitMissing},
      {"", std::nullopt, true, E::Elevenlabs, std::nullopt},
      {"", true, true, E::Mac, std::nullopt},
      {"", true, true, std::nullopt, std::nullopt},
      {"0", std::nullopt, std::nullopt, std::nullopt, K::AutoReadLimitInvalid},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt, K::AutoReadLimitInvalid},
      {"4294967295", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {" 500 ", true, true, E::Elevenlabs, std::nullopt},
  };
  for (const auto& c : cases) {
    SettingsForm f;
    f.auto_read_limit = c.text;
    f.voice_enabled = c.enabled;
    f.voice_auto_read = c.auto_read;
    auto r = parse_auto_read_limit(f, c.engine);
    auto* p = std::get_if<SettingsProblem>(&r);
    EXPECT_EQ(p ? std::optional(p->kind) : std::nullopt, c.want) << c.text;
  }
}

class Machines : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_ / ".ssh");
    std::ofstream(home_ / ".ssh" / "id_ed25519") << "key";
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_ = fs::temp_directory_path() / ("settings-home-" + std::to_string(::getpid()));
};

TEST_F(Machines, RowChecks) {
  struct Case {
    HostRow row;
    std::optional<K> want;
  };
  const std::string abs_key = (home_ / ".ssh" / "id_ed25519").string();
  const std::vector<Case> cases = {
      {{"h", "box", "example.org", "me", "22", ""}, std::nullopt},
      {{"h", "  ", "example.org", "me", "22", ""}, K::MachineNameMissing},
      {{"h", "box", "example.org", "me", "0", ""}, K::MachinePort},
      {{"h", "box", "example.org", "me", "65536", ""}, K::MachinePort},
      {{"h", "box", "example.org", "me", "", ""}, K::MachinePort},
      {{"h", "box", "example.org", "me", "2a", ""}, K::MachinePort},
      {{"h", "box", "example.org", "me", "22", "~/.ssh/id_ed25519.pub"}, K::MachinePublicKey},
      {{"h", "box", "example.org", "me", "22", "/does/not/exist.pub"}, K::MachinePublicKey},
      {{"h", "box", "example.org", "me", "22", ".ssh/id_ed25519"}, K::MachineKeyPath},
      {{"h", "box", "example.org", "me", "22", "~/.ssh/missing"}, K::MachineKeyMissing},
      {{"h", "box", "example.org", "me", "22", "~/.ssh/id_ed25519"}, std::nullopt},
      {{"h", "box", "example.org", "me", "22", abs_key}, std::nullopt},
      {{"h", "box", "example.org", "me", "22", home_.string()}, K::MachineKeyMissing},
      {{"h", "box", "example.org", "-oProxyCommand=x", "22", ""}, K::MachineUser},
      {{"h", "box", "example.org", "m e", "22", ""}, K::MachineUser},
      {{"h", "box", "-oProxyCommand=x", "me", "22", ""}, K::MachineHost},
      {{"h", "box", "", "me", "22", ""}, K::MachineHost},
  };
  for (const auto& c : cases) {
    SettingsForm f = valid_form();
    f.hosts = {c.row};
    auto p = problem_of(f, {}, home_.string());
    EXPECT_EQ(p ? std::optional(p->kind) : std::nullopt, c.want) << c.row.user << " " << c.row.host << " " << c.row.key;
    if (p) {
      EXPECT_EQ(p->page(), SettingsPage::Cloud);
    }
  }
  // Without HOME a "~/" key cannot be found.
  SettingsForm f = valid_form();
  f.hosts = {{"h", "box", "example.org", "me", "22", "~/.ssh/id_ed25519"}};
  EXPECT_EQ(problem_of(f, {}, std::nullopt)->kind, K::MachineKeyMissing);
  // The key path is stored as typed.
  auto s = std::get<st::Settings>(convert(f, {}, home_.string()));
  EXPECT_EQ(s.cloud_hosts.at(0).identity_file, "~/.ssh/id_ed25519");
}

TEST_F(Machines, NamesFlyRowsAndSessions) {
  SettingsForm f = valid_form();
  f.hosts = {{"a", "Box", "a.org", "me", "22", ""}, {"b", "box", "b.org", "me", "22", ""}};
  EXPECT_FALSE(problem_of(f));  // names differ in case only
  f.hosts[1].name = " Box ";
  auto p = problem_of(f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, K::MachineRepeated);
  EXPECT_EQ(p->name, "Box");
  EXPECT_EQ(p->text(), "The machine «Box» is repeated.");

  // A Fly.io row takes only its new name; its address is the machine's.
  st::CloudHost fly{"f", "old", "fly.example", "root", 2222, std::nullopt, st::FlyMachine{"app", "m1", "v1", "ams"}};
  Opened opened{{fly}, {}, {}};
  f.hosts = {HostRow::from_host(fly)};
  f.hosts[0].name = "new";
  f.hosts[0].host = "";
  auto s = std::get<st::Settings>(convert(f, opened, std::nullopt));
  st::CloudHost want = fly;
  want.name = "new";
  EXPECT_EQ(s.cloud_hosts, std::vector<st::CloudHost>{want});

  // Sessions on a machine: removing it or changing its address is refused, renaming is not.
  st::CloudHost box{"a", "Box", "a.org", "me", 22, std::nullopt, std::nullopt};
  opened = Opened{{box}, {{"a", "deploy"}}, {}};
  f.hosts = {HostRow::from_host(box)};
  f.hosts[0].name = "Renamed";
  EXPECT_FALSE(problem_of(f, opened));
  f.hosts[0].port = "2222";
  EXPECT_EQ(problem_of(f, opened)->kind, K::SessionOnChangedMachine);
  f.hosts.clear();
  p = problem_of(f, opened);
  EXPECT_EQ(p->kind, K::SessionOnRemovedMachine);
  EXPECT_EQ(p->name, "deploy");
}

TEST_F(Machines, KeyFilesAreLookedUpOnlyWhenTheFormChanges) {
  const fs::path key = home_ / ".ssh" / "id_ed25519";
  SettingsDialog d;
  d.form = valid_form();
  d.form.hosts = {{"h", "box", "example.org", "me", "22", key.string()}};
  EXPECT_TRUE(std::holds_alternative<st::Settings>(converted(d)));
  fs::remove(key);
  EXPECT_TRUE(std::holds_alternative<st::Settings>(converted(d)));  // the form did not change
  d.form.hosts[0].name = "box2";
  ASSERT_TRUE(std::holds_alternative<SettingsProblem>(converted(d)));
  EXPECT_EQ(std::get<SettingsProblem>(converted(d)).kind, K::MachineKeyMissing);
}

TEST(SettingsForm, Reviewers) {
  using A = Agent;
  struct Case {
    std::vector<A> list;
    std::optional<bool> debate_auto;
    std::optional<K> want;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{A::ClaudeCode, A::Codex, A::Cursor, A::Grok}, std::nullopt, K::TooManyReviewers,
       "Choose 3 reviewers at most, not 4."},
      {{A::Gemini}, std::nullopt, K::NotReviewer, "Gemini did not pass the reviewer test. Remove it from the list."},
      {{A::Codex, A::Codex}, std::nullopt, K::ReviewerTwice, "Codex appears twice in the reviewer list."},
      {{}, std::nullopt, K::DebateNoReviewer, "The automatic debate needs at least one reviewer."},
      {{}, true, K::DebateNoReviewer, "The automatic debate needs at least one reviewer."},
      {{}, false, std::nullopt, ""},
      {{A::Grok}, std::nullopt, std::nullopt, ""},
  };
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  for (const auto& c : cases) {
    SettingsForm f = valid_form();
    f.debate_reviewers = c.list;
    f.debate_auto = c.debate_auto;
    auto p = problem_of(f);
    EXPECT_EQ(p ? std::optional(p->kind) : std::nullopt, c.want) << c.text;
    if (p) {
      EXPECT_EQ(p->text(), c.text);
      EXPECT_EQ(p->page(), SettingsPage::General);
    }
  }
}

TEST(SettingsForm, TheFirstProblemWinsAndProvidersAreChecked) {
  SettingsForm f = valid_form();
  f.font_size = "x";
  f.hosts = {{"h", "", "a", "b", "22", ""}};
  EXPECT_EQ(problem_of(f)->kind, K::MachineNameMissing);
  f.hosts.clear();
  f.providers.bedrock_region = std::string(80, 'r');
  auto p = problem_of(f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, K::Other);
  EXPECT_EQ(p->page(), SettingsPage::Providers);
  EXPECT_EQ(p->text(), p->name);
  f.providers = {};
  EXPECT_EQ(problem_of(f)->page(), SettingsPage::Terminal);
}

TEST(SettingsForm, OpeningLimitsValuesAndSavingUnchangedKeepsTheRecord) {
  st::Settings s;
  s.zoom_percent = 30;
  s.notch_settings.volume_percent = 180;
  s.notch_settings.close_after_s = 0;
  s.cloud_hosts = {{"h", "box", "a.org", "me", 22, std::nullopt, std::nullopt}};
  SettingsForm f = form_of(s);
  EXPECT_EQ(f.zoom, 50);
  EXPECT_EQ(f.notch_settings.volume_percent, 100);
  EXPECT_EQ(f.notch_settings.close_after_s, 1u);
  EXPECT_EQ(f.hosts.at(0).port, "22");
  EXPECT_EQ(f.hosts.at(0).key, "");
  s.zoom_percent = 250;
  EXPECT_EQ(form_of(s).zoom, 200);

  // Every value the dialog edits goes back to its key unchanged.
  st::Settings full;
  full.terminal_font_size = 14;
  full.zoom_percent = 120;
  full.context_windows = {{"opus", 1000000}, {"sonnet", 200000}};
  full.voice_auto_read_limit = 900;
  full.language = Lang::Es;
  full.ui_theme = st::UiTheme::Glass;
  full.default_agent = Agent::Codex;
  full.debate_auto = false;
  full.debate_reviewers = {Agent::Grok};
  full.telemetry = false;
  full.notch = false;
  full.notch_settings.display = "elsewhere";
  full.office_world = tarnwick_core::office::World::City;
  full.cloud_hosts = s.cloud_hosts;
  full.providers.vertex.project = "proj";
  auto back = std::get<st::Settings>(convert(form_of(full), Opened{full.cloud_hosts, {}, {}}, std::nullopt));
  EXPECT_EQ(back, full);
}

// ---- widgets in headless frames -------------------------------------------

class Widgets : public ::testing::Test {
 protected:
  void frame(const std::function<void()>& body) { imgui_.frame(0.016f, body); }
  // Moves the pointer over the window until the item `label` is hovered.
  std::optional<ImVec2> find(const char* label, const std::function<void()>& body) {
    frame(body);
    ImGuiWindow* w = ImGui::FindWindowByName("test");
    const ImGuiID id = w->GetID(label);
    for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 4)
      for (float x = w->Pos.x + 2; x < w->Pos.x + w->Size.x; x += 6) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame(body);
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    return std::nullopt;
  }
  // A click on the item; a disabled item is never hovered and takes none.
  void click(const char* label, const std::function<void()>& body) {
    if (!find(label, body)) return;
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }
  tw_test::HeadlessImGui imgui_;
};

TEST_F(Widgets, ZoomField) {
  std::uint16_t z = 55;
  auto body = [&] { zoom_field(z); };
  click("###zoom-out", body);
  EXPECT_EQ(z, 50);
  click("###zoom-out", body);  // disabled at 50
  EXPECT_EQ(z, 50);
  z = 195;
  click("###zoom-in", body);
  EXPECT_EQ(z, 200);
  click("###zoom-in", body);
  EXPECT_EQ(z, 200);
  z = 20;
  click("###zoom-out", body);
  EXPECT_EQ(z, 20);
  click("###zoom-in", body);
  EXPECT_EQ(z, 60);
  click("###zoom-reset", body);
  EXPECT_EQ(z, 100);
}

TEST_F(Widgets, OnOffStoresNullForOn) {
  std::optional<bool> value = true;  // a stored true selects neither button
  bool clicked = false;
  auto body = [&] { clicked |= segmented_clicked<std::optional<bool>>({{std::nullopt, "On"}, {false, "Off"}}, value); };
  click("###seg1", body);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(value, false);
  click("###seg0", body);
  EXPECT_EQ(value, std::nullopt);
  std::optional<bool> none;
  EXPECT_FALSE((segmented_clicked<std::optional<bool>>({}, none)));
}

TEST_F(Widgets, ReviewerBoxesHoldThreeAtMostAndShowStoredExtras) {
  std::vector<Agent> list = {Agent::ClaudeCode, Agent::Codex, Agent::Gemini};
  auto body = [&] { reviewer_boxes(list); };
  const std::string grok = "###reviewer-" + std::to_string(int(Agent::Grok));
  const std::string gemini = "###reviewer-" + std::to_string(int(Agent::Gemini));
  click(grok.c_str(), body);  // disabled: three are checked
  EXPECT_EQ(list.size(), 3u);
  click(gemini.c_str(), body);  // the stored extra box unchecks
  EXPECT_EQ(list, (std::vector<Agent>{Agent::ClaudeCode, Agent::Codex}));
  click(grok.c_str(), body);
  EXPECT_EQ(list, (std::vector<Agent>{Agent::ClaudeCode, Agent::Codex, Agent::Grok}));
}

TEST(HostRowShows, EqualsTheRowBuiltFromTheHost) {
  st::CloudHost h;
  h.id = "h1";
  h.name = "Box";
  h.ssh_host = "box.example.net";
  h.ssh_user = "dev";
  h.ssh_port = 2222;
  h.identity_file = "~/.ssh/id";
  const HostRow row = HostRow::from_host(h);
  std::vector<HostRow> rows(8, row);
  rows[1].id = "h2";
  rows[2].name += " ";
  rows[3].host = "box";
  rows[4].user = "root";
  rows[5].port = "22220";
  rows[6].port = "0222";
  rows[7].key.clear();
  for (const auto& r : rows) EXPECT_EQ(r.shows(h), HostRow::from_host(h) == r) << r.id << r.name << r.port << r.key;
  for (std::uint16_t port : {0, 9, 65535}) {
    h.ssh_port = port;
    h.identity_file.reset();
    EXPECT_TRUE(HostRow::from_host(h).shows(h));
    HostRow empty_key = HostRow::from_host(h);
    empty_key.key = " ";
    EXPECT_FALSE(empty_key.shows(h));
  }
}

TEST(LoginText, EachState) {
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  EXPECT_EQ(login_text(std::nullopt), "Checking…");
  EXPECT_EQ(login_text(std::variant<bool, std::string>(std::string("no route"))), "Error: no route");
  EXPECT_EQ(login_text(std::variant<bool, std::string>(true)), "Logged in");
  EXPECT_EQ(login_text(std::variant<bool, std::string>(false)), "Not logged in. Use «Sign in to Claude».");
}

}  // namespace
}  // namespace tarnwick::settings_dialog

// ---- the dialog in the Workspace ------------------------------------------

namespace tarnwick::app::frame_test {
namespace {

namespace sd = settings_dialog;

class SettingsInWorkspace : public WorkspaceFrame {
 protected:
  ImGuiWindow* modal() { return ImGui::FindWindowByName("###dialog-settings"); }
  // `hover_over`, then a click on the item.
  bool click_over(ImGuiWindow* w, ImGuiID id, float depth, float across, ImVec2 step) {
    if (!hover_over(w, id, depth, across, step)) return false;
    click();
    return true;
  }

  // Clicks the item `label` of the dialog's footer.
  bool click_in(ImGuiWindow* w, const char* label) {
    return w && click_over(w, w->GetID(label), 90, 260, ImVec2(8, 4));
  }
  sd::SettingsDialog& open_dialog() { return std::get<sd::SettingsDialog>(*ws_->dialog); }
  // The dialog's page pane, scrolled to its end.
  ImGuiWindow* pane_at_end() {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (w->ParentWindow == modal() && std::string_view(w->Name).find("settings-pane") != std::string_view::npos) {
        ImGui::SetScrollY(w, w->ScrollMax.y);
        frame();
        return w;
      }
    }
    return nullptr;
  }
  // Clicks the item `label` of the open page, scrolled to its end.
  bool click_in_pane(const char* label) {
    ImGuiWindow* w = pane_at_end();
    return w && click_over(w, pane_id(w, label), w->Size.y, 320, ImVec2(12, 6));
  }
  ImGuiID pane_id(ImGuiWindow* pane, const char* label) {
    pane->IDStack.push_back(pane->GetID(static_cast<int>(open_dialog().page)));
    const ImGuiID id = pane->GetID(label);
    pane->IDStack.pop_back();
    return id;
  }
  // A running notch (a stand-in that waits to be killed) that has reported
  // its hooks as installed, through a request signed as the notch signs it.
  pemma::PemmaNotch* start_notch() {
    const fs::path app = tmp_.path() / "pemma";
    std::ofstream(app) << "#!/bin/sh\nexec sleep 600\n";
    fs::permissions(app, fs::perms::owner_all);
    auto* notch = new pemma::PemmaNotch(app);
    ws_->notch.reset(notch);
    if (!until([&] { return notch->pemma().child().has_value(); })) return nullptr;
    const std::string name = "0001-hooks.json";
    std::ofstream(state_dir() / "pemma-inbox" / name)
        << tarnwick_core::notch_link::signed_bytes(*notch->key(), name, R"({"kind":"hooks_status","installed":true})");
    if (!until([&] { return notch->hooks_status().has_value(); })) return nullptr;
    return notch;
  }
};

TEST_F(SettingsInWorkspace, OpensOnlyOnAnEmptySlot) {
  ws_->dialog = RenameDialog{.id = A, .name = "kept"};
  ask_settings(*ws_);
  EXPECT_TRUE(std::holds_alternative<RenameDialog>(*ws_->dialog));
  ws_->dialog.reset();
  ask_settings(*ws_, sd::SettingsPage::Notch);
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(open_dialog().page, sd::SettingsPage::Notch);
  open_dialog().form.font_size = "14";
  ask_settings(*ws_);  // the open one stays as it is
  EXPECT_EQ(open_dialog().form.font_size, "14");
}

// A long failure (the keyring's own reason) wraps inside the page.
TEST_F(SettingsInWorkspace, ALongKeyFailureWrapsInsideThePage) {
  ask_settings(*ws_, sd::SettingsPage::Providers);
  frame();
  open_dialog().provider_section->error =
      "Could not save the API key in the Keychain: Object does not exist at path "
      "\u201c/org/freedesktop/secrets/collection/login\u201d " + std::string(200, 'x');
  frame();
  frame();
  ImGuiWindow* pane = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("settings-pane") != std::string_view::npos && w->Active) pane = w;
  ASSERT_TRUE(pane);
  EXPECT_LE(pane->ContentSize.x, pane->Size.x) << "no line runs past the page";
}

// A machine's sign-in check runs on the Workspace (the sidebar shows it too);
// the Cloud page shows it running and then its outcome.
TEST_F(SettingsInWorkspace, TheCloudPageShowsTheSignInChecksOfTheWorkspace) {
  for (const char* id : {"h1", "h2"}) {
    tarnwick_core::settings::CloudHost host;
    host.id = id;
    host.name = std::string("Machine ") + id;
    host.ssh_host = "build.example.net";
    host.ssh_user = "dev";
    ws_->store.state.settings.cloud_hosts.push_back(host);
  }
  std::atomic<bool> answer{false};
  auto job = platform::window::task::Task<HostCheckResult>::spawn("check", [&answer] {
    while (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return HostCheckResult(AuthStatus{true, "logged in"});
  });
  ASSERT_TRUE(job);
  ws_->host_checks.insert_or_assign("h1", HostCheck{std::move(*job), {}});
  ws_->host_checks.insert_or_assign("h2", HostCheck{HostCheckResult(std::unexpected("ssh: connection refused")), {}});
  ask_settings(*ws_, sd::SettingsPage::Cloud);
  frame();
  EXPECT_TRUE(open_dialog().login_checks["h1"].checking);
  EXPECT_EQ(open_dialog().login_checks["h2"], (sd::LoginCheck{false, std::string("ssh: connection refused")}));
  answer = true;
  ASSERT_TRUE(until([&] {
    frame();
    return !open_dialog().login_checks["h1"].checking;
  }));
  EXPECT_EQ(open_dialog().login_checks["h1"], (sd::LoginCheck{false, true}));
}

// The Cloud page with many machines draws the rows in view; the others keep
// their place, so the page is as tall whichever rows are in view, and a row
// whose shape changes out of view is drawn again and measured.
TEST_F(SettingsInWorkspace, MachineRowsOutOfViewKeepTheirPlace) {
  for (int i = 0; i < 20; ++i) {
    tarnwick_core::settings::CloudHost host;
    host.id = "h" + std::to_string(i);
    host.name = "Machine " + std::to_string(i);
    host.ssh_host = "machine.example.net";
    host.ssh_user = "dev";
    ws_->store.state.settings.cloud_hosts.push_back(host);
  }
  const auto pane = [] {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("settings-pane") != std::string_view::npos && w->WasActive) return w;
    return static_cast<ImGuiWindow*>(nullptr);
  };
  const auto content = [&] { return pane()->ContentSize.y; };
  // A fresh dialog drawn from the top: the height every later frame must keep.
  ask_settings(*ws_, sd::SettingsPage::Cloud);
  open_dialog().form.hosts[3].name = "Edited";  // no login row: another shape
  frame();
  frame();
  ASSERT_TRUE(pane());
  const float tall = content();
  EXPECT_GT(open_dialog().host_rows.drawn, 0u);
  EXPECT_LT(open_dialog().host_rows.drawn, 20u);
  for (float at : {0.5f, 1.0f, 0.0f}) {
    ImGui::SetScrollY(pane(), pane()->ScrollMax.y * at);
    frame();
    frame();
    EXPECT_EQ(content(), tall) << at;
    EXPECT_LT(open_dialog().host_rows.drawn, 20u) << at;
  }
  // A check's outcome on a row out of view: the first such row is drawn to
  // measure its new shape; the page grows by its status line only.
  const float plain = open_dialog().host_rows.height[1];
  ws_->host_checks.insert_or_assign("h19", HostCheck{HostCheckResult(std::unexpected("ssh: connection refused")), {}});
  frame();
  frame();
  const float checked = open_dialog().host_rows.height[2];
  EXPECT_GT(checked, plain);
  EXPECT_FLOAT_EQ(content(), tall + checked - plain);
  // Another font size measures again.
  const float font = open_dialog().host_rows.font_size;
  ImGui::GetIO().FontGlobalScale = 1.5f;
  frame();
  frame();
  EXPECT_NE(open_dialog().host_rows.font_size, font);
  EXPECT_GT(open_dialog().host_rows.height[1], plain);
  ImGui::GetIO().FontGlobalScale = 1.0f;
  frame();
  frame();
  EXPECT_EQ(open_dialog().host_rows.height[1], plain);
  EXPECT_FLOAT_EQ(content(), tall + checked - plain);
}

// The General page with many context windows draws the blocks and rows in
// view; the others keep their place, so the page is as tall as when every
// block is drawn, wherever it is scrolled. The heights follow the language,
// and a row added grows the page by one row.
TEST_F(SettingsInWorkspace, GeneralBlocksOutOfViewKeepTheirPlace) {
  for (int i = 0; i < 30; ++i) ws_->store.state.settings.context_windows["model-" + std::to_string(i)] = 200000 + i;
  const auto pane = [] {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("settings-pane") != std::string_view::npos && w->WasActive) return w;
    return static_cast<ImGuiWindow*>(nullptr);
  };
  const auto content = [&] { return pane()->ContentSize.y; };
  const auto drawn = [&] { return open_dialog().general_blocks.drawn; };
  constexpr std::size_t ALL = 30 + 8;  // the rows and the blocks
  const auto check_scrolled = [&](float tall) {
    for (float at : {0.5f, 1.0f, 0.0f}) {
      ImGui::SetScrollY(pane(), pane()->ScrollMax.y * at);
      frame();
      frame();
      EXPECT_EQ(content(), tall) << at;
      EXPECT_GT(drawn(), 0u) << at;
      EXPECT_LT(drawn(), ALL) << at;
    }
  };
  ask_settings(*ws_, sd::SettingsPage::General);
  frame();
  frame();
  ASSERT_TRUE(pane());
  const float tall = content();
  check_scrolled(tall);
  // Every block drawn again (no height known) gives the same height.
  const auto measured_anew = [&] {
    const auto& blocks = open_dialog().general_blocks;
    for (float h : blocks.height) EXPECT_GT(h, 0);
    EXPECT_GE(blocks.drawn, blocks.height.size());
  };
  open_dialog().general_blocks = {};
  open_dialog().drawn.forget();  // changed behind the dialog's back: drawn anew
  frame();
  measured_anew();
  EXPECT_EQ(content(), tall);
  // The other language measures every block again.
  platform::lang::set_spanish(true);
  frame();
  measured_anew();
  EXPECT_EQ(open_dialog().general_blocks.key[2], 1.0f);
  frame();
  const float spanish = content();
  check_scrolled(spanish);
  platform::lang::set_spanish(false);
  frame();
  measured_anew();
  frame();
  EXPECT_EQ(content(), tall);
  // A row added at the end while the first rows are out of view.
  ImGui::SetScrollY(pane(), pane()->ScrollMax.y);
  frame();
  const float row = open_dialog().general_blocks.row;
  ASSERT_GT(row, 0);
  open_dialog().form.windows.push_back({});
  open_dialog().drawn.forget();
  frame();
  frame();
  EXPECT_FLOAT_EQ(content(), tall + row);
}

// A frame that brings nothing puts the dialog back as last drawn: its page
// is not laid out. With the pointer resting on a button meanwhile, the click
// that follows lands; a field being typed in is drawn in every frame.
TEST_F(SettingsInWorkspace, AStillDialogIsPutBackAndTheClickAfterItLands) {
  ask_settings(*ws_, sd::SettingsPage::Terminal);
  frame();
  ImGuiWindow* pane = pane_at_end();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(hover_over(pane, pane_id(pane, "+###zoom-in"), pane->Size.y, 320, ImVec2(12, 6)));
  const auto laid_out = [&](int frames) {
    int count = 0;
    for (int i = 0; i < frames; ++i) {
      frame();
      count += pane->Active ? 1 : 0;
    }
    return count;
  };
  EXPECT_LE(laid_out(12), 4);
  const std::uint16_t zoom = open_dialog().form.zoom;
  click();
  EXPECT_EQ(open_dialog().form.zoom, zoom + 10);
  // Into the font size field, typed in: drawn while it has the keyboard.
  ASSERT_TRUE(hover_over(pane, pane_id(pane, "##font-size"), pane->Size.y, 320, ImVec2(12, 6)));
  click();
  ImGui::GetIO().AddInputCharacter('7');
  frame();
  EXPECT_EQ(laid_out(12), 12);
  EXPECT_TRUE(open_dialog().form.font_size.ends_with("7")) << open_dialog().form.font_size;
}

TEST_F(SettingsInWorkspace, SaveWritesTheStoreAndKeepsWhatTheDialogDoesNotOwn) {
  ws_->store.state.settings.plugins_trust = {{"tool", "abc"}};
  ws_->store.state.settings.kb_opencode_model = "m";
  ask_settings(*ws_);
  frame();
  // Approvals and the first-run progress changed while the dialog was open survive its save.
  ws_->store.state.settings.plugins_trust["other"] = "def";
  ws_->store.state.settings.onboarding.finished = true;
  open_dialog().form.font_size = "18";
  open_dialog().form.windows = {{"opus", "500000"}};
  open_dialog().form.telemetry = false;
  frame();
  ASSERT_TRUE(click_in(modal(), "###settings-save"));
  EXPECT_FALSE(ws_->dialog);
  const auto s = stored().settings;
  EXPECT_EQ(s.terminal_font_size, 18);
  EXPECT_EQ(s.context_windows, (std::map<std::string, std::uint64_t>{{"opus", 500000}}));
  EXPECT_EQ(s.telemetry, false);
  EXPECT_EQ(s.plugins_trust, (std::map<std::string, std::string>{{"other", "def"}, {"tool", "abc"}}));
  EXPECT_EQ(s.kb_opencode_model, "m");
  EXPECT_TRUE(s.onboarding.finished);
  EXPECT_EQ(s.app_mode, tarnwick_core::settings::AppMode::Development);
  EXPECT_EQ(ws_->store.state.settings, s);
}

TEST_F(SettingsInWorkspace, AProblemDisablesSave) {
  ask_settings(*ws_);
  open_dialog().form.font_size = "99";
  frame();
  const auto before = written();
  EXPECT_FALSE(click_in(modal(), "###settings-save"));
  ASSERT_TRUE(ws_->dialog);
  EXPECT_TRUE(click_in(modal(), "###settings-cancel"));  // the footer is there
  EXPECT_FALSE(ws_->dialog);
  EXPECT_EQ(written(), before);
}

// Saving hands the settings to the writer thread: the dialog closes with
// them in force, a failed write is reported in a later frame, and the next
// save writes them.
TEST_F(SettingsInWorkspace, AFailedSaveIsReportedAndTheSettingsWrittenWithTheNextSave) {
  ask_settings(*ws_);
  frame();
  open_dialog().form.font_size = "20";
  break_the_store();
  frame();
  ASSERT_TRUE(click_in(modal(), "###settings-save"));
  EXPECT_FALSE(ws_->dialog);
  EXPECT_EQ(ws_->store.state.settings.terminal_font_size, 20);
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
  fs::remove(state_dir());
  fs::create_directories(state_dir());
  ws_->select_session(B);
  frame();
  EXPECT_EQ(stored().settings.terminal_font_size, 20);
}

TEST_F(SettingsInWorkspace, CancelAndEscapePutBackTheLanguageAndTheTheme) {
  ws_->store.state.settings.language = tarnwick_core::lang::Lang::En;
  platform::lang::set_spanish(false);
  for (bool escape : {false, true}) {
    ask_settings(*ws_);
    frame();
    open_dialog().form.ui_theme = tarnwick_core::settings::UiTheme::Mono;
    open_dialog().form.language = tarnwick_core::lang::Lang::Es;
    platform::lang::set_spanish(true);  // as the selector does
    frame();
    EXPECT_EQ(ws_->wanted_theme(), theme::UiTheme::Mono);
    if (escape) {
      press_escape();
    } else {
      ASSERT_TRUE(click_in(modal(), "###settings-cancel"));
    }
    EXPECT_FALSE(ws_->dialog);
    EXPECT_FALSE(platform::lang::spanish());
    EXPECT_EQ(ws_->wanted_theme(), theme::UiTheme::Solar);
    EXPECT_FALSE(stored().settings.ui_theme);
  }
}

// The hook buttons wait for a notch that is on and has said how its hooks
// stand; then "Remove hooks" sends its request, and the form is as it was.
TEST_F(SettingsInWorkspace, TheNotchPagesHookButtonsWaitForAKnownStatus) {
  const fs::path request = state_dir() / "pemma-feed" / "hooks.json";
  ask_settings(*ws_, sd::SettingsPage::Notch);
  frame();
  EXPECT_FALSE(click_in_pane("###remove-hooks"));  // no status yet
  auto* notch = start_notch();
  ASSERT_TRUE(notch);
  open_dialog().form.notch = false;
  frame();
  EXPECT_FALSE(click_in_pane("###remove-hooks"));  // the notch is off
  EXPECT_FALSE(fs::exists(request));
  open_dialog().form.notch.reset();
  const sd::SettingsForm before = open_dialog().form;
  ASSERT_TRUE(click_in_pane("###remove-hooks"));
  std::ifstream in(request);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto json = tarnwick_core::notch_link::verified(*notch->key(), "hooks.json", text);
  ASSERT_TRUE(json) << "signed with the running notch's key: " << text;
  EXPECT_TRUE(json->ends_with(",\"action\":\"uninstall\"}")) << text;
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(open_dialog().form, before);
  EXPECT_FALSE(open_dialog().message);
}

TEST_F(SettingsInWorkspace, HooksRequestGoesToAPrivateFeedFolder) {
  // Without a running notch there is no key to sign it with, and nobody to read it.
  auto unsent = request_notch_hooks(*ws_, tarnwick_core::notch_link::HooksAction::Uninstall);
  ASSERT_TRUE(unsent);
  EXPECT_TRUE(unsent->ends_with(": the notch is not running")) << *unsent;
  auto* notch = start_notch();
  ASSERT_TRUE(notch);
  auto first = request_notch_hooks(*ws_, tarnwick_core::notch_link::HooksAction::Uninstall);
  ASSERT_FALSE(first) << *first;
  const fs::path feed = state_dir() / "pemma-feed";
  struct stat st {};
  ASSERT_EQ(::stat(feed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(feed / "hooks.json");
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text(tarnwick_core::notch_link::verified(*notch->key(), "hooks.json", file).value_or(""));
  EXPECT_TRUE(text.starts_with("{\"version\":1,\"id\":")) << file;
  EXPECT_TRUE(text.ends_with(",\"action\":\"uninstall\"}")) << file;
  // A feed folder that cannot be made is the dialog's message.
  break_the_store();
  auto failed = request_notch_hooks(*ws_, tarnwick_core::notch_link::HooksAction::Install);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("could not write ")) << *failed;
}

}  // namespace
}  // namespace tarnwick::app::frame_test

// ---- the installer's address ----------------------------------------------

namespace tarnwick::onboarding_view {
namespace {

namespace fs = std::filesystem;
namespace orun = tarnwick_core::onboarding_run;

std::string install_script() {
  auto c = command_for({orun::Run::Kind::Install, tarnwick_core::onboarding::Step::Install});
  std::string all;
  for (const auto& a : c.argv) all += a + "\n";
  return all;
}

TEST(InstallerAddress, ClaudeCodesOwnUnlessTheEnvironmentNamesAnother) {
  const char* saved = std::getenv("TARNWICK_CLAUDE_INSTALLER");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("TARNWICK_CLAUDE_INSTALLER");
  EXPECT_EQ(installer_url(), "https://claude.ai/install.sh");
  EXPECT_NE(install_script().find("'https://claude.ai/install.sh'"), std::string::npos);
  setenv("TARNWICK_CLAUDE_INSTALLER", "https://127.0.0.1:9/x.sh", 1);
  EXPECT_EQ(installer_url(), "https://127.0.0.1:9/x.sh");
  EXPECT_NE(install_script().find("'https://127.0.0.1:9/x.sh'"), std::string::npos);
  setenv("TARNWICK_CLAUDE_INSTALLER", "", 1);
  EXPECT_EQ(installer_url(), "https://claude.ai/install.sh");
  if (before) setenv("TARNWICK_CLAUDE_INSTALLER", before->c_str(), 1);
  else unsetenv("TARNWICK_CLAUDE_INSTALLER");
}

// An installer file that cannot be made runs nothing: the run says why and fails.
TEST(InstallerAddress, AFileThatCannotBeMadeRunsNothing) {
  auto dir = platform::paths::private_temp();
  ASSERT_TRUE(dir) << dir.error();
  const fs::path file = *dir / "claude-install.sh";
  fs::remove(file);
  fs::create_directory(file);  // a folder where the file goes: it cannot be opened for writing
  auto c = command_for({orun::Run::Kind::Install, tarnwick_core::onboarding::Step::Install});
  c.timeout = std::chrono::seconds(10);
  auto ran = platform::process::run(c);
  fs::remove(file);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->exit_code, 1);
  EXPECT_NE(ran->err.find("Could not prepare the download: cannot create " + file.string()), std::string::npos) << ran->err;
  for (const auto& word : c.argv) EXPECT_EQ(word.find("curl"), std::string::npos) << word;
}

// The install command the wizard shows downloads to the file the run uses.
TEST(InstallerAddress, TheShownCommandIsTheOneThatRuns) {
  tw_test::HeadlessImGui imgui;
  OnboardingDialog d;
  d.wizard.queue.clear();  // checked, and nothing done: the install step
  ASSERT_FALSE(d.wizard.checking());
  imgui.frame(0.016f, [&] { (void)show(d); });
  ASSERT_TRUE(d.installer_shown);
  ASSERT_FALSE(d.installer_shown->empty());
  const std::string runs = install_script();
  EXPECT_NE(runs.find("-o '" + d.installer_shown->string() + "'"), std::string::npos) << runs;
  EXPECT_NE(runs.find("&& bash '" + d.installer_shown->string() + "'"), std::string::npos) << runs;
}

}  // namespace
}  // namespace tarnwick::onboarding_view
