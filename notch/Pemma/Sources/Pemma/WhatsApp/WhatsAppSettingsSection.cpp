#include <Pemma/WhatsApp/WhatsAppSettingsSection.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Settings/IntegrationBlocks.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAInstaller.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>

#include <platform/desktop/file_picker.hpp>
#include <platform/window/gl_render.hpp>
#include <platform/window/png_io.hpp>
#include <platform/worker.hpp>

#include <imgui_stdlib.h>

#include <vector>

namespace pemma {

namespace {

namespace K = WhatsAppKeys;
using LinkKind = WhatsAppController::LinkKind;
using WebhookKind = WhatsAppController::WebhookKind;
using StepKind = WhatsAppGOWAInstaller::Step::Kind;

constexpr const char* GREEN = "#25D366";
constexpr const char* GREY = "#8E939C";
constexpr const char* AMBER = "#F5B83D";
constexpr const char* RED = "#F4505E";

ImVec4 color(const char* hex) { return ImGui::ColorConvertU32ToFloat4(hexColor(hex)); }

void coloured(const char* hex, const std::string& text, bool wraps = true) {
  ImGui::PushStyleColor(ImGuiCol_Text, color(hex));
  if (wraps) ImGui::TextWrapped("%s", text.c_str());
  else ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

void dot(float diameter, const char* hex) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  ImGui::GetWindowDrawList()->AddCircleFilled({at.x + diameter / 2, at.y + line / 2 + 1}, diameter / 2, hexColor(hex));
  ImGui::Dummy({diameter, line});
}

const char* linkColor(LinkKind kind) {
  switch (kind) {
    case LinkKind::off: return "#6B7079";
    case LinkKind::connecting:
    case LinkKind::needsQR: return AMBER;
    case LinkKind::connected: return "#22C55E";
    default: return RED;
  }
}

/// A small turning arc, the busy steps' and the test's spinner.
void spinner() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float r = 6;
  const float t = float(ImGui::GetTime()) * 6;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo({at.x + r, at.y + ImGui::GetTextLineHeight() / 2 + 1}, r, t, t + 4.2f, 16);
  dl->PathStroke(hexColor(GREY), 0, 2);
  ImGui::Dummy({2 * r, ImGui::GetTextLineHeight()});
}

std::string portText(const WhatsAppSettings& settings) { return std::to_string(settings.port()); }

namespace picker = platform::desktop::file_picker;
using PickAnswer = std::function<void(std::optional<std::string>, std::string)>;

// Looks at the chooser from the main queue until the user answers.
void awaitPick(std::shared_ptr<picker::Picker> chooser, PickAnswer answer, MainQueue& queue) {
  queue.after(0.1, [chooser, answer, &queue] {
    const auto got = chooser->poll();
    if (!got) return awaitPick(chooser, answer, queue);
    if (!*got) return answer(std::nullopt, got->error());
    answer(**got ? std::optional<std::string>((**got)->string()) : std::nullopt, "");
  });
}

}  // namespace

WhatsAppSettingsSection::WhatsAppSettingsSection(WhatsAppSectionServices services) : services_(std::move(services)) {
  if (!services_.background)
    services_.background = [this](std::function<void()> work) { jobs_.run_or_here("pemma-whatsapp-test", std::move(work)); };
  load();
}

WhatsAppSettingsSection::~WhatsAppSettingsSection() {
  *alive_ = false;
  if (qrTexture_ && services_.release) services_.release(qrTexture_);
}

void WhatsAppSettingsSection::load() {
  const WhatsAppSettings& s = *services_.settings;
  const Defaults& d = s.defaults();
  enabled = d.boolValue(K::ENABLED).value_or(false);
  gateway = s.gateway();
  url = s.keys().value(K::URL_ACCOUNT).value_or("");
  credential = s.keys().value(K::API_KEY_ACCOUNT).value_or("");
  port = portText(s);
  respectFocus = s.respectFocus();
  markReadOnOpen = s.markReadOnOpen();
  autoStart = d.boolValue(K::AUTO_START_GOWA).value_or(false);
  gowaPath = d.stringValue(K::GOWA_PATH).value_or("");
  testResult.reset();
  ignoreEntry.clear();
  showAdvanced = false;
}

