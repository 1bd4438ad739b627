#pragma once
// The portfolio's block in Settings ▸ Integrations: the configured
// exchanges ("read-only", or "can trade" in red when the key's permission
// check found it can trade or withdraw) and the wallets, each removed after
// a confirmation; "Add exchange" and "Add wallet" open modal sheets that
// keep credentials only when a live balance request with them succeeds
// (the old ones come back otherwise) and a wallet only when its balance
// could be read. After every change the controller reloads.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Portfolio/ExchangeFetcher.hpp>
#include <OlvaneKit/Portfolio/PortfolioModel.hpp>

namespace pemma {

class MainQueue;
class PortfolioController;
class PortfolioSettings;

struct PortfolioSettingsServices {
  PortfolioSettings* settings = nullptr;
  std::function<PortfolioController*()> controller;
  std::function<void(std::function<void(const PortfolioSend&)>)> submit;
  MainQueue* queue = nullptr;
  /// Whether the keychain cache has been read (the list waits for it).
  std::function<bool()> keysReady = [] { return true; };
  SigningClock clock = SigningClock::system();
};

class PortfolioSettingsSection {
 public:
  struct ExchangeSheet {
    bool open = false;
    ExchangeKind selected = ExchangeKind::binance;
    std::string key, secret, passphrase;
    bool testing = false;
    std::optional<std::string> error;
  };
  struct WalletSheet {
    bool open = false;
    WalletKind kind = WalletKind::bitcoin;
    std::string address, label;
    bool testing = false;
    std::optional<std::string> error;
  };

  explicit PortfolioSettingsSection(PortfolioSettingsServices services);

  /// Draws the block into the current ImGui window.
  void draw();

  // What the block shows and does, for its buttons and for tests.
  ExchangeSheet exchangeSheet;
  WalletSheet walletSheet;
  /// The row whose removal waits for its confirmation (exchange raw value
  /// or wallet address).
  std::optional<std::string> confirmRemove;
  const std::vector<PortfolioWallet>& wallets() const { return wallets_; }
  /// The configured exchanges in their fixed order (after the keys loaded).
  std::vector<ExchangeKind> listedExchanges() const;

  void openExchangeSheet();
  void openWalletSheet();
  void closeSheets();
  bool canTestExchange() const;
  bool canVerifyWallet() const;
  void testAndSave();
  void verifyAndSave();
  void removeExchange(ExchangeKind kind);
  void removeWallet(const std::string& address);

 private:
  void readStore();
  void reload();
  void drawExchangeSheet();
  void drawWalletSheet();

  PortfolioSettingsServices services_;
  bool read_ = false;
  std::vector<PortfolioWallet> wallets_;
  std::map<ExchangeKind, bool> configured_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The wallet's row name: its label, else its address shortened (the
/// first 8 characters, "…", the last 6 when it has 17 or more).
std::string walletRowName(const PortfolioWallet& wallet);
/// The label a wallet gets when the user leaves it empty: the first 12
/// characters of the address and "…".
std::string defaultWalletLabel(const std::string& address);

/// Registers the block in the integrations pane's portfolio slot.
void registerPortfolioSettingsSection(PortfolioSettings& settings, std::function<PortfolioController*()> controller,
                                      std::function<void(std::function<void(const PortfolioSend&)>)> submit,
                                      MainQueue& queue);

}  // namespace pemma
