/*
 * Draws the integrations pane afresh each frame and stores what it holds in two ways. Service keys
 * are typed into the pane's form and written only by Save, which compares them with the values
 * last read from the keychain store. Crypto and timer options go straight to the defaults as they
 * change. Drawing loads the form first if the pane is marked as not loaded, then puts the
 * registered blocks between the pane's own boxes. One status line takes the messages of Save, the
 * pickers and the blocks.
 */
#include "IntegrationsPane.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/FeedSettings.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Settings/IntegrationPickers.hpp>
#include <OlvaneKit/Settings/StoredSettings.hpp>

#include "SettingsGroup.hpp"
#include "SettingsSearch.hpp"
#include "../Feeds/FeedHttp.hpp"
#include "../Screens/IslandControls.hpp"
#include "IntegrationBlocks.hpp"
#include "SecretService.hpp"

namespace pemma {

namespace {

// The visible gap between two boxes. ImGui adds its item spacing before and after the spacer, so
// the spacer is that much shorter: with a spacing of 4 it is 14 - 8 = 6 high.
constexpr float BLOCK_GAP = 14;
const ImVec4 HINT{0x8E / 255.f, 0x93 / 255.f, 0x9C / 255.f, 1};

// The block's header: a dot of its colour, then its name.
void header(const char* name, std::string_view hex) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddCircleFilled({at.x + 4, at.y + line / 2}, 4, hexColor(hex));
  ImGui::Dummy({8, line});
  ImGui::SameLine(0, 6);
  ImGui::TextUnformatted(name);
}

void hint(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, HINT);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The label is drawn as text and also makes the hidden id after "##". The service boxes push no id
// of their own, so two fields with the very same label would clash: n8n's "API key" has to differ
// from Resend's "API key  (re_…)".
void field(const char* label, std::string& value, bool secret) {
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText(fmt::format("##{}", label).c_str(), &value, secret ? ImGuiInputTextFlags_Password : 0);
}

// A picker: its title, "Load list" (or "Refresh") and "Clear", then a
// tick per listed name, where no tick chosen means every name.
void filterRow(const char* id, const char* label, const std::vector<std::string>& items,
               const std::set<std::string>& filter, bool loading, const std::function<void()>& onLoad,
               const std::function<void(std::set<std::string>)>& setFilter) {
  // Both pickers use the same button texts, so the id pushed here keeps their buttons apart.
  ImGui::PushID(id);
  ImGui::PushStyleColor(ImGuiCol_Text, HINT);
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor();
  ImGui::SameLine();
  if (loading) {
    ImGui::TextDisabled("Loading…");
  } else if (ImGui::SmallButton(items.empty() ? "Load list" : "Refresh")) {
    onLoad();
  }
  if (!filter.empty()) {
    ImGui::SameLine();
    if (ImGui::SmallButton("Clear")) setFilter({});
  }
  if (!items.empty()) {
    ImGui::Indent(4);
    for (const std::string& name : items) {
      bool ticked = pickerTicked(filter, name);
      // An empty set means every name, so a tick cannot be read as plain membership; the picker
      // helpers work out both the tick shown and the set a click leads to.
      if (ImGui::Checkbox(name.c_str(), &ticked)) setFilter(pickerToggled(filter, items, name, ticked));
    }
    ImGui::Unindent(4);
    if (!filter.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, HINT);
      ImGui::Text("Watching %zu of %zu", filter.size(), items.size());
      ImGui::PopStyleColor();
    }
  }
  ImGui::PopID();
}

// One service block in its box, with its anchor.
template <typename Body>
void serviceBlock(const char* anchor, const char* name, std::string_view hex, Body body) {
  const float width = ImGui::GetContentRegionAvail().x;
  groupBox([&] {
    header(name, hex);
    body();
    // groupBox keeps the body's result in a variable, so the body has to return something.
    return 0;
  });
  settingsAnchor(anchor, SETTINGS_GROUP_RADIUS, width);
  ImGui::Dummy({0, BLOCK_GAP - 2 * ImGui::GetStyle().ItemSpacing.y});
}