void WhatsAppSettingsSection::save() {
  WhatsAppSettings& s = *services_.settings;
  Defaults& d = s.defaults();
  s.setKey(K::URL_ACCOUNT, WAField::trimmed(url));
  s.setKey(K::API_KEY_ACCOUNT, WAField::trimmed(credential));
  d.setString(K::GATEWAY, std::string(WAGateway::rawValue(gateway)));
  d.setString(K::GOWA_PATH, WAField::trimmed(gowaPath));
  if (!port.empty())
    if (const auto typed = WAField::integer(port); typed && *typed >= 1024 && *typed <= 65535) d.setInteger(K::PORT, *typed);
  port = portText(s);
  if (WhatsAppController* wa = services_.controller ? services_.controller() : nullptr) wa->settingsChanged();
}

void WhatsAppSettingsSection::savePath() {
  services_.settings->defaults().setString(K::GOWA_PATH, WAField::trimmed(gowaPath));
  if (WhatsAppController* wa = services_.controller ? services_.controller() : nullptr) wa->settingsChanged();
}

void WhatsAppSettingsSection::addIgnored() {
  const auto chat = WAField::ignoredChat(ignoreEntry);
  if (!chat) return;
  WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;
  if (wa) {
    wa->ignore(*chat);
  } else {  // no controller yet: the stored list takes it
    WAFilters filters = services_.settings->filters();
    filters.ignored.insert(WAJID::normalized(*chat));
    services_.settings->setFilters(filters);
  }
  ignoreEntry.clear();
}

void WhatsAppSettingsSection::test() {
  save();
  WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;
  if (!wa) return;
  testing = true;
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = services_.queue;
  // The worker runs on copies taken now: a Save while it waits resets the
  // controller's provider and the gateway under it.
  services_.background([this, alive, run = wa->connectionTest(), queue] {
    auto answer = std::make_shared<std::string>(run());
    queue->post([this, alive, answer] {
      if (alive.expired()) return;
      testResult = *answer;
      testing = false;
    });
  });
}

bool WhatsAppSettingsSection::showsLinkState() const {
  if (gateway == WAGatewayKind::openwa) return true;
  if (WhatsAppGOWAInstaller::isInstalled(*services_.settings)) return true;
  if (!url.empty()) return true;
  const WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;
  return wa && (wa->link.kind == LinkKind::connected || wa->link.kind == LinkKind::needsQR);
}

std::string WhatsAppSettingsSection::webhookLine() const {
  const WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;
  const WhatsAppController::Webhook webhook = wa ? wa->webhook : WhatsAppController::Webhook{};
  switch (webhook.kind) {
    case WebhookKind::registered: return waText("whatsapp.webhook.live");
    case WebhookKind::portBusy:
      return waFormat("whatsapp.webhook.port-busy %lld", std::to_string(services_.settings->port()));
    case WebhookKind::refused: return waFormat("whatsapp.webhook.refused %@", webhook.text);
    default: return waText("whatsapp.webhook.polling");
  }
}

std::string WhatsAppSettingsSection::installStepLabel() const {
  const auto step = services_.installer ? services_.installer->step() : WhatsAppGOWAInstaller::Step{};
  switch (step.kind) {
    case StepKind::downloading: return waFormat("whatsapp.install.downloading %lld", std::to_string(step.megabytes));
    case StepKind::checking: return waText("whatsapp.install.checking");
    case StepKind::verifying: return waText("whatsapp.install.verifying");
    case StepKind::installing: return waText("whatsapp.install.installing");
    default: return {};
  }
}

void WhatsAppSettingsSection::gatewayChanged(WAGatewayKind before) {
  if (!url.empty() && url != WAGateway::defaultURL(before)) return;
  url = std::string(WAGateway::defaultURL(gateway));
}

