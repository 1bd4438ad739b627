#include <Pemma/WhatsApp/WhatsAppController.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>
#include <Pemma/WhatsApp/WhatsAppFocus.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAProcess.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <platform/worker.hpp>

#include <fmt/format.h>
#include <sodium.h>

#include <thread>

namespace pemma {

namespace K = WhatsAppKeys;

namespace {
WhatsAppController* programController = nullptr;
}

WhatsAppController::WhatsAppController(WhatsAppSettings& settings, AppState& state, MainQueue& queue,
                                       WhatsAppWebhook& listener, Services services)
    : settings_(settings), state_(state), queue_(queue), listener_(listener), services_(std::move(services)) {
  if (!services_.background)
    services_.background = [this](std::function<void()> work) { jobs_.run_or_here("pemma-whatsapp-job", std::move(work)); };
  if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
  if (!services_.log) services_.log = [](std::string_view line) { appendAppLog("lk.log", line); };
  if (!services_.syncGateway) services_.syncGateway = [] { return false; };
  if (!services_.stopGateway) services_.stopGateway = [] {};
  if (!services_.gatewayRunning) services_.gatewayRunning = [] { return false; };
  if (!services_.play) services_.play = [](std::string_view) {};
  if (!services_.ready) services_.ready = [] { return true; };
  if (!services_.askFocus) services_.askFocus = [](std::function<void(bool)> answer) { answer(false); };
  if (!services_.focusOn) services_.focusOn = [] { return false; };
  filters = settings_.filters();
  lastPoll = services_.now();
  // The pills' set is part of the state: every change is looked at.
  std::weak_ptr<bool> alive = alive_;
  state_.onChange([this, alive] {
    if (!alive.expired()) integrationsChanged();
  });
}

WhatsAppController::~WhatsAppController() {
  if (programController == this) programController = nullptr;
  *alive_ = false;
  if (timer_) timer_->cancel();
  listener_.setRequestHandler({});
  listener_.setListeningHandler({});
  listener_.stop();
  // A call in flight (a login waits up to 45 s) stops now, so quitting
  // takes no longer than the jobs' own work.
  if (provider_) provider_->cancel();
  jobs_.stop_and_join();
}

std::string WhatsAppController::label(const Link& link) {
  switch (link.kind) {
    case LinkKind::failed: return link.text;
    case LinkKind::off: return waText("whatsapp.status.off");
    case LinkKind::connecting: return waText("whatsapp.status.connecting");
    case LinkKind::needsQR: return waText("whatsapp.status.needs-qr");
    case LinkKind::connected: return waText("whatsapp.status.connected");
    case LinkKind::unreachable: return waText("whatsapp.status.unreachable");
    case LinkKind::unauthorized: return waText("whatsapp.status.unauthorized");
  }
  return {};
}

bool WhatsAppController::shouldRun() const { return settings_.enabled() && state_.activeIntegrations().contains(PILL); }

WhatsAppController* WhatsAppController::program() { return programController; }

std::unique_ptr<WhatsAppController> WhatsAppController::makeProgram(AppState& state, MainQueue& queue,
                                                                    WhatsAppWebhook& listener) {
  Services s;
  s.syncGateway = [] { return WhatsAppGOWAProcess::shared().sync(); };
  s.stopGateway = [] { WhatsAppGOWAProcess::shared().stopNow(); };
  s.gatewayRunning = [] { return WhatsAppGOWAProcess::shared().pid().has_value(); };
  s.play = [&state](std::string_view name) {
    if (state.soundEnabled()) SoundEngine::shared().play(name);
  };
  s.ready = [] { return KeychainStore::shared().loaded(); };
  // Do-not-disturb, read on a thread of its own for as long as the controller lives.
  auto focus = std::make_shared<WhatsAppFocus>(queue);
  s.askFocus = [focus](std::function<void(bool)> answer) { focus->ask(std::move(answer)); };
  s.focusOn = [focus] { return focus->on(); };
  auto controller = std::make_unique<WhatsAppController>(WhatsAppSettings::program(), state, queue, listener, s);
  WhatsAppController* c = controller.get();
  programController = c;
  c->waitForKeys();
  return controller;
}

void WhatsAppController::waitForKeys() {
  std::weak_ptr<bool> alive = alive_;
  queue_.after(services_.ready() ? 0 : 0.2, [this, alive] {
    if (alive.expired()) return;
    if (!services_.ready()) return waitForKeys();
    integrationsChanged();
  });
}

void WhatsAppController::integrationsChanged() {
  if (!services_.ready()) return;
  const bool active = state_.activeIntegrations().contains(PILL);
  if (lastShouldRun_ == active) return;
  lastShouldRun_ = active;
  if (shouldRun() && !running()) begin();
  else if (!shouldRun() && running()) stop(true);
}

void WhatsAppController::setEnabled(bool on) {
  settings_.defaults().setBool(K::ENABLED, on);
  const bool active = state_.activeIntegrations().contains(PILL);
  // Known before the pill's change is told, so the link begins once (below), not twice.
  lastShouldRun_ = on && (active || state_.activeIntegrations().size() < 4);
  if (on && !active && state_.activeIntegrations().size() < 4) state_.toggleIntegration(PILL);
  if (!on && active) state_.toggleIntegration(PILL);
  lastShouldRun_ = state_.activeIntegrations().contains(PILL);
  settingsChanged();
}

void WhatsAppController::settingsChanged() {
  const bool run = shouldRun();
  stop(!run);
  if (run) begin();
}

std::string WhatsAppController::webhookURL() const { return fmt::format("http://127.0.0.1:{}/whatsapp", settings_.port()); }

template <class T>
void WhatsAppController::job(std::function<T(WhatsAppProvider&)> work, std::function<void(T&)> done) {
  const auto gen = generation;
  std::shared_ptr<WhatsAppProvider> provider = provider_;
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = &queue_;
  services_.background([=, this] {
    auto result = std::make_shared<T>(work(*provider));
    queue->post([=, this] {
      if (alive.expired() || gen != generation) return;
      done(*result);
    });
  });
}

void WhatsAppController::begin() {
  if (!services_.ready()) {
    lastShouldRun_.reset();  // the next look begins
    return;
  }
  auto made = settings_.makeProvider();
  if (!made) {
    link = {LinkKind::failed, waText(made.error())};
    return;
  }
  provider_ = std::shared_ptr<WhatsAppProvider>(std::move(*made));
  ++generation;
  link = {LinkKind::connecting, {}};
  startListener(provider_->kind());
  if (settings_.respectFocus()) askFocus();
  services_.syncGateway();
  scheduleTick();
  refresh();
}

void WhatsAppController::scheduleTick() {
  std::weak_ptr<bool> alive = alive_;
  timer_ = queue_.after(TICK, [this, alive] {
    if (alive.expired() || !running()) return;
    onTick();
    scheduleTick();
  });
}

void WhatsAppController::startListener(WAGatewayKind kind) {
  const std::string secret = settings_.webhookSecret();
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = &queue_;
  listener_.setRequestHandler([=, this](const WAHTTPRequest& request) {
    const int status = WAWebhook::status(request, kind, secret);
    if (status == 200)
      queue->post([=, this, body = request.body] {
        if (!alive.expired()) received(body, kind);
      });
    return status;
  });
  listener_.setListeningHandler([=, this](bool ready) {
    queue->post([=, this] {
      if (alive.expired() || !running()) return;
      if (!ready) {
        webhook = {WebhookKind::portBusy, {}};
      } else if (webhook.kind == WebhookKind::off || webhook.kind == WebhookKind::portBusy) {
        webhook = {WebhookKind::listening, {}};
        refresh();
      }
    });
  });
  if (!listener_.start(settings_.port())) webhook = {WebhookKind::portBusy, {}};
}

void WhatsAppController::stop(bool forget) {
  ++generation;
  refreshing = refreshAgain = polling = false;
  if (timer_) timer_->cancel();
  timer_.reset();
  listener_.stop();
  // Calls still out on the old link (a login waits up to 45 s) stop now:
  // their answers would be dropped, and their threads would hold the next
  // stop or the quit. Each job keeps its own reference to the provider, so
  // none is left using one that has gone.
  if (provider_) provider_->cancel();
  provider_.reset();
  link = {};
  webhook = {};
  qrPNG.reset();
  me.reset();
  backfilled = false;
  lastWebhook.reset();
  namingGroups_.clear();
  failures = 0;
  if (!shouldRun()) services_.stopGateway();
  if (forget) {
    openChat.reset();
    inbox = WAInbox{};
    resetTask();
  }
}

void WhatsAppController::resetTask() {
  for (auto& task : state_.tasks)
    if (task.id == PILL) {
      task.state = BotState::idle;
      task.steps.clear();
      task.pillBadge.reset();
      state_.signalChange();
      return;
    }
}

void WhatsAppController::showDown(bool down) {
  for (auto& task : state_.tasks)
    if (task.id == PILL) {
      if (down) task.pillBadge = PillBadge::error;
      else if (task.pillBadge == PillBadge::error) task.pillBadge.reset();
      state_.signalChange();
      return;
    }
}

void WhatsAppController::onTick() {
  ++tick;
  if (link.kind == LinkKind::connected) {
    if (tick % 12 == 0) refresh();
    if (tick % 4 == 0) poll();
    return;
  }
  if (failures < 13 || tick % 6 == 0) refresh();
}

void WhatsAppController::wake() {
  if (!running()) return;
  if (webhook.kind != WebhookKind::portBusy) webhook = {WebhookKind::listening, {}};
  lastWebhook.reset();
  refresh();
}

void WhatsAppController::wokeFromSleep() {
  std::weak_ptr<bool> alive = alive_;
  queue_.after(3, [this, alive] {
    if (!alive.expired()) wake();
  });
}

void WhatsAppController::failed() {
  ++failures;
  if (failures == 2) showDown(true);
}

void WhatsAppController::apply(const WAError& error) {
  switch (error.kind) {
    case WAError::Kind::unreachable:
      link = {LinkKind::unreachable, {}};
      failed();
      services_.syncGateway();
      break;
    case WAError::Kind::unauthorized:
      link = {LinkKind::unauthorized, {}};
      failed();
      break;
    case WAError::Kind::notLoggedIn: link = {LinkKind::needsQR, {}}; break;
    case WAError::Kind::refused:
      link = {LinkKind::failed, error.text};
      failed();
      break;
  }
}

void WhatsAppController::refresh() {
  if (!running()) return;
  // A wake or the listener coming up asks while the last refresh (its
  // backfill, say) is still out: that one read the state before the ask
  // (the webhook not yet to register again), so one more runs after it.
  if (refreshing) {
    refreshAgain = true;
    return;
  }
  refreshing = true;
  job<WAResult<WAStatus>>([](WhatsAppProvider& p) { return p.status(); }, [this](WAResult<WAStatus>& status) {
    // The refresh is in flight until the calls it starts here (the QR code,
    // the webhook's registration, the backfill) have ended too. A stop
    // meanwhile drops their answers and clears the flag itself.
    if (!status) {
      refreshing = refreshAgain = false;  // the ticks try again
      return apply(status.error());
    }
    auto pending = std::make_shared<int>(1);  // this answer and each call started from it
    const auto ended = [this, pending] {
      if (--*pending != 0) return;
      refreshing = false;
      if (refreshAgain) {
        refreshAgain = false;
        refresh();
      }
    };
    const auto started = [pending, ended] {
      ++*pending;
      return ended;
    };
    if (failures > 0) {
      failures = 0;
      showDown(false);
    }
    me = status->me;
    switch (status->state) {
      case WAStatus::State::connected:
        if (link.kind != LinkKind::connected) qrPNG.reset();
        link = {LinkKind::connected, {}};
        if (webhook.kind == WebhookKind::listening) {
          const std::string url = webhookURL(), secret = settings_.webhookSecret();
          job<WAResult<void>>([url, secret](WhatsAppProvider& p) { return p.registerWebhook(url, secret); },
                              [this, ended = started()](WAResult<void>& done) {
                                ended();
                                if (done) webhook = {WebhookKind::registered, {}};
                                else if (done.error().kind == WAError::Kind::refused) {
                                  webhook = {WebhookKind::refused, done.error().text};
                                  services_.log("[WhatsApp] gateway refused the webhook: " + done.error().text);
                                }
                              });
        }
        if (!backfilled) {
          backfilled = true;
          const Instant since = services_.now() - secondsOf(43200);
          const auto own = me;
          job<WAResult<std::vector<WAMessage>>>(
              [since, own](WhatsAppProvider& p) { return p.recentMessages(since, own); },
              [this, ended = started()](WAResult<std::vector<WAMessage>>& got) {
                ended();
                if (!got) return;
                for (const auto& m : *got) inbox.add(m, filters, std::nullopt, true);
                for (const auto& m : *got) nameGroupIfNeeded(WAJID::normalized(m.chat));
                lastPoll = services_.now();
              });
        }
        break;
      case WAStatus::State::needsQR:
        link = {LinkKind::needsQR, {}};
        if (!qrPNG || services_.now() > qrExpiry) {
          qrExpiry = services_.now() + secondsOf(15);
          job<WAResult<std::optional<WAQRCode>>>([](WhatsAppProvider& p) { return p.qrCode(); },
                                                 [this, ended = started()](WAResult<std::optional<WAQRCode>>& qr) {
                                                   ended();
                                                   if (!qr) return apply(qr.error());
                                                   if (!*qr) return;
                                                   qrPNG = (*qr)->png;
                                                   qrExpiry = services_.now() + secondsOf((*qr)->seconds);
                                                 });
        }
        break;
      case WAStatus::State::connecting: link = {LinkKind::connecting, {}}; break;
    }
    ended();
  });
}

void WhatsAppController::poll() {
  if (!running() || polling) return;
  if (lastWebhook && Seconds(services_.now() - *lastWebhook).count() < 300) return;
  if (!backfilled) return;
  polling = true;
  const Instant since = lastPoll - secondsOf(30);
  const Instant start = services_.now();
  const auto own = me;
  job<WAResult<std::vector<WAMessage>>>([since, own](WhatsAppProvider& p) { return p.recentMessages(since, own); },
                                        [this, start](WAResult<std::vector<WAMessage>>& got) {
                                          polling = false;
                                          if (!got) return;
                                          lastPoll = start;
                                          ingest(*got, true);
                                        });
}

void WhatsAppController::received(const std::string& body, WAGatewayKind kind) {
  if (!running()) return;
  lastWebhook = services_.now();
  if (webhook.kind != WebhookKind::registered) webhook = {WebhookKind::registered, {}};
  const auto event = WAWebhook::parse(body, kind, me, services_.now());
  if (!event || !event->message) return;
  ingest({*event->message}, true);
}

void WhatsAppController::ingest(const std::vector<WAMessage>& messages, bool announceIt) {
  std::optional<WAMessage> candidate;
  for (const auto& m : messages) {
    const std::string chat = WAJID::normalized(m.chat);
    const auto outcome = inbox.add(m, filters);
    nameGroupIfNeeded(chat);
    if (openChat && *openChat == chat) {
      if (auto found = inbox.conversations.find(chat); found != inbox.conversations.end()) {
        found->second.unread = 0;
        inbox.touch();
      }
    } else if (outcome == WAInbox::Outcome::notify && !m.fromMe) {
      candidate = m;
    }
  }
  if (announceIt && candidate) announce(*candidate);
}

void WhatsAppController::nameGroupIfNeeded(const std::string& chat) {
  if (!WAJID::isGroup(chat) || namingGroups_.contains(chat) || !running()) return;
  const auto found = inbox.conversations.find(chat);
  if (found == inbox.conversations.end() || found->second.name != WAJID::displayNumber(chat)) return;
  namingGroups_.insert(chat);
  job<std::optional<std::string>>([chat](WhatsAppProvider& p) { return p.groupName(chat); },
                                  [this, chat](std::optional<std::string>& name) {
                                    if (name) inbox.rename(chat, *name);
                                  });
}

void WhatsAppController::announce(const WAMessage& message) {
  if (settings_.respectFocus() && focusIsOn()) return;  // only in the inbox
  const std::string chat = WAJID::normalized(message.chat);
  const auto found = inbox.conversations.find(chat);
  std::string name = found != inbox.conversations.end() ? found->second.name : WAJID::displayNumber(chat);
  for (auto& task : state_.tasks)
    if (task.id == PILL) {
      task.state = BotState::finished;
      task.steps = {name};
      if (state_.focusId != std::optional<std::string>(PILL)) task.pillBadge = PillBadge::finished;
      state_.signalChange();
      break;
    }
  const Instant now = services_.now();
  // (Never announced: the distant past, whose distance overflows the clock.)
  if (lastAnnounce == Instant::min() || Seconds(now - lastAnnounce).count() >= 4) {
    lastAnnounce = now;
    Bus::shared().post(lumkin::triggerEmote, BotEmote::happy);
    services_.play("pop");
  }
  // The pill shows the sender for a minute after the last announcement's sound.
  std::weak_ptr<bool> alive = alive_;
  queue_.after(60, [this, alive] {
    if (alive.expired() || Seconds(services_.now() - lastAnnounce).count() < 59) return;
    for (auto& task : state_.tasks)
      if (task.id == PILL) {
        if (task.state != BotState::finished) return;
        task.state = BotState::idle;
        task.steps.clear();
        task.pillBadge.reset();
        state_.signalChange();
        return;
      }
  });
}

std::function<std::string()> WhatsAppController::connectionTest() {
  // What the test needs is taken here, on the main thread; the returned
  // work touches nothing of the controller, whose provider a Save resets.
  std::shared_ptr<WhatsAppProvider> client = provider_;
  if (!client) {
    auto made = settings_.makeProvider();
    if (!made) return [text = waText(made.error())] { return text; };
    client = std::shared_ptr<WhatsAppProvider>(std::move(*made));
  }
  const bool gatewayRunning = services_.gatewayRunning();
  return [client, gatewayRunning] {
    for (int attempt = 0;; ++attempt) {
      const auto status = client->status();
      if (status) {
        switch (status->state) {
          case WAStatus::State::connected:
            return waFormat("whatsapp.test.connected %@", status->me ? WAJID::displayNumber(*status->me) : "");
          case WAStatus::State::needsQR: return waText("whatsapp.test.needs-qr");
          case WAStatus::State::connecting: return waText("whatsapp.test.connecting");
        }
      }
      const WAError& e = status.error();
      // A gateway this program started may still be coming up.
      if (e.kind == WAError::Kind::unreachable && gatewayRunning && attempt != 8) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        continue;
      }
      switch (e.kind) {
        case WAError::Kind::unreachable: return waText("whatsapp.status.unreachable");
        case WAError::Kind::unauthorized: return waText("whatsapp.status.unauthorized");
        case WAError::Kind::notLoggedIn: return waText("whatsapp.test.needs-qr");
        case WAError::Kind::refused: return e.text;
      }
    }
  };
}