// Draws a slot's blocks, each in a box of its own. The list is asked for on each call, so a block
// registered since the last frame appears. A block without a draw function gets no box and no
// anchor, though its save still runs on Save. The crypto slot is drawn from within the Crypto box,
// so its boxes sit inside that one.
void registeredBlocks(IntegrationSlot slot, IntegrationContext& context) {
  for (const IntegrationBlock* block : integrationBlocks(slot)) {
    if (!block->draw) continue;
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::PushID(block->anchor.c_str());
    groupBox([&] {
      block->draw(context);
      return 0;
    });
    ImGui::PopID();
    settingsAnchor(block->anchor.c_str(), SETTINGS_GROUP_RADIUS, width);
    ImGui::Dummy({0, BLOCK_GAP - 2 * ImGui::GetStyle().ItemSpacing.y});
  }
}

// A row of radio buttons over pairs of shown name and stored value. A current value that matches
// no pair leaves every button unlit until one is clicked.
template <typename T>
void choice(const char* title, const TextSetting& s, const T& options, Defaults& defaults,
            const IntegrationServices& services) {
  ImGui::TextUnformatted(title);
  const std::string current = readSetting(defaults, s);
  for (std::size_t i = 0; i < std::size(options); ++i) {
    if (i > 0) ImGui::SameLine();
    // RadioButton also reports a click on the button already lit; the second test keeps that from
    // restarting the crypto feed for nothing.
    if (ImGui::RadioButton(options[i].first, current == options[i].second) && current != options[i].second) {
      writeSetting(defaults, s, options[i].second);
      if (services.cryptoChanged) services.cryptoChanged();
    }
  }
}

void cryptoBlock(IntegrationContext& context, const IntegrationServices& services) {
  Defaults& defaults = context.defaults;
  serviceBlock("integrations.crypto", "Crypto", "#F7931A", [&] {
    static constexpr std::pair<const char*, const char*> EXCHANGES[] = {{"Coinbase", "coinbase"}, {"OKX", "okx"}};
    static constexpr std::pair<const char*, const char*> CURRENCIES[] = {{"EUR \u20AC", "EUR"}, {"USD $", "USD"}};
    choice("Exchange", setting::cryptoExchange, EXCHANGES, defaults, services);
    choice("Currency", setting::cryptoCurrency, CURRENCIES, defaults, services);
    std::string coins = readSetting(defaults, setting::cryptoCoins);
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputTextWithHint("##coins", "Coins, comma separated (BTC, ETH, SOL)", &coins))
      writeSetting(defaults, setting::cryptoCoins, coins);
    // Each edit above is stored at once, but the feed is told only when Return ends the edit;
    // after leaving by a click it hears of the change on Save. A half-typed "BTC, E" thus does not
    // restart it.
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) && services.cryptoChanged)
      services.cryptoChanged();
    bool alert = readSetting(defaults, setting::cryptoAlert);
    const double percent = readSetting(defaults, setting::cryptoAlertPercent);
    // The label changes with the percentage, so the id is fixed by what follows ###; otherwise a
    // new percentage would make it another widget. The cast drops decimals: 7.5 shows as 7.
    if (ImGui::Checkbox(fmt::format("Alert on a move of {} %###alert", std::int64_t(percent)).c_str(), &alert))
      writeSetting(defaults, setting::cryptoAlert, alert);
    if (alert) {
      ImGui::SameLine(0, 8);
      int whole = int(percent);
      ImGui::SetNextItemWidth(90);
      // Typed numbers are put within 1 to 50: 0 is stored as 1 and 80 as 50.
      if (ImGui::InputInt("##percent", &whole, 1, 1)) writeSetting(defaults, setting::cryptoAlertPercent, double(std::clamp(whole, 1, 50)));
    }
    hint("Prices come from the exchange's public prices, every minute while the pill shows.");
    registeredBlocks(IntegrationSlot::crypto, context);
  });
}