void WhatsAppSettingsSection::followInstaller() {
  if (!services_.installer) return;
  const int now = int(services_.installer->step().kind);
  if (lastStep_ >= 0 && now != lastStep_ && now == int(StepKind::done)) {
    gateway = WAGatewayKind::gowa;
    url.clear();
    autoStart = true;
    gowaPath = services_.settings->defaults().stringValue(K::GOWA_PATH).value_or("");
  }
  lastStep_ = now;
}

void WhatsAppSettingsSection::installBlock() {
  if (!services_.installer) return;
  WhatsAppGOWAInstaller& installer = *services_.installer;
  const auto step = installer.step();
  if (step.busy()) {
    spinner();
    ImGui::SameLine(0, 8);
    ImGui::TextUnformatted(installStepLabel().c_str());
    return;
  }
  if (WhatsAppGOWAInstaller::isInstalled(*services_.settings)) {
    dot(10, GREEN);
    ImGui::SameLine(0, 8);
    const auto version = services_.settings->defaults().stringValue(K::GOWA_VERSION);
    ImGui::TextUnformatted(
        (version ? waFormat("whatsapp.install.ready %@", *version) : waText("whatsapp.install.ready-custom")).c_str());
    ImGui::SameLine(0, 12);
    if (ImGui::Button(waText("whatsapp.install.update").c_str())) installer.install();
  } else {
    ImGui::PushStyleColor(ImGuiCol_Button, color(GREEN));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::ColorConvertU32ToFloat4(hexColor(GREEN, 0.85f)));
    ImGui::PushStyleColor(ImGuiCol_Text, color("#0B0C0E"));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {6, 3});
    if (ImGui::Button(waText("whatsapp.install").c_str())) installer.install();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    coloured(GREY, waText("whatsapp.install.hint"));
  }
  if (step.kind == StepKind::failed) coloured(RED, step.text);
}

void WhatsAppSettingsSection::qrPicture() {
  const WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;
  const std::optional<std::string> bytes = wa ? wa->qrPNG : std::nullopt;
  if (bytes != qrBytes_) {
    if (qrTexture_ && services_.release) services_.release(qrTexture_);
    qrTexture_ = {};
    qrDecodes_ = false;
    qrBytes_ = bytes;
    if (bytes) {
      auto picture = platform::window::png_io::decode(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
      if (picture && picture->width > 0 && services_.upload) {
        qrTexture_ = services_.upload(*picture);
        qrDecodes_ = true;
      }
    }
  }
  if (!qrDecodes_) {
    spinner();
    return;
  }
  constexpr float SIDE = 168;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, {at.x + SIDE, at.y + SIDE}, IM_COL32_WHITE, 6);
  dl->AddImageRounded(qrTexture_, at, {at.x + SIDE, at.y + SIDE}, {0, 0}, {1, 1}, IM_COL32_WHITE, 6);
  ImGui::Dummy({SIDE, SIDE});
  ImGui::SameLine(0, 10);
  ImGui::PushTextWrapPos(0);
  coloured(GREY, waText("whatsapp.qr.hint"));
  ImGui::PopTextWrapPos();
}

void WhatsAppSettingsSection::linkState() {
  const WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;
  const WhatsAppController::Link link = wa ? wa->link : WhatsAppController::Link{};
  dot(6, linkColor(link.kind));
  ImGui::SameLine(0, 5);
  const std::string text = link.kind == LinkKind::connected && wa && wa->me
                               ? waFormat("whatsapp.connected-as %@", WAJID::displayNumber(*wa->me))
                               : WhatsAppController::label(link);
  if (link.kind == LinkKind::failed || link.kind == LinkKind::unreachable || link.kind == LinkKind::unauthorized)
    coloured(RED, text);
  else
    ImGui::TextWrapped("%s", text.c_str());
  if (link.kind == LinkKind::connected) coloured(GREY, webhookLine());
  if (link.kind == LinkKind::needsQR) qrPicture();
}