std::string WhatsAppController::testConnection() { return connectionTest()(); }

namespace {

std::optional<std::string> lastIncoming(const WAConversation& c) {
  for (auto m = c.messages.rbegin(); m != c.messages.rend(); ++m)
    if (!m->fromMe) return m->id;
  return std::nullopt;
}

std::string upperUUID() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", b[0],
                     b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string sendFailure(const WAError& e) {
  switch (e.kind) {
    case WAError::Kind::unreachable: return waText("whatsapp.status.unreachable");
    case WAError::Kind::unauthorized: return waText("whatsapp.status.unauthorized");
    case WAError::Kind::notLoggedIn: return waText("whatsapp.status.needs-qr");
    case WAError::Kind::refused: return e.text;
  }
  return waText("whatsapp.status.unreachable");
}

}  // namespace

void WhatsAppController::clearBadgeIfRead() {
  if (waUnreadShown(inbox, filters) > 0) return;
  for (auto& task : state_.tasks)
    if (task.id == PILL && task.pillBadge) {
      task.pillBadge.reset();
      state_.signalChange();
    }
}

void WhatsAppController::open(const std::string& chat) {
  sendError.reset();
  openChat = WAJID::normalized(chat);
  if (!running()) return;
  if (settings_.markReadOnOpen()) markRead(chat);
  const auto own = me;
  job<WAResult<std::vector<WAMessage>>>([chat, own](WhatsAppProvider& p) { return p.messages(chat, 10, own); },
                                        [this](WAResult<std::vector<WAMessage>>& got) {
                                          if (!got) return;
                                          for (const auto& m : *got) inbox.add(m, filters, std::nullopt, true);
                                        });
}

