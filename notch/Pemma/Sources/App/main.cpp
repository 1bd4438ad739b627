// The `pemma` executable: the notch companion's island and its main loop.
// Setup (display, single instance, window, state, controller, hot keys), a
// loop that sleeps until input, a posted closure or the next delayed step,
// then the shut-down sequence on SIGTERM, SIGINT or the X server going away.

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <tarnwick_core/json/json.hpp>

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Island/FileDropHandler.hpp>
#include <platform/desktop/activate.hpp>
#include <platform/desktop/keychain.hpp>

#include <OlvaneKit/Agents/CLILocator.hpp>
#include <OlvaneKit/Agents/ClaudeDesktopChat.hpp>
#include <OlvaneKit/Feeds/CalcomPoller.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>
#include <OlvaneKit/Feeds/StripePoller.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <Pemma/Portfolio/ProgramPortfolio.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/HookServer/HookServer.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>
#include <OlvaneKit/Agents/PlanUsage.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Settings/AgentsPane.hpp>
#include <Pemma/Shell/AppDelegate.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <Pemma/Agents/ClaudeDesktopAx.hpp>
#include <Pemma/Flow/SpeechDictation.hpp>
#include <Pemma/Chat/ChatService.hpp>
#include <Pemma/AndroidLink/AndroidLinkService.hpp>
#include <Pemma/AndroidLink/AndroidLinkSettings.hpp>
#include <Pemma/Demo/DemoEngine.hpp>
#include <Pemma/Shell/FrontAppWatch.hpp>
#include <Pemma/Shell/DisplayWatch.hpp>
#include <Pemma/Island/GlobalEscape.hpp>
#include <Pemma/Island/HookIsland.hpp>
#include <Pemma/Shell/HotKeyCenter.hpp>
#include <Pemma/Island/IslandDrawing.hpp>
#include <Pemma/Island/IslandDrop.hpp>
#include <Pemma/Island/IslandWindow.hpp>
#include <Pemma/Updater/MacUpdater.hpp>
#include <Pemma/Updater/UpdateSettingsSection.hpp>
#include <Pemma/Recap/WhatsNewCenter.hpp>
#include <Pemma/Mail/ProgramMail.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppSettingsSection.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>
#include <Pemma/Mail/MailSettingsBlock.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <Pemma/Music/MusicController.hpp>
#include <Pemma/Music/RevealFolder.hpp>
#include <Pemma/Recap/RecapShareWindow.hpp>
#include <Pemma/Updater/UpdateInstall.hpp>
#include <Pemma/Music/SpotifyController.hpp>
#include <Pemma/Music/SystemMute.hpp>
#include <Pemma/Music/LiveVoiceControls.hpp>
#include <Pemma/Voice/LiveBrainWorld.hpp>
#include <Pemma/Voice/LiveVoiceInfo.hpp>
#include <Pemma/Voice/VoiceCommandSeam.hpp>
#include <Pemma/Voice/VoiceTurn.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <OlvaneKit/Voice/VoiceStrings.hpp>
#include <Pemma/Shell/GlibLoopThread.hpp>
#include <Pemma/Shell/PowerWatch.hpp>
#include <platform/desktop/screen_sleep.hpp>
#include <Pemma/Voice/ProgramSpeech.hpp>
#include <Pemma/Voice/ProgramVoice.hpp>
#include <Pemma/Voice/VoiceCaptionWindow.hpp>
#include <Pemma/Voice/VoicePlayers.hpp>
#include <Pemma/Mascot/BotCanvasView.hpp>
#include <OlvaneKit/Voice/VoiceSettings.hpp>
#include <Pemma/Island/SessionDropTargets.hpp>
#include <Pemma/Settings/SettingsHost.hpp>
#include <Pemma/Windows/WindowStyle.hpp>
#include <Pemma/Settings/SecretService.hpp>
#include <OlvaneKit/Settings/GeneralSettings.hpp>
#include <Pemma/Shell/UserPresence.hpp>
#include <Pemma/Tarnwick/TarnwickChat.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>
#include <OlvaneKit/Flow/FlowHub.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <Pemma/Shell/Tray.hpp>
#include <Pemma/Notes/ProgramNotes.hpp>
#include <Pemma/Capture/AnnotationWindow.hpp>
#include <Pemma/Capture/ProgramCapture.hpp>
#include <OlvaneKit/Flow/FlowDictation.hpp>
#include <Pemma/Flow/ProgramDictation.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <platform/desktop/single_instance.hpp>
#include <platform/desktop/xdnd_target.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/gl_render.hpp>
#include <platform/window/wake.hpp>

namespace {

namespace instance = platform::desktop::single_instance;

std::atomic<bool> quitRequested{false};
// The settings' "Restart tarnwick": the program starts again once it has ended.
bool restartRequested = false;
/// Tarnwick named the interface language on the command line: it wins over the stored choice.
bool languageFromArguments = false;
/// An update was installed: the new program takes over from this path.
std::optional<std::filesystem::path> updatedProgram;

void onSignal(int) { quitRequested = true; }

// The X server went away: what can still be done without it, then a clean end.
int onDisplayGone(Display*) {
  pemma::appendAppLog("lk.log", "Pemma: the X server went away; shutting down");
  pemma::appLog().flush();
  std::_Exit(0);
}

/// Modes of `pemma` that run without the island. The agent hook relay
/// plugs in here: it returns its exit code for its own arguments. Nothing
/// when the arguments ask for the island.
std::optional<int> dispatchMode(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    std::puts("usage: pemma    (starts the island; a second start reopens it)");
    return 0;
  }
  // Tarnwick starts the island with its interface language.
  if (first == "-AppleLanguages" && argc == 3 && (std::string_view(argv[2]) == "(en)" || std::string_view(argv[2]) == "(es)")) {
    platform::lang::set_spanish(std::string_view(argv[2]) == "(es)");
    languageFromArguments = true;
    return std::nullopt;
  }
  std::fprintf(stderr, "pemma: unknown argument '%s' (try pemma --help)\n", argv[1]);
  return 2;
}

/// How long a Pemma that Tarnwick started waits for the copy it asked to
/// give way to end.
constexpr int GIVE_WAY_WAIT_MS = 30000;