void WhatsAppSettingsSection::ignoredChats() {
  const WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;
  const WAFilters filters = wa ? wa->filters : services_.settings->filters();
  ImGui::TextUnformatted(waText("whatsapp.ignored").c_str());
  for (const std::string& jid : filters.ignored) {  // a std::set: in code point order
    ImGui::PushID(jid.c_str());
    std::string name = WAJID::displayNumber(jid);
    if (wa)
      if (const auto found = wa->inbox.conversations.find(jid); found != wa->inbox.conversations.end())
        name = found->second.name;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(name.c_str());
    ImGui::SameLine(0, 12);
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    const bool removed = ImGui::SmallButton(waText("whatsapp.remove").c_str());
    ImGui::PopStyleColor();
    ImGui::PopID();
    if (removed) {
      if (WhatsAppController* live = services_.controller ? services_.controller() : nullptr) {
        live->unignore(jid);
      } else {
        WAFilters next = filters;
        next.ignored.erase(jid);
        services_.settings->setFilters(next);
      }
      break;  // the list changed under the loop
    }
  }
  ImGui::SetNextItemWidth(220);
  if (ImGui::InputTextWithHint("##whatsapp-ignore", waText("whatsapp.ignore-placeholder").c_str(), &ignoreEntry,
                               ImGuiInputTextFlags_EnterReturnsTrue))
    addIgnored();
  ImGui::SameLine(0, 6);
  ImGui::BeginDisabled(WAField::trimmed(ignoreEntry).empty());
  if (ImGui::Button(waText("whatsapp.add").c_str())) addIgnored();
  ImGui::EndDisabled();
}

void WhatsAppSettingsSection::autoStartRow(std::string& status) {
  if (ImGui::Checkbox(waText("whatsapp.autostart").c_str(), &autoStart)) {
    services_.settings->defaults().setBool(K::AUTO_START_GOWA, autoStart);
    if (WhatsAppController* wa = services_.controller ? services_.controller() : nullptr) wa->settingsChanged();
  }
  if (!autoStart) return;
  ImGui::SetNextItemWidth(300);
  if (ImGui::InputTextWithHint("##whatsapp-path", waText("whatsapp.autostart.path").c_str(), &gowaPath,
                               ImGuiInputTextFlags_EnterReturnsTrue))
    savePath();
  ImGui::SameLine(0, 6);
  if (ImGui::Button(waText("whatsapp.choose").c_str()) && services_.choose) {
    std::weak_ptr<bool> alive = alive_;
    std::string* line = &status;  // the window's, which outlives the chooser
    services_.choose([this, alive, line](std::optional<std::string> path, std::string error) {
      if (alive.expired()) return;
      if (!error.empty()) *line = "\u274C " + error;
      if (!path) return;
      gowaPath = *path;
      savePath();
    });
  }
  coloured(GREY, waText("whatsapp.autostart.hint"));
}

void WhatsAppSettingsSection::advanced(std::string& status) {
  ImGui::SetNextItemOpen(showAdvanced);
  showAdvanced = ImGui::TreeNodeEx(waText("whatsapp.advanced").c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen);
  if (!showAdvanced) return;
  ImGui::Dummy({0, 4});
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(waText("whatsapp.gateway").c_str());
  for (const WAGatewayKind kind : WAGateway::ALL) {
    ImGui::SameLine(0, 6);
    if (ImGui::RadioButton(std::string(WAGateway::label(kind)).c_str(), gateway == kind) && gateway != kind) {
      const WAGatewayKind before = gateway;
      gateway = kind;
      gatewayChanged(before);
    }
  }
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##whatsapp-url", std::string(WAGateway::defaultURL(gateway)).c_str(), &url);
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##whatsapp-credential",
                           waText(gateway == WAGatewayKind::gowa ? "whatsapp.credential.gowa" : "whatsapp.credential.openwa")
                               .c_str(),
                           &credential, ImGuiInputTextFlags_Password);
  if (gateway == WAGatewayKind::gowa) autoStartRow(status);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(waText("whatsapp.port").c_str());
  ImGui::SameLine(0, 6);
  ImGui::SetNextItemWidth(80);
  ImGui::InputTextWithHint("##whatsapp-port", "47823", &port);
  if (ImGui::Button(waText("whatsapp.save").c_str())) save();
  ImGui::SameLine(0, 8);
  ImGui::BeginDisabled(testing);
  if (ImGui::Button(waText("whatsapp.test").c_str())) test();
  ImGui::EndDisabled();
  if (testing) {
    ImGui::SameLine(0, 8);
    spinner();
  }
  if (testResult) coloured(GREY, *testResult);
}