void WhatsAppController::close(const std::string& chat) {
  if (openChat == WAJID::normalized(chat)) openChat.reset();
}

void WhatsAppController::markRead(const std::string& chat) {
  const std::string id = WAJID::normalized(chat);
  auto found = inbox.conversations.find(id);
  if (!running() || found == inbox.conversations.end()) return;
  const int was = found->second.unread;
  found->second.unread = 0;
  inbox.touch();
  clearBadgeIfRead();
  if (was <= 0) return;
  const auto last = lastIncoming(found->second);
  job<WAResult<void>>([id, last](WhatsAppProvider& p) { return p.markRead(id, last); }, [](WAResult<void>&) {});
}

void WhatsAppController::send(const std::string& text, const std::string& chat, std::function<void(bool)> done) {
  const auto finish = [done](bool ok) {
    if (done) done(ok);
  };
  const std::string id = WAJID::normalized(chat);
  if (!running() || sending) return finish(false);
  if (const auto refusal = WAReply::check(text, id, inbox)) {
    if (*refusal == WAReply::Refusal::tooLong) sendError = waText("whatsapp.reply.too-long");
    return finish(false);
  }
  if (!rateLimit.allow(services_.now())) {
    sendError = waText("whatsapp.reply.too-fast");
    return finish(false);
  }
  const std::string body = WAReply::trimmed(text);
  sending = true;
  sendError.reset();
  const auto gen = generation;
  std::shared_ptr<WhatsAppProvider> provider = provider_;
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = &queue_;
  services_.background([=, this] {
    auto sent = std::make_shared<WAResult<std::optional<std::string>>>(provider->send(body, id));
    queue->post([=, this] {
      if (alive.expired()) return;
      sending = false;
      if (!*sent) {
        sendError = sendFailure(sent->error());
        return finish(false);
      }
      if (gen != generation) return finish(true);
      WAMessage echo;
      echo.id = **sent ? ***sent : "olvane-" + upperUUID();
      echo.chat = id;
      echo.sender = me.value_or("");
      echo.text = body;
      echo.date = services_.now();
      echo.fromMe = true;
      if (auto found = inbox.conversations.find(id); found != inbox.conversations.end()) echo.chatName = found->second.name;
      inbox.add(echo, filters);
      const auto found = inbox.conversations.find(id);
      const auto last = found != inbox.conversations.end() ? lastIncoming(found->second) : std::nullopt;
      clearBadgeIfRead();
      job<WAResult<void>>([id, last](WhatsAppProvider& p) { return p.markRead(id, last); }, [](WAResult<void>&) {});
      finish(true);
    });
  });
}

void WhatsAppController::ignore(const std::string& chat) {
  const std::string id = WAJID::normalized(chat);
  WAFilters next = filters;
  next.ignored.insert(id);
  filters = next;
  settings_.setFilters(filters);
  inbox.conversations.erase(id);
  inbox.touch();
  if (openChat == id) openChat.reset();
}

void WhatsAppController::askFocus() {
  std::weak_ptr<bool> alive = alive_;
  services_.askFocus([this, alive](bool readable) {
    if (!alive.expired()) focusReadable = readable;
  });
}

bool WhatsAppController::focusIsOn() const { return focusReadable == true && services_.focusOn(); }

void WhatsAppController::unignore(const std::string& chat) {
  WAFilters next = filters;
  next.ignored.erase(WAJID::normalized(chat));
  filters = next;
  settings_.setFilters(filters);
}

}  // namespace pemma
