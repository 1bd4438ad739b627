#include "ProgramPortfolio.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <Pemma/Settings/SecretService.hpp>
#include <platform/channel.hpp>
#include <platform/worker.hpp>

#include "PortfolioController.hpp"
#include "PortfolioHttp.hpp"
#include "PortfolioSettingsView.hpp"

namespace pemma {

namespace {

struct KeyWrite {
  std::string account;
  std::optional<std::string> value;
};

// The Secret Service's writes, one at a time in the order asked, on a
// worker that lives as long as the program: at its end the writes already
// asked are made, then the worker is joined. An empty account ends it.
struct KeyWriter {
  std::shared_ptr<platform::channel::Channel<KeyWrite>> jobs = platform::channel::make_channel<KeyWrite>();
  std::optional<platform::worker::Worker> worker;

  KeyWriter() {
    auto started = platform::worker::Worker::start("pemma-portfolio-keys", [jobs = jobs] {
      const SecretStore store = pemmaSecretStore();
      for (;;) {
        auto job = jobs->recv_for(std::chrono::hours(1));
        if (!job) continue;
        if (job->account.empty()) return;
        const auto done = job->value ? store.store(job->account, *job->value) : store.remove(job->account);
        // The sheet closed on a check that passed; a write the store refused
        // is at least named in the log (never the value).
        if (!done)
          appendAppLog("portfolio.log", std::string("could not ") + (job->value ? "store " : "remove ") + job->account +
                                            " in the keyring: " + done.error());
      }
    });
    if (started) worker = std::move(*started);
  }
  ~KeyWriter() {
    if (!worker) return;
    jobs->send({});
    worker->join();
  }
  KeyWriter(const KeyWriter&) = delete;
  KeyWriter& operator=(const KeyWriter&) = delete;
};

void persist(const std::string& account, std::optional<std::string> value) {
  static KeyWriter writer;
  if (writer.worker && !account.empty()) writer.jobs->send({account, std::move(value)});
}

std::unique_ptr<PortfolioSettings>& settingsSlot() {
  static std::unique_ptr<PortfolioSettings> slot;
  return slot;
}

}  // namespace

PortfolioSettings* programPortfolioSettings() { return settingsSlot().get(); }

PortfolioSettings::Persist portfolioSecretWriter() { return persist; }

void startProgramPortfolio(AppState& state, Defaults& defaults, MainQueue& queue) {
  settingsSlot() = std::make_unique<PortfolioSettings>(KeychainStore::shared(), defaults, portfolioSecretWriter(),
                                                       [](std::string_view line) { appendAppLog("portfolio.log", line); });
  PortfolioParts parts;
  parts.queue = &queue;
  parts.state = &state;
  parts.settings = settingsSlot().get();
  parts.submit = [](std::function<void(const PortfolioSend&)> job) { PortfolioPool::shared().submit(std::move(job)); };
  parts.keysReady = [] { return KeychainStore::shared().loaded(); };
  parts.now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  PortfolioController::configure(std::move(parts));
  registerPortfolioSettingsSection(*settingsSlot(), [] { return PortfolioController::program(); },
                                   [](std::function<void(const PortfolioSend&)> job) {
                                     PortfolioPool::shared().submit(std::move(job));
                                   },
                                   queue);
}

void portfolioKeysLoaded() {
  if (auto* c = PortfolioController::program()) c->keysLoaded();
}

}  // namespace pemma