// One length of the timer as a slider. The clamp serves the display only: a stored 90 shows as 60,
// but the comparison below still uses 90.
void minutesRow(const char* title, const WholeSetting& s, Defaults& defaults, const IntegrationServices& services) {
  const std::int64_t stored = readSetting(defaults, s);
  const int shown = int(std::clamp<std::int64_t>(stored, 1, 60));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(title);
  ImGui::SameLine(60);
  float position = float(shown);
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 60);
  if (ImGui::SliderFloat(fmt::format("##{}", title).c_str(), &position, 1, 60, "")) {
    const std::int64_t minutes = sliderMinutes(position);
    // The slider moves in fractions, so a drag can yield the minute already stored; that writes
    // nothing and does not tick the timer.
    if (minutes != stored) {
      writeSetting(defaults, s, minutes);
      if (services.rarurididaRunning && services.rarurididaRunning() && services.rarurididaTick) services.rarurididaTick();
    }
  }
  ImGui::SameLine();
  ImGui::TextDisabled("%2d min", shown);
}

}  // namespace

void loadIntegrationsPane(IntegrationsPane& pane, Defaults& defaults) {
  const KeychainStore& keys = KeychainStore::shared();
  // Read before the form is built: an answer coming in between then costs one more fill, while the
  // other order could mark a form without keys as complete.
  pane.keysLoaded = keys.loaded();
  // Equal copies mean that no field counts as changed; text typed but not saved is dropped.
  pane.form = pane.shown = makeIntegrationForm(keys);
  clampRaruridida(defaults);
  pane.loaded = true;
}

void saveIntegrationsPane(IntegrationsPane& pane, const IntegrationServices& services, Defaults& defaults,
                          AppState& state) {
  // Without a key store the whole Save stops here, registered blocks and crypto included.
  if (!services.save.saveKey) return;
  // Set before the call, so an answer that comes back at once is not overwritten by these lines.
  // The Save button stays greyed out until the answer.
  pane.saving = true;
  pane.statusMessage = "Saving\u2026";
  // The pane lives as long as the window, longer than any answer.
  IntegrationsPane* at = &pane;
  saveIntegrations(pane.form, pane.shown, KeychainStore::shared(), services.save, [at](std::string status) {
    at->saving = false;
    at->statusMessage = std::move(status);
    // What the keychain holds now: a refused field still counts as changed.
    at->shown = makeIntegrationForm(KeychainStore::shared());
  });
  IntegrationContext context{defaults, state, pane.statusMessage};
  // Blocks save right after the keys are handed over, without waiting for the answer. The slots
  // are listed by hand: a new one has to be added here and drawn in drawIntegrationsPane, or its
  // blocks are neither saved nor shown.
  for (IntegrationSlot slot : {IntegrationSlot::services, IntegrationSlot::crypto, IntegrationSlot::portfolio,
                               IntegrationSlot::whatsapp, IntegrationSlot::end})
    for (const IntegrationBlock* block : integrationBlocks(slot))
      if (block->save) block->save(context);
  if (services.cryptoChanged) services.cryptoChanged();
}

