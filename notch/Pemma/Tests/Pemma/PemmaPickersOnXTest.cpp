// The integrations pane's Vercel and n8n pickers in the real `pemma`, through
// its window's own input, with the saved keys in a real Secret Service
// (gnome-keyring in a private session bus) and a local server answering as
// Vercel's `/v9/projects` and an n8n instance's `/api/v1/workflows` do: the
// group found by the search, "Load list" asks with the saved key, the names
// show ticked (no choice: every name), and unticking the first stores the
// others as the choice. Screenshots: build/screenshots/pemma-picker-*.png.

#include <gtest/gtest.h>

#include <cstdio>

#include <platform/desktop/keychain.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>

#include "LocalJsonServer.hpp"
#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;

using tw_test::result;

struct PickerCase {
  const char* name;
  const char* words;  // typed into the search field
  const char* path;   // asked of the server
  const char* body;   // its answer
  std::vector<std::pair<std::string, std::string>> keys;  // saved before the start ("" : the server's origin)
  const char* header;                                     // the saved key as the request carries it
  const char* filterKey;                                  // where the choice is stored
  const char* kept;                                       // the choice once the first name is unticked
};

const PickerCase CASES[] = {
    {"vercel", "vercel token projects", "/v9/projects?limit=100",
     R"({"projects":[{"id":"prj_2","name":"web","framework":"nextjs"},{"id":"prj_1","name":"api","framework":null}],)"
     R"("pagination":{"count":2,"next":null,"prev":null}})",
     {{"vercel-token", "vc_picker_token"}}, "Authorization: Bearer vc_picker_token", "vercelProjectFilter", R"(["web"])"},
    {"n8n", "n8n workflows", "/api/v1/workflows?limit=100",
     R"({"data":[{"id":"2","name":"Nightly report","active":true},{"id":"1","name":"Deploy alerts","active":false}],)"
     R"("nextCursor":null})",
     {{"n8n-url", ""}, {"n8n-api-key", "n8n_picker_key"}}, "X-N8N-API-KEY: n8n_picker_key", "n8nWorkflowFilter",
     R"(["Nightly report"])"},
};

// The ticked boxes' check marks below window row `fromY`, top first (their rows).
std::vector<int> ticks(SettingsPemma& pemma, int fromY) {
  std::vector<int> rows;
  for (int y = fromY; rows.size() < 10;) {
    const auto mark = pemma.firstPixel(0x4296FA, y);
    if (!mark) break;
    rows.push_back(mark->second);
    y = mark->second + 12;
  }
  return rows;
}

void runCase(const PickerCase& c) {
  LocalJsonServer server({{c.path, {200, c.body}}});
  if (server.port() == 0) return result(std::string(c.name) + ": no server");
  namespace keychain = platform::desktop::keychain;
  for (const auto& [account, value] : c.keys)
    if (!keychain::set(account, "Pemma: " + account, value.empty() ? server.origin() : value, keychain::PEMMA_SERVICE))
      return result(std::string(c.name) + ": the key was not saved");
  SettingsPemma pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.extraEnv.emplace_back("PEMMA_VERCEL_URL", server.origin());
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  const std::string shots = std::string("pemma-picker-") + c.name;
  if (!pemma.openSettings()) return result("no settings window");
  if (!pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) return result("no pane");
  if (!pemma.revealBySearch(c.words)) return result((pemma.shot(shots + "-failed.png"), std::string(c.name) + ": not revealed"));
  // At the top: the block's fields, then the picker's "Load list", the first button under them.
  const auto field = pemma.stillField([](const std::vector<Box>& boxes) -> std::optional<Box> {
    for (const Box& b : boxes)
      if (b.w >= 300) return b;
    return std::nullopt;
  });
  // (x, y) inside the button
  const auto load = field ? pemma.buttonBelow(field->y + field->h + 1) : std::nullopt;
  if (!load) return result((pemma.shot(shots + "-failed.png"), std::string(c.name) + ": no Load list"));
  pemma.shot(shots + "-before.png");
  // (The ticks are looked for below the button: hovered, it wears their blue.)
  if (!ticks(pemma, load->second + 14).empty()) result(std::string(c.name) + ": names before the list was asked");
  pemma.clickIn(load->first, load->second);
  // Two names, both ticked.
  std::vector<int> shown;
  pemma.waitFor([&] { return (shown = ticks(pemma, load->second + 14)).size() >= 2; }, 60s);
  result(std::string(c.name) + ": " + std::to_string(shown.size()) + " names ticked");
  bool asked = false;
  for (const auto& r : server.requests()) asked = asked || (r.path == c.path && r.headers.find(c.header) != std::string::npos);
  result(std::string(c.name) + (asked ? ": asked with the saved key" : ": not asked with the saved key"));
  pemma.shot(shots + "-listed.png");
  if (shown.size() < 2) return;
  // The first name unticked: the others are the choice.
  std::this_thread::sleep_for(1s);  // the list's frame stands still
  shown = ticks(pemma, load->second + 14);
  const auto first = pemma.firstPixel(0x4296FA, shown.front() - 2);
  if (!first) return result(std::string(c.name) + ": the tick went");
  pemma.clickIn(first->first + 2, first->second + 3);
  const std::string stored = pemma::base64Encode(c.kept);
  const bool kept = pemma.waitFor([&] {
    const std::string text = pemma.defaultsText();
    return text.find(c.filterKey) != std::string::npos && text.find(stored) != std::string::npos;
  }, 60s);
  result(std::string(c.name) + (kept ? ": stored " : ": not stored ") + c.kept);
  if (!kept) result(pemma.defaultsText());
  pemma.shot(shots + "-chosen.png");
}

TEST(PemmaPickersChild, Run) {
  if (tw_test::bus_child_role() != "pickers") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  for (const PickerCase& c : CASES) runCase(c);
}

TEST(PemmaPickersOnX, LoadListAsksWithTheSavedKeyAndTheChoiceOfNamesIsStored) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPickersChild.Run", "pickers", home.path(), std::chrono::seconds(300)),
            (std::vector<std::string>{"vercel: 2 names ticked", "vercel: asked with the saved key", R"(vercel: stored ["web"])",
                                      "n8n: 2 names ticked", "n8n: asked with the saved key",
                                      R"(n8n: stored ["Nightly report"])"}));
}

}  // namespace
