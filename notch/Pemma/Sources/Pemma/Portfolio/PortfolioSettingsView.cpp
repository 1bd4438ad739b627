/*
 * Draws the portfolio's block in the settings and carries out its changes. draw() runs each frame:
 * it lists the configured exchanges and wallets from copies read once out of the store, and shows
 * the two sheets and the remove question as modal popups. Testing a key or an address happens in a
 * submitted job, whose result is posted back to the main queue, where the store, the copies and
 * the sheet are changed. Each saved or removed account ends in reload(), so the live portfolio
 * starts afresh.
 */
#include "PortfolioSettingsView.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Portfolio/AddressValidator.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <OlvaneKit/Portfolio/WalletFetcher.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Settings/IntegrationBlocks.hpp>

#include "PortfolioController.hpp"

namespace pemma {

namespace {

namespace words = portfolio_text;

ImVec4 color(const char* hex) { return ImGui::ColorConvertU32ToFloat4(hexColor(hex)); }

// A row's green check in a filled circle.
void checkMark() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the circle on the height of the text line, so the check lines up with the name after
  // it.
  const float r = 5, cy = at.y + ImGui::GetTextLineHeight() / 2;
  dl->AddCircleFilled({at.x + r, cy}, r, hexColor("#4CAF50"));
  const ImVec2 tick[] = {{at.x + r - 2.5f, cy}, {at.x + r - 0.5f, cy + 2}, {at.x + r + 2.5f, cy - 2}};
  dl->AddPolyline(tick, 3, IM_COL32(255, 255, 255, 255), 0, 1.3f);
  // Drawing into the draw list moves no cursor; this takes up the space so that the name does not
  // land on the check.
  ImGui::Dummy({2 * r, ImGui::GetTextLineHeight()});
}

// ImGui finds a popup by this string together with the ID stack, so opening and beginning it must
// use the same name at the same level. What follows "##" is not displayed.
constexpr const char* EXCHANGE_SHEET = "Add exchange##portfolio";
constexpr const char* WALLET_SHEET = "Add wallet##portfolio";
constexpr const char* REMOVE_ALERT = "Remove##portfolio-confirm";

// The first `count` characters (code points) of `text`.
std::string firstCharacters(std::string_view s, std::size_t count) {
  // Takes one byte, then the UTF-8 continuation bytes (10xxxxxx) after it, so a character is never
  // cut in half. A text shorter than the count comes back whole.
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < count; ++n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // Adds one for each byte that does not continue a character: "a…" has four bytes and counts as
  // 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Callers pass an id that starts with "##", as the label is drawn on its own to the left. A secret
// is masked while typed.
void fieldRow(const char* label, const char* id, std::string& value, bool secret) {
  ImGui::TextColored(color("#8E939C"), "%s", label);
  ImGui::SameLine(88);
  ImGui::SetNextItemWidth(250);
  ImGui::InputText(id, &value, secret ? ImGuiInputTextFlags_Password : 0);
}

void errorLine(const std::optional<std::string>& error) {
  if (!error) return;
  ImGui::PushStyleColor(ImGuiCol_Text, color("#F4505E"));
  ImGui::TextWrapped("%s", error->c_str());
  ImGui::PopStyleColor();
}

// The sheet's buttons: "Cancel" and the primary one (the spinner's text
// while testing). Returns 1 for the primary, -1 for Cancel.
int buttonRow(const char* primary, bool enabled, bool testing) {
  ImGui::Dummy({0, 8});
  int pressed = 0;
  // Stays outside the disabled part below, so a sheet can be cancelled while its test runs.
  if (ImGui::Button("Cancel") || keyPressed(ImGuiKey_Escape)) pressed = -1;
  ImGui::SameLine(ImGui::GetWindowWidth() - 150);
  ImGui::BeginDisabled(!enabled);
  const std::string label = testing ? std::string(words::TESTING) : std::string(primary);
  // Disabling stops the button but not the key checks, so Enter looks at `enabled` itself. The
  // primary action wins if both are pressed in one frame.
  if (ImGui::Button((label + "##primary").c_str(), {130, 0}) ||
      (enabled && (keyPressed(ImGuiKey_Enter) || keyPressed(ImGuiKey_KeyPadEnter))))
    pressed = 1;
  ImGui::EndDisabled();
  return pressed;
}

}  // namespace

// The label if there is one, else the address, shortened from 17 characters on to its first 8 and
// last 6: "ABCDEFGHIJKLMNOPQRST" becomes "ABCDEFGH…OPQRST".
std::string walletRowName(const PortfolioWallet& wallet) {
  if (!wallet.label.empty()) return wallet.label;
  const std::string& a = wallet.address;
  if (characters(a) < 17) return a;
  std::size_t tail = a.size();
  // Walks back byte by byte but counts only bytes that start a character, so the tail begins on a
  // whole one.
  for (int n = 0; n < 6 && tail > 0;) {
    --tail;
    if ((static_cast<unsigned char>(a[tail]) & 0xC0) != 0x80) ++n;
  }
  return firstCharacters(a, 8) + "\u2026" + a.substr(tail);
}

// Cuts after 12 characters: "ABCDEFGHIJKLMN" gives "ABCDEFGHIJKL…".
std::string defaultWalletLabel(const std::string& address) { return firstCharacters(address, 12) + "\u2026"; }

PortfolioSettingsSection::PortfolioSettingsSection(PortfolioSettingsServices services) : services_(std::move(services)) {}

// Called each frame but reads only once, and not before the keys are ready; until then the lists
// stay empty. Later changes reach the copies through the save and remove methods below.
void PortfolioSettingsSection::readStore() {
  if (read_ || !services_.keysReady()) return;
  read_ = true;
  wallets_ = services_.settings->wallets();
  for (ExchangeKind k : allExchangeKinds()) configured_[k] = services_.settings->isConfigured(k);
}

std::vector<ExchangeKind> PortfolioSettingsSection::listedExchanges() const {
  std::vector<ExchangeKind> out;
  // Goes through the fixed list of kinds, so the rows keep its order whatever the order of saving.
  for (ExchangeKind k : allExchangeKinds())
    if (const auto it = configured_.find(k); it != configured_.end() && it->second) out.push_back(k);
  return out;
}

void PortfolioSettingsSection::reload() {
  // Neither the function nor the controller it returns has to be there; without one, only the
  // settings change.
  if (auto* c = services_.controller ? services_.controller() : nullptr) c->reload();
}

// A new sheet each time, so no text or error is left over from the last one.
void PortfolioSettingsSection::openExchangeSheet() { exchangeSheet = ExchangeSheet{.open = true}; }
void PortfolioSettingsSection::openWalletSheet() { walletSheet = WalletSheet{.open = true}; }
void PortfolioSettingsSection::closeSheets() {
  exchangeSheet = ExchangeSheet{};  // the typed secrets go with the sheet
  walletSheet = WalletSheet{};
}

bool PortfolioSettingsSection::canTestExchange() const {
  const auto& s = exchangeSheet;
  // Refusing while a test runs keeps a second one from starting on top of it.
  if (s.testing || s.key.empty() || s.secret.empty()) return false;
  return !needsPassphrase(s.selected) || !s.passphrase.empty();
}

bool PortfolioSettingsSection::canVerifyWallet() const {
  // Only the form of the address is checked here; whether the wallet can be read is found out by
  // verifyAndSave().
  return !walletSheet.testing && isPlausibleAddress(walletSheet.address, walletSheet.kind);
}

// Saves the typed credentials first, then tests them with a real fetch. What was stored before
// travels with the job, so that a refused key can be undone. The sheet stays open with the error
// on failure and is emptied on success.
void PortfolioSettingsSection::testAndSave() {
  auto& s = exchangeSheet;
  s.testing = true;
  s.error.reset();
  const ExchangeKind kind = s.selected;
  // Spaces and tabs picked up in pasting are cut off, and the job works on these copies, not on
  // the sheet's fields, which may change while it runs.
  const ExchangeCredentials typed{trimSpacesAndTabs(s.key), trimSpacesAndTabs(s.secret), trimSpacesAndTabs(s.passphrase)};
  PortfolioSettings& settings = *services_.settings;
  const PortfolioSettings::Stored before = settings.stored(kind);
  settings.save(kind, typed.key, typed.secret, typed.passphrase);
  services_.submit([this, kind, typed, before, clock = services_.clock, queue = services_.queue,
                    alive = std::weak_ptr<bool>(alive_)](const PortfolioSend& send) {
    const auto fetched = fetchExchange(kind, typed, send, clock);
    std::optional<bool> trading;
    // Asked only once the fetch has worked, as a refused key could not answer this either.
    if (fetched) trading = keyCanTrade(kind, typed, send, clock);
    std::optional<std::string> message;
    if (!fetched) message = fetched.error().text();
    // Back to the main queue: the sheet and the copies belong to the drawing side, and the worker
    // leaves them alone.
    queue->post([this, kind, before, message, trading, alive] {
      // The section may be gone by now, so the flag is checked before any member is touched.
      const auto live = alive.lock();
      if (!live || !*live) return;
      auto& sheet = exchangeSheet;
      PortfolioSettings& settings = *services_.settings;
      sheet.testing = false;
      if (message) {
        // Puts back what was stored before the test, so a mistyped key does not replace an earlier
        // one.
        settings.restore(kind, before);
        sheet.error = message;
        return;
      }
      const ExchangeKind now = sheet.open ? sheet.selected : kind;
      if (sheet.open)
        settings.save(now, trimSpacesAndTabs(sheet.key), trimSpacesAndTabs(sheet.secret), trimSpacesAndTabs(sheet.passphrase));
      settings.setCanTrade(now, trading.value_or(false));
      // Makes the row appear without reading the store again, which readStore() does only once.
      configured_[now] = true;
      if (sheet.open) exchangeSheet = ExchangeSheet{};
      reload();
    });
  });
}

// Stores nothing until the wallet has been fetched, so a failure has nothing to undo and only
// leaves its message in the sheet.
void PortfolioSettingsSection::verifyAndSave() {
  auto& s = walletSheet;
  const std::string address = trimSpacesAndTabs(s.address);
  std::string label = trimSpacesAndTabs(s.label);
  // Filled in before saving, so a wallet added here always has a label and walletRowName() shows
  // that instead of the shortened address.
  if (label.empty()) label = defaultWalletLabel(address);
  // Fixed at the press of the button: what is typed during the test does not change what gets
  // saved.
  const PortfolioWallet wallet{s.kind, address, label};
  s.testing = true;
  s.error.reset();
  services_.submit([this, wallet, queue = services_.queue, alive = std::weak_ptr<bool>(alive_)](const PortfolioSend& send) {
    const auto fetched = fetchWallet(wallet, send);
    std::optional<std::string> message;
    if (!fetched) message = std::string(text(fetched.error()));
    queue->post([this, wallet, message, alive] {
      const auto live = alive.lock();
      if (!live || !*live) return;
      walletSheet.testing = false;
      if (message) {
        walletSheet.error = message;
        return;
      }
      services_.settings->addWallet(wallet);
      // Read back from the store, so the rows show what it really holds after the addition.
      wallets_ = services_.settings->wallets();
      if (walletSheet.open) walletSheet = WalletSheet{};
      reload();
    });
  });
}

// The reload moves the controller's generation, so a refresh that still includes the removed
// exchange publishes nothing.
void PortfolioSettingsSection::removeExchange(ExchangeKind kind) {
  services_.settings->remove(kind);
  configured_[kind] = false;
  reload();
}

void PortfolioSettingsSection::removeWallet(const std::string& address) {
  services_.settings->removeWallet(address);
  wallets_ = services_.settings->wallets();
  reload();
}

void PortfolioSettingsSection::draw() {
  readStore();
  // The popups are opened and begun inside this scope, so their IDs match; PopID() comes only
  // after the last of them.
  ImGui::PushID("portfolio-settings");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  dl->AddCircleFilled({at.x + 4, at.y + ImGui::GetTextLineHeight() / 2}, 4, hexColor("#FFD700"));
  ImGui::Dummy({10, 0});
  ImGui::SameLine();
  ImGui::TextUnformatted(words::TITLE.data(), words::TITLE.data() + words::TITLE.size());
  // Only notes which row was meant; the removal itself waits for the answer in the popup below.
  // The id after "##" keeps buttons with the same text apart.
  const auto removeButton = [this](const std::string& id) {
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 60);
    ImGui::PushStyleColor(ImGuiCol_Text, color("#F4505E"));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));  // a plain, borderless button
    if (ImGui::SmallButton(fmt::format("{}##remove-{}", words::REMOVE, id).c_str())) confirmRemove = id;
    ImGui::PopStyleColor(2);
  };
  for (ExchangeKind k : listedExchanges()) {
    checkMark();
    ImGui::SameLine();
    ImGui::TextUnformatted(std::string(displayName(k)).c_str());
    ImGui::SameLine();
    // Asked of the settings each frame, so the mark changes as soon as a save has stored a new
    // value.
    if (services_.settings->canTrade(k)) ImGui::TextColored(color("#F4505E"), "%s", std::string(words::CAN_TRADE).c_str());
    else ImGui::TextColored(color("#8E939C"), "%s", std::string(words::READ_ONLY).c_str());
    removeButton(std::string(rawValue(k)));
  }
  for (const auto& w : wallets_) {
    checkMark();
    ImGui::SameLine();
    ImGui::TextUnformatted(walletRowName(w).c_str());
    ImGui::SameLine();
    ImGui::TextColored(color("#8E939C"), "%s", std::string(name(w.kind)).c_str());
    removeButton(w.address);
  }
  if (ImGui::Button(std::string(words::ADD_EXCHANGE).c_str())) openExchangeSheet();
  ImGui::SameLine();
  if (ImGui::Button(std::string(words::ADD_WALLET).c_str())) openWalletSheet();
  ImGui::PushStyleColor(ImGuiCol_Text, color("#8E939C"));
  ImGui::TextWrapped("%s", std::string(words::HINT).c_str());
  ImGui::PopStyleColor();

  // The sheet's own flag decides, and the popup follows it, so a sheet opened through
  // openExchangeSheet() from elsewhere appears too. The check keeps it from being opened again
  // each frame.
  if (exchangeSheet.open && !ImGui::IsPopupOpen(EXCHANGE_SHEET)) ImGui::OpenPopup(EXCHANGE_SHEET);
  if (walletSheet.open && !ImGui::IsPopupOpen(WALLET_SHEET)) ImGui::OpenPopup(WALLET_SHEET);
  if (confirmRemove && !ImGui::IsPopupOpen(REMOVE_ALERT)) ImGui::OpenPopup(REMOVE_ALERT);
  drawExchangeSheet();
  drawWalletSheet();

  if (ImGui::BeginPopupModal(REMOVE_ALERT, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
    std::string title;
    if (confirmRemove) {
      // The noted id is either an exchange's raw value or a wallet's address; if it names no
      // exchange, it is looked up among the wallets.
      if (const auto kind = exchangeKindFrom(*confirmRemove)) title = std::string(displayName(*kind));
      for (const auto& w : wallets_)
        if (w.address == *confirmRemove) title = walletRowName(w);
    }
    ImGui::TextUnformatted(words::removeConfirm(title).c_str());
    ImGui::Dummy({0, 6});
    ImGui::PushStyleColor(ImGuiCol_Button, color("#B3261E"));
    // The answer is kept and acted on after the colour is popped, so the style stack stays
    // balanced.
    const bool remove = ImGui::Button(fmt::format("{}##confirm", words::REMOVE).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel##remove") || keyPressed(ImGuiKey_Escape);
    if (remove && confirmRemove) {
      if (const auto kind = exchangeKindFrom(*confirmRemove)) removeExchange(*kind);
      else removeWallet(*confirmRemove);
    }
    // Also closes when the note was cleared elsewhere, as the popup would then have nothing to ask
    // about.
    if (remove || cancel || !confirmRemove) {
      confirmRemove.reset();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

void PortfolioSettingsSection::drawExchangeSheet() {
  // A height of 0 lets ImGui fit the sheet to its content, which changes with the instructions,
  // the passphrase row and the error.
  ImGui::SetNextWindowSize({400, 0});
  // When this returns false the popup is not begun, and EndPopup() must not be called.
  if (!ImGui::BeginPopupModal(EXCHANGE_SHEET, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoTitleBar)) return;
  auto& s = exchangeSheet;
  ImGui::TextUnformatted(std::string(words::ADD_EXCHANGE).c_str());
  ImGui::Dummy({0, 8});
  ImGui::TextColored(color("#8E939C"), "Exchange");
  ImGui::SameLine(88);
  ImGui::SetNextItemWidth(250);
  if (ImGui::BeginCombo("##exchange", std::string(displayName(s.selected)).c_str())) {
    for (ExchangeKind k : allExchangeKinds())
      if (ImGui::Selectable(std::string(displayName(k)).c_str(), k == s.selected) && k != s.selected) {
        // Key, secret and passphrase belong to one exchange, so choosing another clears them along
        // with the error. Choosing the same one again keeps them.
        s.selected = k;
        s.key.clear();
        s.secret.clear();
        s.passphrase.clear();
        s.error.reset();
      }
    ImGui::EndCombo();
  }
  ImGui::PushStyleColor(ImGuiCol_Text, color("#6B7079"));
  ImGui::TextWrapped("%s", std::string(words::instructions(s.selected)).c_str());
  ImGui::PopStyleColor();
  // Coinbase differs only in the names shown; its key name and private key go into the same two
  // fields.
  const bool coinbase = s.selected == ExchangeKind::coinbase;
  fieldRow(coinbase ? "Key name" : "API Key", "##key", s.key, false);
  fieldRow(coinbase ? "Private key" : "API Secret", "##secret", s.secret, true);
  if (needsPassphrase(s.selected)) fieldRow("Passphrase", "##passphrase", s.passphrase, true);
  errorLine(s.error);
  const int pressed = buttonRow(words::TEST_SAVE.data(), canTestExchange(), s.testing);
  if (pressed == 1) testAndSave();
  // A successful test or closeSheets() puts a fresh, closed sheet in place, and `s` refers to that
  // same member, so the popup notices here and closes.
  if (pressed == -1 || !s.open) {
    exchangeSheet = ExchangeSheet{};
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void PortfolioSettingsSection::drawWalletSheet() {
  ImGui::SetNextWindowSize({400, 0});
  if (!ImGui::BeginPopupModal(WALLET_SHEET, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoTitleBar)) return;
  auto& s = walletSheet;
  ImGui::TextUnformatted(std::string(words::ADD_WALLET).c_str());
  ImGui::Dummy({0, 8});
  ImGui::TextColored(color("#8E939C"), "Network");
  ImGui::SameLine(88);
  ImGui::SetNextItemWidth(250);
  if (ImGui::BeginCombo("##network", std::string(name(s.kind)).c_str())) {
    for (WalletKind k : allWalletKinds())
      if (ImGui::Selectable(std::string(name(k)).c_str(), k == s.kind) && k != s.kind) {
        // An address is only good for its own network and is cleared with the switch; the label is
        // the user's own and stays.
        s.kind = k;
        s.address.clear();
        s.error.reset();
      }
    ImGui::EndCombo();
  }
  ImGui::TextColored(color("#8E939C"), "Address");
  ImGui::SameLine(88);
  ImGui::SetNextItemWidth(250);
  // The hint shows the form of address the chosen network expects.
  ImGui::InputTextWithHint("##address", std::string(placeholder(s.kind)).c_str(), &s.address);
  ImGui::TextColored(color("#8E939C"), "Label");
  ImGui::SameLine(88);
  ImGui::SetNextItemWidth(250);
  ImGui::InputTextWithHint("##label", "My wallet", &s.label);
  ImGui::PushStyleColor(ImGuiCol_Text, color("#6B7079"));
  ImGui::TextWrapped("%s", std::string(words::WALLET_HINT).c_str());
  ImGui::PopStyleColor();
  errorLine(s.error);
  const int pressed = buttonRow(words::VERIFY_SAVE.data(), canVerifyWallet(), s.testing);
  if (pressed == 1) verifyAndSave();
  // As in the exchange sheet, a sheet closed by the finished job is noticed here, and the popup
  // goes with it.
  if (pressed == -1 || !s.open) {
    walletSheet = WalletSheet{};
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Ties the section to the settings window. `settings` and `queue` are kept as pointers and must
// outlive the registered block; the controller is asked for through a function, so it may be made
// or replaced later.
void registerPortfolioSettingsSection(PortfolioSettings& settings, std::function<PortfolioController*()> controller,
                                      std::function<void(std::function<void(const PortfolioSend&)>)> submit,
                                      MainQueue& queue) {
  PortfolioSettingsServices services;
  services.settings = &settings;
  services.controller = std::move(controller);
  services.submit = std::move(submit);
  services.queue = &queue;
  services.keysReady = [] { return KeychainStore::shared().loaded(); };
  // Shared with the draw function below, which keeps the section, and with it half-typed sheets,
  // between frames.
  auto section = std::make_shared<PortfolioSettingsSection>(std::move(services));
  registerIntegrationBlock({.anchor = "integrations.portfolio",
                            .slot = IntegrationSlot::portfolio,
                            .draw = [section](IntegrationContext&) { section->draw(); },
                            .searchWords = {"Portfolio", "Binance", "OKX", "Bybit", "Kraken", "Coinbase", "wallet",
                                            "exchange", "API key"}});
}

}  // namespace pemma