void drawIntegrationsPane(IntegrationsPane& pane, const IntegrationServices& services, Defaults& defaults,
                          AppState& state) {
  if (!pane.loaded) loadIntegrationsPane(pane, defaults);
  // The keychain may answer after the pane first appeared. This looks each frame until it has,
  // then fills the form once.
  if (!pane.keysLoaded && KeychainStore::shared().loaded()) {
    fillLoadedKeys(pane.form, pane.shown, KeychainStore::shared());
    pane.keysLoaded = true;
  }
  IntegrationContext context{defaults, state, pane.statusMessage};
  IntegrationForm& f = pane.form;
  serviceBlock("integrations.resend", "Resend", "#22C55E", [&] {
    field("API key  (re_\u2026)", f.resendKey, true);
    field("From address  (you@your-domain.com)", f.resendFrom, false);
  });
  // Handed by value to the list loads, whose answer may come after this frame; it refers to the
  // pane itself, not to a local of this function.
  auto status = [&pane](std::string text) { pane.statusMessage = std::move(text); };
  serviceBlock("integrations.n8n", "n8n", "#F29B38", [&] {
    field("Instance URL  (https://\u2026)", f.n8nUrl, false);
    field("API key", f.n8nKey, true);
    if (IntegrationPickers* p = services.pickers.get())
      filterRow("n8n-workflows", "Workflows", p->n8nWorkflows, state.n8nWorkflowFilter(), p->loadingN8n,
                [p, status] { p->loadN8nWorkflows(status); },
                [&state](std::set<std::string> chosen) { state.setN8nWorkflowFilter(std::move(chosen)); });
  });
  serviceBlock("integrations.vercel", "Vercel", "#7C5CFF", [&] {
    field("Token", f.vercelToken, true);
    if (IntegrationPickers* p = services.pickers.get())
      filterRow("vercel-projects", "Projects", p->vercelProjects, state.vercelProjectFilter(), p->loadingVercel,
                [p, status] { p->loadVercelProjects(status); },
                [&state](std::set<std::string> chosen) { state.setVercelProjectFilter(std::move(chosen)); });
  });
  serviceBlock("integrations.github", "GitHub", "#F4505E", [&] {
    field("Personal Access Token", f.githubToken, true);
    hint("A fine-grained token with read access to your repositories is enough.");
  });
  serviceBlock("integrations.stripe", "Stripe", "#0570DE", [&] { field("Secret key  (sk_live_\u2026 or sk_test_\u2026)", f.stripeKey, true); });
  serviceBlock("integrations.calcom", "Cal.com", "#C9956A", [&] { field("API key  (cal_live_\u2026)", f.calcomKey, true); });
  serviceBlock("integrations.notion", "Notion", "#E8E8E8", [&] { field("Integration token  (ntn_\u2026)", f.notionKey, true); });
  registeredBlocks(IntegrationSlot::services, context);
  cryptoBlock(context, services);
  serviceBlock("integrations.raruridida", "Raruridida", "#0EA5E9", [&] {
    minutesRow("Work", setting::rarurididaWork, defaults, services);
    minutesRow("Rest", setting::rarurididaRest, defaults, services);
    hint("Work, then rest, on repeat, until you stop. Turn the Raruridida pill on to use it.");
  });
  ImGui::Dummy({0, 4});
  registeredBlocks(IntegrationSlot::portfolio, context);
  ImGui::Dummy({0, 4});
  registeredBlocks(IntegrationSlot::whatsapp, context);
  registeredBlocks(IntegrationSlot::end, context);
  // A click sets saving between these two calls; EndDisabled takes no condition, so the pair stays
  // matched.
  ImGui::BeginDisabled(pane.saving);
  if (ImGui::Button("Save")) saveIntegrationsPane(pane, services, defaults, state);
  ImGui::EndDisabled();
}

// The two timer callbacks stay empty here, so unless the caller sets them a new length is only
// stored. One of the lambdas holds the state by reference, so the state has to outlive the
// returned services.
IntegrationServices programIntegrationServices(AppState& state) {
  IntegrationServices services;
  services.save.saveKey = [](const std::string& account, const std::string& value, KeyKeeper::Done done) {
    programKeyKeeper().saveKey(account, value, std::move(done));
  };
  // The GitHub card's figures belonged to the old token: they go, and a
  // new token is polled at once.
  services.save.githubChanged = [&state](bool present) {
    githubTokenReplaced(state, GithubPoller::shared(), present);
  };
  // Quotes, sparklines and alert baselines belong to the old exchange,
  // currency or coins: the controller starts afresh.
  services.cryptoChanged = [] { CryptoController::shared().settingsChanged(); };
  // Shared, so each copy of the services works on the same lists. Keys go in as a lookup, not as
  // values read now, when the keychain may not have answered yet.
  services.pickers = std::make_shared<IntegrationPickers>(IntegrationPickers::Parts{
      &MainQueue::main(), feedHttpTransport("pick"),
      [](const std::string& account) { return KeychainStore::shared().value(account); },
      feedOrigin("PEMMA_VERCEL_URL", "https://api.vercel.com")});
  return services;
}

}  // namespace pemma