/// True when this process holds the instance lock; false after waking the
/// copy that holds it. A Pemma that Tarnwick started (it has the link's key)
/// takes the place of one that runs without Tarnwick: that one ends when
/// asked, and this one takes the lock once it is gone, so Tarnwick's own
/// child is the island and the two are linked. A copy that is linked itself
/// keeps its place.
bool becomeSoleInstance() {
  const auto lock = platform::paths::application_support("Pemma") / "instance.lock";
  auto outcome = instance::acquire(lock, ::getpid());
  if (!outcome) {
    std::fprintf(stderr, "pemma: cannot take %s: %s\n", lock.c_str(), outcome.error().message().c_str());
    return true;  // run without the guard rather than not at all
  }
  if (auto* busy = std::get_if<instance::Busy>(&*outcome);
      busy && pemma::linkKey() && instance::ask_to_yield(lock, busy->pid)) {
    const pid_t holder = pid_t(*busy->pid);
    if (!pemma::ParentHandle(holder).endsWithin(GIVE_WAY_WAIT_MS))
      std::fprintf(stderr, "pemma: the copy that runs without tarnwick (pid %d) did not end\n", int(holder));
    else if (auto again = instance::acquire(lock, ::getpid())) outcome = std::move(*again);
    if (std::holds_alternative<instance::Acquired>(*outcome))
      pemma::appendAppLog("lk.log", "Pemma: took the place of the pemma that ran without tarnwick");
  }
  if (auto* busy = std::get_if<instance::Busy>(&*outcome)) {
    bool answered = instance::bring_to_front(lock, busy->pid);
    std::fprintf(stderr, answered ? "pemma: already running; its island opens\n"
                                  : "pemma: another copy holds %s but did not answer\n", lock.c_str());
    return false;
  }
  instance::hold(lock, std::move(std::get<instance::Acquired>(*outcome).file));
  // Only a copy without Tarnwick gives way to one that Tarnwick starts.
  if (auto listening = instance::listen(lock, !pemma::linkKey()); !listening)
    std::fprintf(stderr, "pemma: %s\n", listening.error().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = dispatchMode(argc, argv)) return *code;
  // Started by Tarnwick: the link's key comes first on standard input, before
  // any thread or child exists.
  if (pemma::TarnwickFeed::folder() || std::getenv("TARNWICK_PEMMA_INBOX")) pemma::setLinkKey(pemma::takeLinkKey());
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "pemma: no X display: DISPLAY is not set (run it in an X session or under xvfb-run)\n");
    return 1;
  }
  if (!becomeSoleInstance()) return 0;
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTERM, onSignal);
  pemma::registerBusTypes();  // before any thread uses the bus
  std::signal(SIGINT, onSignal);
  // On a software renderer (Mesa's llvmpipe, as under Xvfb or in a virtual
  // machine) the island's frames are small: the renderer's helper threads
  // cost more in hand-offs each frame than they save, so Pemma draws on its
  // own thread unless the user chose otherwise. The setting is read when
  // the first window's context is made; programs Pemma starts do not get it.
  const bool rendererThreadsChosen = std::getenv("LP_NUM_THREADS") != nullptr;
  if (!rendererThreadsChosen) ::setenv("LP_NUM_THREADS", "0", 1);
  if (!glfwInit()) {
    std::fprintf(stderr, "pemma: cannot open the X display DISPLAY=%s\n", display);
    return 1;
  }
  XSetIOErrorHandler(onDisplayGone);
  instance::serve();  // a later copy's request waited in the socket's queue until now
  pemma::MainQueue& queue = pemma::MainQueue::main();
  platform::window::wake::set(glfwPostEmptyEvent);
  queue.setWake(glfwPostEmptyEvent);
  auto atlas = platform::window::fonts::build(platform::window::fonts::INTER, platform::window::fonts::INTER_SEMIBOLD,
                                              platform::window::fonts::MONO, platform::window::content_scale::primary());
  ImGui::CreateContext(atlas.atlas.get());
  ImGui::GetIO().IniFilename = nullptr;
  pemma::usePemmaStyle();
  platform::window::fonts::current() = atlas.loaded.set;

  pemma::Defaults& defaults = pemma::Defaults::shared();
  // The language chosen in the settings (else the system's), for every text that has it.
  if (!languageFromArguments) {
    const char* language = std::getenv("LANGUAGE");
    const char* lang = std::getenv("LANG");
    platform::lang::set_spanish(pemma::startsInSpanish(pemma::storedLanguage(defaults), language ? language : "",
                                                       lang ? lang : ""));
  }
  pemma::AppState state(defaults);
  state.planRelayInstalled = pemma::planRelayInstalled(platform::paths::home());
  state.readCodexPlan = [&queue = pemma::MainQueue::main()](auto done) {
    pemma::CodexPlanGauge::fetchLater(queue, platform::paths::home(), std::move(done));
  };
  // The interface sounds: decoded once, played on this machine's output,
  // silent while the user has them off.
  pemma::SoundEngine& sounds = pemma::SoundEngine::shared();
  sounds.soundEnabled = [&state] { return state.soundEnabled(); };
  sounds.after = [&queue](double seconds, std::function<void()> fn) { queue.after(seconds, std::move(fn)); };
  sounds.useOutput(pemma::systemSoundOutput([](const std::string& line) { pemma::appendAppLog("lk.log", line); }));
  sounds.preload();
  sounds.reveal = pemma::revealInFileManager;
  // The main pill and the switched-on integrations are there from the start.
  state.loadIntegrationTasks();
  auto window = pemma::IslandWindow::open(state);
  if (!rendererThreadsChosen) ::unsetenv("LP_NUM_THREADS");
  if (!window) {
    std::fprintf(stderr, "pemma: %s\n", window.error().c_str());
    return 1;
  }
  platform::window::gl_render::init();
  pemma::Bus& bus = pemma::Bus::shared();
  pemma::IslandController controller(state, queue, bus, **window);
  (*window)->attach(&controller, &bus);
  pemma::MacDictation::useBackend(pemma::speechDictation());
  controller.screens.dictation = std::make_shared<pemma::MacDictation>(defaults);
  controller.screens.dictation->setBus(&bus);  // "lumkin.dictationDidStart" / "DidEnd"
  controller.screens.copy = [&](const std::string& text) { glfwSetClipboardString((*window)->glfw(), text.c_str()); };
  controller.screens.mailServices.after = [&queue](double seconds, std::function<void()> fn) {
    queue.after(seconds, std::move(fn));
  };
  controller.screens.mailServices.resend = pemma::resendThroughHttps(queue);
  // The keys are read once, on a worker: the Secret Service may block.
  pemma::KeychainStore::shared().startLoading(pemma::readPemmaSecret, [&queue] { queue.post(pemma::portfolioKeysLoaded); });
  controller.screens.mailServices.secret = [](const std::string& account) {
    return pemma::KeychainStore::shared().value(account);
  };
  // The dashboard feeds: each request on a worker of its own, results on the main queue.
  pemma::GithubPoller::configureShared(pemma::programFeedContext(state, "gh"));
  pemma::StripePoller::configureShared(pemma::programFeedContext(state, "pay"));
  pemma::CalcomPoller::configureShared(pemma::programFeedContext(state, "cal"));
  pemma::RarurididaController::configureShared({&state, &queue, &bus, &defaults,
                                                [](std::string_view s) { pemma::SoundEngine::shared().play(s); }});
  pemma::RarurididaController::shared();  // follows its pill's switch from the start
  pemma::CryptoController::configureShared(
      {&state, &queue, &bus, &defaults, pemma::feedHttpTransport("coin")});
  pemma::CryptoController::shared();
  // The portfolio: its controller follows its pill; its first refresh waits for the keys.
  pemma::startProgramPortfolio(state, defaults, queue);
  // WhatsApp: the gateway link follows its switch and pill once the keys have loaded.
  pemma::WhatsAppWebhook whatsappListener;
  const auto whatsapp = pemma::WhatsAppController::makeProgram(state, queue, whatsappListener);
  pemma::registerWhatsAppSettingsSection(queue);
  // A WhatsApp reply being typed holds the island open.
  controller.fsm.isHeldOpen = [held = std::move(controller.fsm.isHeldOpen)] {
    const pemma::WhatsAppController* wa = pemma::WhatsAppController::program();
    return (held && held()) || (wa && wa->composing);
  };
  // Escape in an open chat the island has the keyboard for closes the chat, not the island.
  controller.keepsEscape = [&state, &window] {
    const pemma::WhatsAppController* wa = pemma::WhatsAppController::program();
    return wa && wa->openChat && state.view == pemma::IslandView::overview &&
           state.focusId == pemma::WhatsAppController::PILL && glfwGetWindowAttrib((*window)->glfw(), GLFW_FOCUSED);
  };
  // The user's own mail: the inbox, its sorting and the chat's mail block.
  pemma::ProgramMail mail(defaults, queue, state);
  pemma::registerMailSettingsBlock(pemma::programMailSettingsServices(queue));
  controller.screens.mailServices.accountSend = pemma::mailAccountSender([] { return pemma::MailController::program(); });
  // The Claude desktop app's chat watch: leaving the app mid-reply, the
  // island tells the user once the reply is done.
  pemma::ClaudeDesktopChatWatcher desktopChat(defaults, queue, pemma::ClaudeDesktopAx::access(queue), [&] {
    bus.post(pemma::lumkin::triggerEmote, pemma::BotEmote::happy);
    if (state.soundEnabled()) pemma::SoundEngine::shared().play("finish");
    for (pemma::AgentTask& task : state.tasks)
      if (task.id == "agent_claude-desktop") {
        task.pillBadge = pemma::PillBadge::finished;
        task.steps = {"Your Claude reply is ready"};
        break;
      }
  });
  desktopChat.start();
  pemma::CLILocator::shared().onChanged = [&queue, &bus] { queue.post([&bus] { bus.post(pemma::lumkin::cliLocatorChanged); }); };
  // Spoken commands: carried out by the voice action runner over the live
  // data, answered on the island; PEMMA_TEST_VOICE_COMMANDS feeds commands
  // without a microphone.
  {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) pemma::VoiceStrings::use(pemma::VoiceStrings::resourceFolder(program.parent_path()));
  }
  pemma::VoiceActionRunner::shared().info =
      std::make_shared<pemma::LiveVoiceInfo>(pemma::programVoiceInfoServices(state, defaults, bus, queue));
  // The on-device brain's reporting tools read the same live data.
  pemma::VoiceBrain::shared().setWorld(
      std::make_shared<pemma::LiveBrainWorld>(state, defaults, queue, pemma::VoiceActionRunner::shared().info));
  // The island's listening state follows the engine's notices itself (its
  // controller observes them); the turn says its answers through the
  // speaker made below, once the sound client is up.
  std::function<void(const std::string&, const std::string&)> speakAnswer;
  // The speaker and the engine come later; the turn reaches them through these.
  pemma::VoiceSpeaker* voiceSpeaker = nullptr;
  pemma::VoiceEngine* voiceEngine = nullptr;
  // The caption under the island: its own window over the island's fonts.
  pemma::VoiceCaptionWindow* captionWindow = nullptr;
  pemma::VoiceCaptionManager caption(
      queue, {.enabled = [&defaults] { return pemma::VoiceSettings::captionEnabled(defaults); },
              .makePanel =
                  [&]() -> std::unique_ptr<pemma::VoiceCaptionPanel> {
                    auto made = std::make_unique<pemma::VoiceCaptionWindow>(
                        caption, (*window)->glfw(), atlas.atlas.get(),
                        [&defaults] { return defaults.stringValue("voiceLanguage").value_or("") == "fr"; });
                    captionWindow = made.get();
                    return made;
                  },
              .geometry = [&]() -> pemma::VoiceCaptionGeometry {
                const pemma::Rect panel = controller.panelFrame();
                pemma::Rect island = controller.islandRect();
                island.x += panel.x;
                island.y += panel.y;
                const auto screen = (*window)->islandScreen();
                return {state.islandPlacement(), screen ? screen->first : panel, island,
                        pemma::VoiceCaption::islandHeightForCaption(state.mode, state.view, island.h,
                                                                    int(state.chatHistory.size())),
                        state.notchHeight, state.mode};
              }});
  controller.showVoiceCaption = [&caption] { caption.show(); };
  pemma::VoiceTurn voiceTurn({.state = &state, .bus = &bus, .queue = &queue, .defaults = &defaults,
                              .runner = &pemma::VoiceActionRunner::shared(), .brain = &pemma::VoiceBrain::shared(),
                              .finished = [&] { controller.fsm.voiceFinished(); },
                              .expand = [&](pemma::IslandView view) { controller.fsm.forceHome(); controller.expand(view); },
                              .collapse = [&] { controller.collapse(false); },
                              .caption = &caption,
                              .speak = [&speakAnswer](const std::string& text, const std::string& locale) {
                                if (speakAnswer) speakAnswer(text, locale);
                              },
                              .stopSpeech = [&] { if (voiceSpeaker) voiceSpeaker->stopPlayback(); },
                              .speaking = [&] { return voiceSpeaker && voiceSpeaker->isSpeaking(); },
                              .whenSpoken = [&](std::function<void()> then) { if (voiceSpeaker) voiceSpeaker->onDidFinish = std::move(then); },
                              .speakEnabled = [&defaults] { return pemma::VoiceSettings::speakEnabled(defaults); },
                              .listeningEnabled = [&] { return voiceEngine && voiceEngine->isEnabled(); },
                              .listeningLocale = [&] { return voiceEngine ? voiceEngine->locale() : std::nullopt; },
                              .enterConversation = [&] {
                                if (!voiceEngine) return;
                                voiceEngine->isInConversation = true;
                                if (pemma::VoiceCapture* audio = voiceEngine->capture()) audio->requestVADReset();
                              },
                              .listenDirectly = [&](double timeout) { if (voiceEngine) voiceEngine->startListeningDirectly(timeout); },
                              .endConversation = [&] { if (voiceEngine) voiceEngine->endConversation(); },
                              .tick = [&state] { if (state.soundEnabled()) pemma::SoundEngine::shared().play("tick"); },
                              .log = [](std::string_view file, std::string_view line) { pemma::appendAppLog(file, line); }});
  controller.voiceCollapsed = [&voiceTurn] { voiceTurn.islandCollapsed(); };
  auto voiceSeam = pemma::VoiceCommandSeam::fromEnvironment(bus, queue);
  // The inbox copies of dropped files: waited for before the state goes.
  pemma::DropCopies dropCopies;
  pemma::IslandDrop drop(
      state, bus, controller,
      {// Beside Tarnwick, the pill of one of its sessions on the upload screen.
       .sessionAt = [&](double x, double y) -> std::optional<std::string> {
         if (state.view != pemma::IslandView::upload || !pemma::TarnwickFeed::folder()) return std::nullopt;
         const pemma::Rect island = controller.islandRect();
         const auto [ix, iy] = pemma::panelToIsland(state, island, pemma::PANEL_WIDTH, x, y);
         return pemma::sessionDropHit(
             pemma::sessionDropTargets(pemma::TarnwickSessions::shared().projects(), island.w, island.h), ix, iy);
       },
       .sendToSession =
           [&](const std::string& session, const std::vector<std::string>& paths) {
             if (!pemma::TarnwickBridge::write(pemma::sessionDropRequest(session, paths)))
               pemma::appendAppLog("lk.log", "[Drop] the files could not be handed to the session");
             state.fileDragOver = false;
             state.dropSessionTarget.reset();
             bus.post(pemma::lumkin::botMorphTo, 0.0);
             controller.collapse(false);
           },
       .general =
           [&](const std::vector<std::string>& paths) {
             controller.openIsland();
             pemma::FileDropHandler::handle(paths, state, queue, bus, pemma::inboxFolder(), dropCopies);
           },
       .voiceMail = pemma::voiceMailDropRoute(voiceTurn, pemma::VoiceActionRunner::shared()),
       .voiceMailCard = pemma::voiceMailCardRoute(voiceTurn)});
  (*window)->onDrop = [&](std::vector<std::string> paths) { drop.dropped(paths); };
  // The island follows a drag of files itself; GLFW would only report the drop.
  auto dropReceiver = platform::desktop::xdnd_target::Receiver::open(
      display, std::uint32_t((*window)->xid()), [&queue, &drop, &window](const platform::desktop::xdnd_target::Event& e) {
        queue.post([e, &drop, &window] {
          using Kind = platform::desktop::xdnd_target::Event::Kind;
          const pemma::Rect panel = (*window)->panelFrame();
          const double x = e.x - panel.x, y = e.y - panel.y;
          std::vector<std::string> paths;
          for (const auto& p : e.paths) paths.push_back(p.string());
          switch (e.kind) {
            case Kind::Entered: drop.entered(x, y); break;
            case Kind::Moved: drop.moved(x, y); break;
            case Kind::Left: drop.exited(); break;
            case Kind::Dropped: drop.dropped(paths); break;
          }
        });
      });
  if (!dropReceiver) pemma::appendAppLog("lk.log", "Pemma: file drags over the island are not followed: " + dropReceiver.error());
  pemma::HotKeyCenter hotKeys(defaults);
  pemma::GlobalEscape escape([&] { controller.globalEscape(); }, (*window)->xid());
  std::function<void()> settingsScreensChanged;  // set once the settings window is made
  pemma::DisplayWatch displays(
      [&] {
        (*window)->monitorsChanged();
        if (settingsScreensChanged) settingsScreensChanged();
      },
      // The desktop's scale changed: the fonts are rasterised again for it,
      // and each window lays its points out in the new pixels, the island first.
      [&](float scale) {
        platform::window::fonts::set_scale(scale);
        (*window)->needsDisplay();
      });
  pemma::FrontAppWatch frontApp;
  pemma::AppDelegate delegate(state, bus, controller, &hotKeys);
  delegate.beep = [] { XBell(glfwGetX11Display(), 0); };
  auto placement = state.islandPlacement();
  auto choice = state.islandDisplay();
  state.onChange([&] {
    (*window)->needsDisplay();
    if (state.islandPlacement() == placement && state.islandDisplay() == choice) return;
    placement = state.islandPlacement();
    choice = state.islandDisplay();
    (*window)->relocate();
  });
  // The music pill's now-playing source: the session bus's media players.
  pemma::MusicController music(state, bus, queue);
  // The Spotify client, through its own bus name.
  pemma::SpotifyController spotify(state, defaults, bus, queue);
  // The speakers muted while dictating; a mute an earlier run left behind
  // is given back now.
  pemma::SystemMute mute(defaults, queue);
  mute.restoreLeftover();
  // The voice actions reach the players and the pills through these.
  pemma::configureLive(pemma::VoiceControls::shared(), state, defaults, queue);
  std::function<void()> demoToggle;
  // The note taker, made when the tray's menu first opens or a call is recorded.
  pemma::ProgramNotes notes(queue, defaults, state);
  pemma::Tray tray(queue, {.openUpdate = [&] { delegate.openUpdate(); },
                           .toggleDemo = [&] { if (demoToggle) demoToggle(); },
                           .openIsland = [&] { delegate.openIsland(); },
                           .openSettings = [&] { delegate.openSettings(); },
                           .quit = [] { quitRequested = true; },
                           .toggleCallRecording = [&] { notes.toggleCallRecording(); },
                           .menuOpened = [&] { (void)notes.taker(); }});
  // The record entry is the Dock menu's: shown while Pemma has a Dock place
  // (beside Tarnwick, which keeps Pemma out of sight, it has none), while a
  // call records, so that it can still be stopped, and while dictation is
  // off, when no pill offers its record button. The feed stores
  // the missing place only once it starts, after the tray is made: on a first
  // start beside Tarnwick the stored value still says docked.
  const bool docked = pemma::FlowHubController::showInDock(defaults) && !pemma::TarnwickFeed::folder();
  notes.docked = docked;
  notes.recordEntry = [&tray](bool recording, bool shown) { tray.setRecording(recording, shown); };
  notes.updateRecordEntry();
  // The tray's update entry and icon hint follow the updater.
  pemma::followUpdater(tray, pemma::MacUpdater::shared());
  // Pemma's own updates: the release list once a day with the user's consent.
  pemma::MacUpdater::shared().attach(state, defaults, bus, pemma::programUpdaterServices(queue));
  pemma::MacUpdater::shared().startSchedule(queue);
  pemma::MacUpdater::shared().setRestart([](const std::filesystem::path& program) {
    updatedProgram = program;
    quitRequested = true;
  });
  (*window)->show();
  delegate.setupIsland();
  // The agents' hook server: the relay rewritten, the socket opened, the
  // island's answers sent back to the waiting relays.
  pemma::QueueTimer hookTimer(queue);
  // The weekly recap's record, kept in Pemma's data folder.
  auto recap = std::make_shared<pemma::RecapStore>();
  recap->load(pemma::RecapStore::defaultFile(), hookTimer.now());
  recap->saveInBackground();
  pemma::HookServer hooks(
      state, bus, hookTimer, [&queue](std::function<void()> job) { queue.post(std::move(job)); },
      {.playSound = [](std::string_view sound) { pemma::SoundEngine::shared().play(sound); },
       .agentWorked = [] {
         if (pemma::MachineVitals* vitals = pemma::MachineVitals::shared()) vitals->agentWorked();
       },
       .log = [](const std::string& line) { pemma::appendAppLog("lk.log", line); },
       .linked = [] { return pemma::tarnwickFeedFolder().has_value(); },
       .activateHost = pemma::activateHost,
       .hostIsFront = [&state](const std::optional<std::string>& id) { return pemma::hostIsFront(id, state.lastExternalApp); },
       .pillColors = [&defaults] { return defaults.value("pillColors").value_or(nlohmann::json::object()); },
       .planUsageChanged =
           [&defaults](const pemma::PlanUsage& usage) {
             defaults.setData("claudePlanUsage", pemma::ClaudePlanGauge::encode(usage));
           },
       .recap = recap},
      [&defaults] { return pemma::permissionSettings(defaults); });
  hooks.publishQuestions = [&controller](std::optional<pemma::AskQuestion> pending,
                                         std::vector<pemma::QueuedQuestion> waiting) {
    controller.screens.question = {std::move(pending), std::move(waiting)};
  };
  (void)hooks.start(pemma::HookWire::relayFolder());
  // Pemma's own settings window, for when no desktop program can be asked.
  const auto settingsWindow = pemma::programSettings({.island = (*window)->glfw(),
                                                       .atlas = atlas.atlas.get(),
                                                       .defaults = defaults,
                                                       .state = state,
                                                       .recap = recap,
                                                       .paths = {platform::paths::home(), pemma::HookWire::hookScriptPath()},
                                                       .hotKeys = &hotKeys});
  pemma::SettingsHost& settings = *settingsWindow;
  settingsScreensChanged = [&settings] { settings.screensChanged(); };
  delegate.showOwnSettings = [&settings](std::optional<std::string> section) { settings.show(std::move(section)); };
  controller.screens.activateTerminal = pemma::activateSessionTerminal;
  controller.screens.openApp = [](const std::string& desktopId) {
    return platform::desktop::activate::activate(desktopId) != platform::desktop::activate::Outcome::none;
  };
  controller.screens.n8nUrl = [] { return pemma::KeychainStore::shared().value("n8n-url"); };
  controller.screens.openInTarnwick = [](const pemma::AgentTask& task) {
    if (!pemma::TarnwickBridge::write(pemma::link::Open{task.id, task.sessionCwd.value_or(""), false})) return false;
    pemma::TarnwickBridge::activateParent();
    return true;
  };
  controller.screens.startTarnwick = [](const pemma::AgentTask&) { return pemma::TarnwickBridge::start(); };
  controller.openTerminal = [] { (void)platform::process::spawn_detached({.argv = {"x-terminal-emulator"}}); };
  controller.screens.findDiff = [&hooks](const std::string& pill, const std::string& id) -> std::optional<pemma::DiffCard> {
    const int number = std::atoi(id.c_str());
    auto diff = number > 0 ? hooks.sessionDiff(pill, number) : std::nullopt;
    return diff ? std::optional(pemma::diffCard(*diff)) : std::nullopt;
  };
  controller.screens.latestDiff = [&hooks](const std::string& pill) -> std::optional<pemma::DiffCard> {
    const auto* diffs = hooks.sessionDiffs(pill);
    return diffs && !diffs->empty() ? std::optional(pemma::diffCard(diffs->back())) : std::nullopt;
  };
  // A row of Tarnwick's card chosen with the keys opens as a click on it does.
  controller.screens.openCardSession = [](const std::string& id) {
    if (pemma::TarnwickBridge::write(pemma::link::Open{id, "", true})) pemma::TarnwickBridge::activateParent();
  };
  // Demo mode: answers to its own cards stay in the demo, never reach a relay.
  pemma::DemoEngine demo(state, queue, bus);
  controller.demoActive = [&demo] { return demo.isActive(); };
  settings.view.integrationServices = pemma::programIntegrationServices(state);
  settings.view.generalServices = {
      .demo = &demo,
      .hotKeys = &hotKeys,
      .screens =
          [] {
            std::vector<pemma::ConnectedScreen> screens;
            for (const pemma::Monitor& m : pemma::connectedMonitors(glfwGetX11Display()))
              if (!m.id.empty()) screens.push_back({m.id, m.name.empty() ? m.id : m.name});
            return screens;
          },
      .revealSoundsFolder = [] { pemma::SoundEngine::shared().revealCustomFolder(); },
      .reloadSounds =
          [] {
            pemma::SoundEngine& engine = pemma::SoundEngine::shared();
            engine.preload();
            engine.play("pop");
            return int(engine.customized().size());
          },
      .customSoundCount = [] { return int(pemma::SoundEngine::shared().customized().size()); },
      .restart =
          [] {
            restartRequested = true;
            quitRequested = true;
            glfwPostEmptyEvent();
          },
      .updatesBlock =
          [&bus, section = std::make_shared<pemma::UpdateSettingsSection>()] {
            pemma::drawUpdateSettingsSection(*section, pemma::MacUpdater::shared(), bus);
          },
  };
  demo.realQuestionWaiting = [&hooks] { return !hooks.questions().entries.empty(); };
  demo.realApprovalWaiting = [&state] {
    return state.pendingApproval.has_value() && state.pendingApproval->sessionId != pemma::DEMO_SESSION;
  };
  demo.showQuestion = [&controller](std::optional<pemma::AskQuestion> q) {
    controller.screens.question = {std::move(q), {}};
  };
  demo.addDiff = [&hooks](const std::string& pill, pemma::FileDiff diff) { return hooks.appendSessionDiff(pill, std::move(diff)); };
  demo.removeDiff = [&hooks](const std::string& pill, int id) { hooks.removeSessionDiff(pill, id); };
  demo.setDemoSummary = [recap](std::optional<pemma::WeeklySummary> week) { recap->demoSummaryOverride = std::move(week); };
  // The recap card reads last week each time it comes up.
  controller.screens.weeklySummary = [recap] { return recap->weeklySummary(std::nullopt, std::chrono::system_clock::now()); };
  // The recap card's Share: the week's picture in a window of its own, with Copy and Save.
  pemma::RecapShareWindow recapShare((*window)->glfw(), atlas.atlas.get(), queue);
  controller.screens.shareRecap = [&recapShare, &defaults](const pemma::WeeklySummary& summary) {
    recapShare.show(summary, defaults.boolValue("recapHideProjects").value_or(false));
  };
  // After an upgrade: the new version's notes once the island is free.
  controller.screens.whatsNew = std::make_shared<pemma::WhatsNewCenter>(
      state, defaults, queue, bus,
      pemma::programWhatsNewServices(recap, pemma::FlowStore::shared(), pemma::FlowStore::folder(), notes.taker()));
  controller.screens.whatsNew->noteLaunch(pemma::MacUpdater::currentVersion());
  controller.screens.onEvent = [&hooks, &demo, previous = controller.screens.onEvent](const pemma::ScreenEvent& event) {
    if (demo.takeScreenEvent(event)) return;
    if (!pemma::answerAgent(hooks, event) && previous) previous(event);
  };
  // The island chat: its model choice, and while demo mode runs the demo's
  // typed answer in place of any provider.
  auto chatModels = std::make_shared<pemma::ChatModels>(defaults, pemma::programModelServices(queue));
  auto chat = std::make_shared<pemma::LiveClaudeService>(
      queue, chatModels, [](const std::string& account) { return pemma::KeychainStore::shared().value(account); });
  chat->demoActive = [&demo] { return demo.isActive(); };
  chat->demoStream = [&demo](pemma::AppState&, std::function<void()> done) {
    demo.streamChatResponse("", demo.generation(), std::move(done));
  };
  controller.screens.models = chatModels;
  controller.screens.chat = chat;
  settings.view.chatModels = chatModels;
  // Dictation into any program: the key watched, the pill drawn each turn,
  // the words pasted where the focus is; the note taker borrows the pill.
  pemma::ProgramDictation dictation(
      queue, defaults,
      {.share = (*window)->glfw(),
       .atlas = atlas.atlas.get(),
       .modelCLI = [chatModels]() -> std::optional<pemma::SubscriptionCLI> {
         if (!chatModels->usesSubscription(pemma::ChatProvider::anthropic)) return std::nullopt;
         return chatModels->installedCLI(pemma::ChatProvider::anthropic);
       },
       .copy = [&window](const std::string& text) { glfwSetClipboardString((*window)->glfw(), text.c_str()); }});
  dictation.lendPill(notes.pill, [&notes] { notes.toggleCallRecording(); }, [&notes] { notes.taker().stop(); },
                     [&notes] { notes.updateRecordEntry(); });
  dictation.start();
  // The capture card's hint names the dictation key while dictation is on.
  controller.screens.captureDictationKey = [&dictation]() -> std::optional<std::string> {
    const pemma::FlowDictation& flow = dictation.engine();
    if (!flow.isEnabled()) return std::nullopt;
    return flow.keyLabel();
  };
  // The subscription rows are looked up again whenever the locator learns more.
  bus.observe(pemma::lumkin::cliLocatorChanged, [&settings](const pemma::BusObject&) { ++settings.view.chat.cliScan; });
  tray.setDemoActive(false);
  demoToggle = [&demo, &tray] {
    demo.toggle();
    tray.setDemoActive(demo.isActive());
  };
  controller.startPolling();
  // The user is at the machine while the screen is unlocked and input came
  // within the absence interval; only then may agents' events open the island.
  bool screenLocked = false;
  pemma::InputIdleClock idleClock(glfwGetX11Display());
  // The idle counter is a round trip to the X server; the loop reads it at
  // most once a second, far finer than the absence interval it meets.
  pemma::IdleReading idleReading;
  // The mascot feels the machine while it can be seen.
  pemma::MachineVitals vitals(queue, bus, defaults,
                              pemma::VitalsSources::system([&idleClock] { return idleClock.idleSeconds().value_or(0); }));
  vitals.onScreen = [&state] { return pemma::mascotSeen(state); };
  pemma::MachineVitals::setShared(&vitals);
  // Through the shared pointer, which the vitals clear as they go: objects
  // ended after them may still announce changes.
  state.onChange([] {
    if (pemma::MachineVitals* shared = pemma::MachineVitals::shared()) shared->refreshRunning();
  });
  vitals.start();
  // The phone link: Android phones on the local network follow the island.
  pemma::AndroidLinkService phoneLink(pemma::programAndroidLinkParts(state, queue, defaults, demo, hooks));
  pemma::AndroidLinkService::setShared(&phoneLink);
  hooks.onQuestionsChange([&phoneLink] { phoneLink.questionsChanged(); });
  if (defaults.boolValue(pemma::ANDROID_LINK_ENABLED).value_or(false)) phoneLink.start();
  settings.view.generalServices.phoneLinkBlock = [&phoneLink, &defaults,
                                                  box = std::make_shared<pemma::AndroidLinkSettingsBox>(),
                                                  services = pemma::programAndroidLinkBoxServices(nullptr)] {
    pemma::drawAndroidLinkBox(*box, &phoneLink, defaults, services);
  };
  // The listening engine (its switch holds itself off unless the test seam is set).
  // Spoken answers: espeak-ng through the sounds' PulseAudio client.
  // With "voiceTTSEngine" "elevenlabs" and a key, sentences come from ElevenLabs.
  pemma::ProgramSpeech speech;
  std::unique_ptr<pemma::VoiceSpeaker>& speaker = speech.speaker;
  if (pemma::SoundOutput* output = sounds.output()) {
    speech = pemma::makeProgramSpeech(queue, defaults, *output);
    speakAnswer = [&speaker](const std::string& text, const std::string& locale) {
      if (speaker) speaker->enqueue(text, locale);
    };
    voiceSpeaker = speaker.get();
  }
  // Spotify and the desktop's player are turned down while a command is spoken.
  pemma::LiveVoicePlayers voicePlayers(state, &music, &spotify);
  std::unique_ptr<pemma::VoiceEngine> voice = pemma::makeProgramVoiceEngine(
      queue, bus, state, defaults, pemma::VoiceBrain::shared(), [&speaker] { return speaker && speaker->isBusy(); },
      &voicePlayers);
  voiceEngine = voice.get();
  controller.talkToAssistant = [&] {
    pemma::talkToAssistant(*voice, [&speaker] {
      if (speaker) speaker->stopPlayback();
    });
  };
  // The island mascot's listening look follows the microphone and the words heard.
  pemma::hearVoice(controller, [&voice] { return voice->micLevel(); }, [&voice] { return voice->commandTranscript(); });
  controller.screens.voiceTranscript = [&voice] { return voice->commandTranscript(); };
  // The caption hears the live words; it moves with the island, to another
  // screen or another scale too.
  pemma::followVoiceEngine(*voice, &caption, voiceTurn);
  const int captionFollowsScreen =
      bus.observe(pemma::lumkin::islandScreenChanged, [&caption](const pemma::BusObject&) { caption.islandChanged(); });
  state.onChange([&caption, &state, seen = std::make_shared<std::pair<pemma::IslandMode, pemma::IslandView>>(
                                        state.mode, state.view)] {
    if (*seen == std::pair{state.mode, state.view}) return;
    *seen = {state.mode, state.view};
    caption.islandChanged();
  });
  pemma::PowerWatch power(
      queue,
      [&] {
        screenLocked = true;
        controller.pausePolling();
        voice->setScreenLocked(true);
      },
      [&] {
        screenLocked = false;
        controller.resumePolling();
        voice->setScreenLocked(false);
      },
      // Back from sleep: the weekly recap may have come due meanwhile, and a
      // focus-timer phase may have ended.
      [&] {
        bus.post(pemma::lumkin::checkMondayRecap);
        pemma::RarurididaController::shared().rearm();
        if (pemma::WhatsAppController* wa = pemma::WhatsAppController::program()) wa->wokeFromSleep();
      },
      // The listening engine also rests while the machine sleeps and in power-saver.
      [&voice](bool asleep) { voice->setScreenSleeping(asleep); },
      [&voice](bool low) { voice->setLowPowerMode(low); });
  // And while the screens sleep (the screen saver on, or the monitors off),
  // when the island's polling and the desktop mascot rest as for a lock.
  platform::desktop::screen_sleep::Watch screensAsleep([&queue, &voice, &controller](bool asleep) {
    queue.post([&voice, &controller, asleep] {
      voice->setScreenSleeping(asleep);
      if (asleep) controller.pausePolling();
      else controller.resumePolling();
    });
  });
  // The screen captures: Super+Shift+S into the capture card, Super+Shift+2 onto the clipboard.
  pemma::ProgramCapture captures(queue, state, bus);
  controller.screens.capture = &captures.capture();
  // A capture waiting on its card goes with the next dictation, before its text.
  pemma::sendCapturesWithDictations(dictation.engine(), captures.capture());
  pemma::AnnotationWindow annotation((*window)->glfw(), atlas.atlas.get(), captures.clipboard());
  captures.annotate = [&annotation](const std::string& path) { annotation.open(path); };
  controller.captureScreen = [&captures] { captures.captureZone(); };
  controller.quickScreenshot = [&captures] { captures.quickScreenshot(); };
  hotKeys.start([&](pemma::ShortcutAction action) { controller.handleHotKey(action); });
  pemma::appendAppLog("lk.log", "Pemma started");
  // Beside Tarnwick: its notch settings and its sessions come from the feed folder.
  std::optional<pemma::TarnwickFeed> feed;
  if (auto folder = pemma::TarnwickFeed::folder(); folder && !pemma::linkKey())
    pemma::appendAppLog("lk.log", "Pemma: no link key came from tarnwick; its feed is not read");
  else if (folder) {
    feed.emplace(*folder, *pemma::linkKey(), queue, defaults);
    auto write = [](const pemma::link::PemmaRequest& r) { return pemma::TarnwickBridge::write(r); };
    feed->start({.needsYou = [&](const std::vector<std::string>& ids) {
                   pemma::raiseNeedsYou(ids, state, bus, pemma::SoundEngine::shared());
                 },
                 .hooks = [write](pemma::link::HooksAction action) {
                   auto installer = pemma::claudeHookInstaller();
                   pemma::runHooksRequest(action, installer, write);
                 },
                 .sends = [](const pemma::link::FeedSends& sends) { pemma::TarnwickChat::shared().sendsChanged(sends); },
                 .showSettings = [&settings](const std::string& section) { settings.show(section); }});
    // "Sending…", "Sent to …" and the emptied prompt show without waiting for the pointer.
    pemma::TarnwickChat::shared().onChange([&] { (*window)->needsDisplay(); });
    // Tarnwick learns at once whether the relay is in Claude Code's settings.
    write(pemma::link::HooksStatus{pemma::claudeHookInstaller().installed(), std::nullopt});
  }
  // Read once the feed has written its launch defaults.
  pemma::ParentWatch parent(pemma::ParentHandle::fromEnvironment(), [] {
    quitRequested = true;
    glfwPostEmptyEvent();
  });

  while (!quitRequested && !glfwWindowShouldClose((*window)->glfw())) {
    // Sleep until input, a posted closure or the next delayed step (the
    // pointer poll keeps one scheduled, and so does an animation's next frame).
    double wait = queue.secondsUntilNextStep().value_or(1.0);
    // The focus timer's card and pill count down twice a second while it is set.
    const bool timerSet = pemma::RarurididaController::shared().phase() != pemma::RarurididaPhase::idle;
    if (timerSet) wait = std::min(wait, 0.5);
    if (auto due = dictation.wait()) wait = std::min(wait, *due);
    // Clicks and keys queued for later frames are shown at once, not at an
    // animation's pace: a quick typist's keys reach the field as typed.
    if ((*window)->inputWaiting() || settings.inputWaiting()) wait = 0;
    if (wait > 0) glfwWaitEventsTimeout(wait);
    else glfwPollEvents();
    if (timerSet) (*window)->needsDisplay();
    state.isPresent = pemma::userPresent(screenLocked, idleReading.at(idleClock), state.absenceInterval());
    queue.runReady();
    hotKeys.dispatchPending();
    escape.dispatchPending();
    displays.dispatchPending();
    const std::optional<pemma::RunningApp> frontBefore = state.lastExternalApp;
    frontApp.dispatchPending(state);
    desktopChat.frontChanged(frontBefore, state.lastExternalApp);
    escape.setListening(state.mode == pemma::IslandMode::expanded);
    if (instance::take_activation()) delegate.openIsland();
    if (instance::take_yield()) {
      // Tarnwick started a Pemma of its own, linked to it: this one ends for it.
      pemma::appendAppLog("lk.log", "Pemma: tarnwick started its own pemma; this one gives way");
      quitRequested = true;
    }
    const bool islandMoving = (*window)->drawIfNeeded();
    bool animating = islandMoving;
    if (settings.drawIfNeeded()) animating = true;
    // The shown caption follows the live words and the pointer.
    if (captionWindow && (captionWindow->drawIfNeeded() || captionWindow->isShown())) animating = true;
    annotation.drawIfNeeded();
    dictation.turn();  // its pill's own window: it asks for its frames through `wait`
    if (recapShare.drawIfNeeded()) animating = true;
    // The next frame comes when the animation needs it, not at the next
    // wake-up: the island growing or shrinking 60 times a second, moving 30
    // times, another window's animation 10 times.
    if (animating) controller.redrawAfter(islandMoving ? ((*window)->resizing() ? 1.0 / 60 : 1.0 / 30) : 0.1);
  }

  // A call being recorded ends first: both files are completed and the note
  // is left for the next start to process.
  notes.shutdown();
  // A zone being chosen is given up (slop is killed).
  captures.shutdown();
  annotation.close();
  // Dictation stops watching the key; a text on its way is pasted first.
  dictation.shutdown();
  // Quitting stops a chat turn in flight: its transfer closes, its command
  // line's process group is killed.
  chat->cancel();
  // A copy into the inbox still running ends first; its report is not read.
  dropCopies.wait();
  // A release check or a download under way stops; an install past its
  // download finishes, and the next start runs the new copy.
  pemma::MacUpdater::shared().shutdown();
  demo.stop();
  // The login shell's answer (at most its own time limit away) would post to
  // the queue and bus that end with this function.
  pemma::CLILocator::shared().waitForShell();
  pemma::CLILocator::shared().onChanged = nullptr;
  // Lookups off the main thread (mail, pictures, model lists, Hermes's
  // probe, the desktop program's reading) end before what they answer to;
  // a mail on its way to Resend is let go. The keys' load stops at its next
  // account and a key being saved is saved first.
  pemma::KeychainStore::shared().stopLoading();
  pemma::programKeyKeeper().drain();
  queue.stopWork();
  delegate.applicationWillTerminate();
  controller.voiceCollapsed = nullptr;
  bus.remove(captionFollowsScreen);
  caption.releasePanel();
  pemma::hearVoice(controller, nullptr, nullptr);  // the voice engine goes first
  captionWindow = nullptr;
  platform::window::gl_render::shutdown();
  ImGui::DestroyContext();
  platform::window::fonts::current() = {};
  platform::window::wake::set(nullptr);
  queue.setWake(nullptr);
  if (dropReceiver) dropReceiver->reset();
  window->reset();
  glfwTerminate();
  instance::release();
  if (updatedProgram) {
    // The new file at the same path, with the same arguments and
    // environment; the grabs and the hook socket went with the teardown.
    ::execv(updatedProgram->c_str(), argv);
    const std::string why = std::strerror(errno);
    pemma::appendAppLog("lk.log", "[Update] failed: " + pemma::updateText("update.error.restart") + " (" + why + ")");
    // The old program goes back in its place, and runs again.
    pemma::UpdateInstallSetup setup = pemma::UpdateInstallSetup::fromEnvironment();
    setup.program = *updatedProgram;  // this process's own file is the replaced one now
    if (pemma::restorePrevious(setup)) ::execv(updatedProgram->c_str(), argv);
  }
  if (restartRequested) {
    // The grabs went with the X connection and every descriptor is close-on-exec.
    const std::string language = pemma::languageEnvironment(pemma::storedLanguage(defaults));
    if (language.empty()) ::unsetenv("LANGUAGE");
    else ::setenv("LANGUAGE", language.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    pemma::appendAppLog("lk.log", std::string("Pemma: could not start again: ") + std::strerror(errno));
  }
  return 0;
}