void WhatsAppSettingsSection::draw(std::string& status, const AppState& state) {
  // Not drawn in the last frame: shown anew, from the stored values.
  const int frame = ImGui::GetFrameCount();
  if (frame - lastFrame_ > 1) load();
  lastFrame_ = frame;
  followInstaller();
  WhatsAppController* wa = services_.controller ? services_.controller() : nullptr;

  dot(8, GREEN);
  ImGui::SameLine(0, 6);
  ImGui::TextUnformatted(waText("whatsapp.title").c_str());
  coloured(AMBER, waText("whatsapp.warning"));
  if (ImGui::Checkbox(waText("whatsapp.enable").c_str(), &enabled)) {
    if (wa) wa->setEnabled(enabled);
    else services_.settings->defaults().setBool(K::ENABLED, enabled);
  }
  if (!enabled) return;
  if (!state.activeIntegrations().contains(WhatsAppController::PILL)) coloured(RED, waText("whatsapp.no-slot"));
  if (gateway == WAGatewayKind::gowa) installBlock();
  if (showsLinkState()) linkState();
  bool muted = wa ? wa->filters.muteGroups : services_.settings->filters().muteGroups;
  if (ImGui::Checkbox(waText("whatsapp.mute-groups").c_str(), &muted)) {
    if (wa) {
      WAFilters next = wa->filters;
      next.muteGroups = muted;
      wa->filters = next;
      services_.settings->setFilters(wa->filters);
    } else {
      WAFilters next = services_.settings->filters();
      next.muteGroups = muted;
      services_.settings->setFilters(next);
    }
  }
  if (ImGui::Checkbox(waText("whatsapp.respect-focus").c_str(), &respectFocus)) {
    services_.settings->defaults().setBool(K::RESPECT_FOCUS, respectFocus);
    if (respectFocus && wa) wa->askFocus();
  }
  if (respectFocus && wa && wa->focusReadable == false) coloured(GREY, waText("whatsapp.focus-unavailable"));
  if (ImGui::Checkbox(waText("whatsapp.mark-read-on-open").c_str(), &markReadOnOpen))
    services_.settings->defaults().setBool(K::MARK_READ_ON_OPEN, markReadOnOpen);
  coloured(GREY, waText("whatsapp.mark-read.hint"));
  ignoredChats();
  coloured(GREY, waText("whatsapp.privacy"));
  advanced(status);
}

decltype(WhatsAppSectionServices::choose) programGOWAChooser(MainQueue& queue) {
  return [&queue](PickAnswer answer) {
    auto started = picker::Picker::start({picker::Kind::Open, "Choose the GOWA executable", {}, std::nullopt});
    if (!started) return answer(std::nullopt, started.error());
    awaitPick(std::make_shared<picker::Picker>(std::move(*started)), std::move(answer), queue);
  };
}

void registerWhatsAppSettingsSection(MainQueue& queue) {
  WhatsAppSectionServices services;
  services.settings = &WhatsAppSettings::program();
  services.controller = [] { return WhatsAppController::program(); };
  services.installer = &WhatsAppGOWAInstaller::shared();
  services.queue = &queue;
  services.upload = [](const platform::window::png_io::Image& picture) {
    return platform::window::gl_render::upload_rgba_nearest(int(picture.width), int(picture.height), picture.rgba.data());
  };
  services.release = [](ImTextureID id) { platform::window::gl_render::free_texture(id); };
  services.choose = programGOWAChooser(queue);
  auto section = std::make_shared<WhatsAppSettingsSection>(std::move(services));
  registerIntegrationBlock({.anchor = "integrations.whatsapp",
                            .slot = IntegrationSlot::whatsapp,
                            .draw = [section](IntegrationContext& c) { section->draw(c.statusMessage, c.state); },
                            .searchWords = {"WhatsApp", "GOWA", "OpenWA", "gateway", "QR", "webhook"}});
}

}  // namespace pemma
