/*
 * Draws one frame of the open island and acts on what the user did in it. drawIslandScreen clears
 * what belongs to screens not on show, draws the one `state.view` names, and passes the event it
 * may return to routeScreenEvent, which changes the view or the diff card, opens things through
 * the function members of IslandScreens and then tells `onEvent`. Services left unset are filled
 * in when first needed, with lambdas that hold references to the IslandScreens, AppState and Bus,
 * so those must stay in place as long as the lambdas do. The height and key functions work on the
 * same two objects outside the drawing.
 */
#include "IslandScreens.hpp"

#include <imgui.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <platform/lang.hpp>
#include <platform/log.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <OlvaneKit/Agents/CLIRelay.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>

#include <map>

#include <Pemma/Cards/SetupChecks.hpp>
#include <Pemma/Chat/ChatService.hpp>
#include "ApprovalScreen.hpp"
#include "../Capture/CaptureCardView.hpp"
#include "../Updater/MacUpdater.hpp"
#include "../Recap/WhatsNewCard.hpp"
#include "../Updater/UpdateCard.hpp"
#include "../Voice/VoiceResultScreen.hpp"
#include "IslandControls.hpp"
#include "OpenTargets.hpp"

namespace pemma {

namespace {

/// A 16-point circle with an arrow pointing up and right; true when tapped.
bool openButton(ImDrawList* dl, ImVec2 at) {
  // The hit area is submitted before anything is drawn because IsItemHovered below asks about the
  // last submitted item. The id is fixed, so a second such button in the same ImGui id scope would
  // clash with this one.
  ImGui::SetCursorScreenPos(at);
  const bool tapped = ImGui::InvisibleButton("##open-target", {16, 16});
  const ImVec2 c{at.x + 8, at.y + 8};
  dl->AddCircleFilled(c, 8, IM_COL32(255, 255, 255, 18));
  const ImU32 ink = hexColor(ImGui::IsItemHovered() ? "#B0B5BE" : "#5F646D");
  // Three strokes meet at the arrow's tip, 2.5 points right of and above the centre. With `at`
  // (100, 50) the centre is (108, 58) and the tip (110.5, 55.5); the two head strokes run 3.5
  // points left and down from there.
  dl->AddLine({c.x - 2.5f, c.y + 2.5f}, {c.x + 2.5f, c.y - 2.5f}, ink, 1.3f);
  dl->AddLine({c.x - 1, c.y - 2.5f}, {c.x + 2.5f, c.y - 2.5f}, ink, 1.3f);
  dl->AddLine({c.x + 2.5f, c.y - 2.5f}, {c.x + 2.5f, c.y + 1}, ink, 1.3f);
  return tapped;
}

/// Turns the chat to `provider` (the mascot surprised, a pop) unless it is
/// already the one, and shows the prompt either way.
void switchChatProvider(AppState& state, Bus& bus, ChatProvider provider) {
  if (state.chatProvider() != provider) {
    state.setChatProvider(provider);
    bus.post(lumkin::triggerEmote, BotEmote::surprised);
    SoundEngine::shared().play("pop");
  }
  // The view is assigned before the change is signalled, so whoever reacts to the signal reads the
  // new view.
  state.view = IslandView::prompt;
  state.signalChange();
}

/// A line the island opens on to tell the user what did not work, with the
/// error sound.
void sayOnIsland(AppState& state, Bus& bus, std::string text) {
  platform::log::error("Pemma: " + text);
  SoundEngine::shared().play("error");
  // The text is moved only now, after the log line has used it, and before the expand request, so
  // the note has its words when the island opens on it.
  state.noteMessage = std::move(text);
  bus.post(lumkin::hookExpand, IslandView::note);
}

/// The session opened in Tarnwick. Pemma started on its own has no Tarnwick
/// to ask: it starts Tarnwick (whose own Pemma then takes its place), and
/// says so on the island when it cannot.
void openSessionInTarnwick(IslandScreens& screens, AppState& state, Bus& bus, const AgentTask& task) {
  // A true answer ends here. An unset function and a false answer are treated alike and lead to
  // the start below; without `startTarnwick` the result is the translated error, which then
  // reaches the island as a note.
  if (screens.openInTarnwick && screens.openInTarnwick(task)) return;
  auto started = screens.startTarnwick
                     ? screens.startTarnwick(task)
                     : std::unexpected(std::string(platform::lang::tr("The session cannot open in Tarnwick: Tarnwick is not running.",
                                                                      "La sesión no puede abrirse en Tarnwick: Tarnwick no está abierto.")));
  if (!started) sayOnIsland(state, bus, started.error());
}

/// Opens what the focused pill stands for.
void openAgentTarget(IslandScreens& screens, AppState& state, Bus& bus, const AgentTask* task) {
  if (task == nullptr) return;
  // The address is an argument of its own, so no shell splits or expands it. One that safeWebURL
  // refuses, or an unset `launch`, ends quietly with no note on the island.
  auto web = [&](const std::string& url) {
    if (!safeWebURL(url) || !screens.launch) return;
    platform::process::Command command;
    command.new_session = true;
    command.argv = {"xdg-open", url};
    screens.launch(command);
  };
  const PillTarget target = pillTarget(*task);
  switch (target.kind) {
    case PillTarget::Kind::nothing: break;
    case PillTarget::Kind::claudeHost: {
      // The application that hosts the session, else the session in Tarnwick.
      AgentTask host = *task;
      // Only the copy loses its bundle id, so activateTerminal has the host application to go by,
      // while the fallback below still gets the task unchanged.
      host.sessionBundleId.reset();
      const bool raised = host.hostApp && screens.activateTerminal && screens.activateTerminal(host);
      if (!raised) openSessionInTarnwick(screens, state, bus, *task);
      break;
    }
    case PillTarget::Kind::webPage: web(target.text); break;
    case PillTarget::Kind::app: {
      // The application is tried first. The page is opened only when that fails and the target
      // names one, so a target without a page ends here silently.
      if (screens.openApp && screens.openApp(target.text)) break;
      if (target.fallbackPage.empty() || !screens.openPage) break;
      // The failure callback runs later, so the name and address are captured by value: the task
      // and `target` may be gone by then. `state` and `bus` are held by reference and must outlive
      // the opening.
      screens.openPage(target.fallbackPage, [&state, &bus, name = task->name, url = target.fallbackPage](PageOpening opening) {
        sayOnIsland(state, bus, cannotOpenText(name, url, opening));
      });
      break;
    }
    case PillTarget::Kind::terminal: {
      AgentTask host = *task;
      // The reverse of the claudeHost case: the host application is dropped so that it cannot
      // decide which window is raised, and the bundle id stays only when the target asks for it.
      host.hostApp.reset();
      if (!target.withSessionBundle) host.sessionBundleId.reset();
      if (screens.activateTerminal) screens.activateTerminal(host);
      break;
    }
    case PillTarget::Kind::chatProvider: switchChatProvider(state, bus, target.provider); break;
    case PillTarget::Kind::n8n:
      // An unset function and a missing address both end as nothing; a kept address still passes
      // the check inside `web`.
      if (auto url = screens.n8nUrl ? screens.n8nUrl() : std::nullopt) web(*url);
      break;
  }
}

bool pathExists(const std::string& path) {
  // The error_code overload turns a path that cannot be examined into false instead of an
  // exception.
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

ChatModels& programModels(IslandScreens& screens) {
  // Made on the first call and then kept, so the prompt, the picker, the card services and the
  // chat client work on one model choice. A `models` set beforehand is used as it is.
  if (!screens.models) screens.models = std::make_shared<ChatModels>(Defaults::shared(), programModelServices(MainQueue::main()));
  return *screens.models;
}

/// The card's services from the island's own, where a test set none.
void wireCardServices(IslandScreens& screens, AppState& state, Bus& bus) {
  // This runs before each drawing of an integration card, so a service is filled only while it is
  // empty. That keeps a test's own functions, and also the state inside a lambda, such as the
  // relay answers remembered below.
  CardServices& services = screens.card.services;
  if (!services.openWeb)
    services.openWeb = [&screens](const std::string& url) {
      if (!safeWebURL(url) || !screens.launch) return;
      platform::process::Command command;
      command.new_session = true;
      command.argv = {"xdg-open", url};
      screens.launch(command);
    };
  // `screens.copy` is looked up when the text is copied, not here, so a clipboard function set
  // later still takes effect.
  if (!services.copy)
    services.copy = [&screens](const std::string& text) {
      if (screens.copy) screens.copy(text);
    };
  if (!services.appInstalled)
    services.appInstalled = [](const std::string& desktopId) { return desktopEntryFile(desktopId).has_value(); };
  if (!services.launchApp)
    services.launchApp = [&screens](const std::string& desktopId) {
      if (auto command = launchCommand(desktopId); command && screens.launch) screens.launch(*command);
    };
  if (!services.secret)
    services.secret = [](const std::string& account) { return KeychainStore::shared().value(account); };
  if (!services.relayInstalled)
    services.relayInstalled = [seen = std::map<std::string, std::pair<double, bool>, std::less<>>()](
                                  std::string_view baseId) mutable {
      const double now = MainQueue::main().now();
      auto found = seen.find(baseId);
      // An answer is reused for less than a second per base id, which spares the check on each
      // frame: one found at 10.0 still serves at 10.5, and a question at 11.0 checks again. The
      // map's transparent comparison lets find take the string_view without building a string.
      if (found != seen.end() && now - found->second.first < 1) return found->second.second;
      const char* home = std::getenv("HOME");
      const bool installed = relayInstalledFor(baseId, home ? home : "", HookWire::hookScriptPath());
      seen[std::string(baseId)] = {now, installed};
      return installed;
    };
  // Raises the host as the claudeHost target does, but without that case's fallback to Tarnwick
  // when nothing comes forward.
  if (!services.activateHost)
    services.activateHost = [&screens](const AgentTask& task) {
      AgentTask host = task;
      host.sessionBundleId.reset();
      if (screens.activateTerminal) screens.activateTerminal(host);
    };
  if (!services.openInTarnwick)
    services.openInTarnwick = [&screens, &state, &bus](const AgentTask& task) {
      openSessionInTarnwick(screens, state, bus, task);
    };
  if (!services.chatWith)
    services.chatWith = [&state, &bus](ChatProvider provider) { switchChatProvider(state, bus, provider); };
  // None has two causes here: the provider is not used through a subscription, or it is but no
  // tool was found for it.
  if (!services.subscriptionTool)
    services.subscriptionTool = [&screens](ChatProvider provider) -> std::optional<std::string> {
      ChatModels& models = programModels(screens);
      if (!models.usesSubscription(provider)) return std::nullopt;
      auto tool = models.subscriptionTool(provider);
      if (!tool) return std::nullopt;
      return std::string(info(*tool).displayName);
    };
  if (!services.chatModel)
    services.chatModel = [&screens](ChatProvider provider) { return programModels(screens).model(provider); };
  if (!services.serverURL)
    services.serverURL = [&screens](ChatProvider provider) { return programModels(screens).serverURL(provider); };
}

}  // namespace

bool drawIslandScreen(IslandScreens& screens, AppState& state, Bus& bus, ImDrawList* dl, ImVec2 a, ImVec2 b) {
  const AgentTask* focus = state.focusTask();
  // At most one event leaves a frame. On the overview the open button is tested after the card, so
  // its click replaces an event the card returned in the same frame.
  std::optional<ScreenEvent> event;
  // These resets run on each frame that shows another screen, not just on the change, so a screen
  // that comes back counts as newly arrived.
  if (state.view != IslandView::question) screens.questionCard.inView = false;
  // Leaving the overview drops the diff card and the ticker, so coming back shows the focused task
  // again, with its ticker at the start.
  if (state.view != IslandView::overview) {
    screens.diff.reset();
    screens.ticker = Ticker{};
    screens.tickerTask.clear();
  }
  // Worked out anew each frame; it stays false on other screens and while a diff card covers the
  // task.
  screens.tickerMoves = false;
  if (state.view != IslandView::prompt) {
    screens.prompt.inView = false;
    screens.prompt.tarnwickPicker.moving = false;
  }
  if (state.view != IslandView::launch) screens.launchScreen.inView = false;
  if (state.view != IslandView::mail) screens.mail.inView = false;
  if (state.view != IslandView::recap) screens.recapCard.inView = false;
  if (state.view != IslandView::wardrobe) leaveWardrobe(screens.wardrobe, state);
  switch (state.view) {
    case IslandView::overview:
      // A diff card takes the whole overview: the ticker does not advance under it and the open
      // button is not drawn.
      if (screens.diff) {
        event = drawDiffCard(dl, a, b, *screens.diff);
        break;
      }
      // A ticker starts afresh for each task it shows.
      if (focus == nullptr || focus->id != screens.tickerTask) {
        // With no focused task the condition holds on each frame, so the ticker simply stays at
        // its start and `tickerTask` stays empty.
        screens.ticker = Ticker{};
        screens.tickerTask = focus ? focus->id : std::string();
      }
      updateTicker(screens.ticker, focus, screens.clock ? screens.clock() : MainQueue::main().now());
      if (focus != nullptr && focus->isIntegration) {
        screens.feedRefresh.shown(focus->id, ImGui::GetFrameCount(), GithubPoller::shared());
        wireCardServices(screens, state, bus);
        event = drawIntegrationCard(dl, a, b, screens.card,
                                    screens.card.registry ? *screens.card.registry : CardRegistry::program(), *focus, state, bus, &screens.ticker);
      } else {
        // A session offers no rows to the keyboard.
        state.cardItemCount = 0;
        event = drawSession(dl, a, b, focus, screens.ticker);
      }
      // A task with session lines does not ask for frames on the ticker's account, even if the
      // ticker would be rolling.
      screens.tickerMoves = focus != nullptr && focus->sessionLines.empty() && tickerMoves(screens.ticker, focus);
      // An integration card that moves by itself asks for frames through the same flag, whatever
      // the line above decided.
      if (focus != nullptr && focus->isIntegration && screens.card.moving) screens.tickerMoves = true;
      // The open button at the card's top right: what the focused pill stands for.
      if (!state.showingPlanDetail && !(focus != nullptr && focus->id == "integration_raruridida") &&
          openButton(dl, {b.x - 10 - 16, a.y + 8}))
        event = ScreenEvent{ScreenEvent::Kind::openTarget, "", std::nullopt};
      break;
    case IslandView::approval: event = drawApproval(dl, a, b, focus, state.pendingApproval); break;
    case IslandView::question: event = drawQuestion(dl, a, b, screens.questionCard, screens.question, state.tasks); break;
    case IslandView::error: event = drawError(dl, a, b, focus, screens.n8nAddress); break;
    case IslandView::finished: event = drawFinished(dl, a, b, focus); break;
    case IslandView::empty: event = drawEmpty(dl, a, b); break;
    case IslandView::confused: drawConfused(dl, a, b); break;
    case IslandView::prompt: {
      if (!screens.chat) {
        // Fills `screens.models` first, because the shared pointer itself is handed to the chat
        // client next and would otherwise be empty on the first prompt.
        programModels(screens);
        screens.chat = std::make_shared<LiveClaudeService>(MainQueue::main(), screens.models, [](const std::string& account) {
          return KeychainStore::shared().value(account);
        });
      }
      PromptScreen& prompt = screens.prompt;
      prompt.models = &programModels(screens);
      followPromptModels(prompt, programModels(screens), state.chatProvider());
      prompt.copy = screens.copy;
      // While the picker is open the prompt under it takes no input, and a
      // press outside the picker closes it.
      const bool picking = prompt.showModelPicker;
      // `picking` holds the state from before the prompt is drawn, so BeginDisabled and the press
      // test below agree even when drawPrompt opens or closes the picker in this frame.
      ImGui::BeginDisabled(picking);
      event = drawPrompt(dl, a, b, prompt, state, *screens.chat, screens.dictation.get());
      ImGui::EndDisabled();
      if (prompt.showModelPicker) {
        ChatModels& models = programModels(screens);
        const float height = modelPickerHeight(state.chatProvider(), models);
        // The picker ends 6 points above the chip, with their right edges in line. For a chip top
        // of 300 and a height of 120 it spans 174 to 294.
        const ImVec2 topRight{prompt.chipRight, prompt.chipTop - 6 - height};
        const ImVec2 bottomLeft{topRight.x - MODEL_PICKER_WIDTH, prompt.chipTop - 6};
        // `picking` is required so that the press that opens the picker is not also taken as one
        // outside it, the chip being outside its rectangle. The last argument tests the full
        // rectangle, without ImGui's clipping.
        if (picking && ImGui::IsMouseClicked(0) &&
            !ImGui::IsMouseHoveringRect({bottomLeft.x, topRight.y}, {topRight.x, bottomLeft.y}, false))
          prompt.showModelPicker = false;
        else drawModelPicker(topRight, state, bus, models, prompt.showModelPicker, prompt.pickerSeen);
      }
      // Cleared on each frame without a picker, so the next opening starts afresh.
      if (!prompt.showModelPicker) prompt.pickerSeen.reset();
      break;
    }
    case IslandView::note: drawNote(dl, a, b, state); break;
    case IslandView::wardrobe: drawWardrobe(dl, a, b, screens.wardrobe, state, bus); break;
    case IslandView::mail: drawMail(dl, a, b, screens.mail, state, bus, screens.mailServices); break;
    case IslandView::searching: drawSearching(dl, a, b, state, &screens.searchingChip); break;
    case IslandView::result: event = drawResult(dl, a, b, state, screens.copy); break;
    case IslandView::upload:
    case IslandView::uploading: {
      // Both upload screens take their time from the one timeline, so the change from one to the
      // other does not restart it.
      const double now = screens.dropTimeline.at(screens.clock ? screens.clock() : MainQueue::main().now(),
                                                 state.mode == IslandMode::expanded);
      if (state.view == IslandView::upload) drawUpload(dl, a, b, state, now);
      else drawUploading(dl, a, b, state, now);
      break;
    }
    case IslandView::choose: drawChoose(dl, a, b, state); break;
    case IslandView::update: drawUpdateCard(dl, a, b, screens.updater ? *screens.updater : MacUpdater::shared()); break;
    case IslandView::whatsNew: {
      // Without a centre nothing is drawn, yet the function still returns true: the screen counts
      // as handled here.
      if (!screens.whatsNew) break;
      WhatsNewCenter& center = *screens.whatsNew;
      const std::string running = MacUpdater::currentVersion();
      switch (drawWhatsNewCard(dl, a, b, center.release, center.page, center.stats, running)) {
        case WhatsNewAction::next: center.next(); break;
        case WhatsNewAction::allChanges: center.openReleasePage(running); break;
        case WhatsNewAction::ok: center.dismiss(); break;
        case WhatsNewAction::none: break;
      }
      break;
    }
    case IslandView::recap: {
      RecapCard& card = screens.recapCard;
      card.canShare = static_cast<bool>(screens.shareRecap);
      // The flag is cleared above whenever another screen is drawn, so the summary is read once
      // per visit and not on each frame. A recap that stays on show keeps the summary it came up
      // with.
      if (!card.inView) {
        card.inView = true;
        card.summary = screens.weeklySummary ? screens.weeklySummary() : std::nullopt;
      }
      const RecapCardAction action = drawRecapCard(dl, a, b, card);
      if (action == RecapCardAction::ok) bus.post(lumkin::islandCollapse);
      if (action == RecapCardAction::share && card.summary && screens.shareRecap) screens.shareRecap(*card.summary);
      break;
    }
    case IslandView::launch: {
      LaunchServices& services = screens.launchServices;
      if (services.launcher == nullptr) services.launcher = &SessionLauncher::shared();
      // With no HOME the value stays empty, and the variable is read again on the next frame.
      if (services.home.empty()) {
        const char* home = std::getenv("HOME");
        services.home = home ? home : "";
      }
      if (!services.pickFolder) {
        services.pickFolder = [](LaunchScreen& screen) {
          namespace picker = platform::desktop::file_picker;
          auto started = picker::Picker::start({picker::Kind::Folder, "Choose a project folder", {}, std::nullopt});
          // A started picker moves into the launch screen, which owns it from then on; a failed
          // start leaves its reason in `failure`.
          if (started) screen.picker.emplace(std::move(*started));
          else screen.failure = started.error();
        };
      }
      event = drawLaunch(dl, a, b, screens.launchScreen, services, screens.dictation.get());
      break;
    }
    case IslandView::listening:
      drawVoiceListening(dl, a, b, true,
                         state.voiceResult ? std::optional(voiceScreenResult(*state.voiceResult)) : std::nullopt,
                         screens.voiceTranscript ? screens.voiceTranscript() : "", ImGui::GetTime());
      break;
    case IslandView::voiceResult: drawVoiceResult(dl, a, b, state); break;
    case IslandView::capture:
      if (screens.capture)
        drawCaptureCard(dl, a, b, *screens.capture,
                        screens.captureDictationKey ? screens.captureDictationKey() : std::optional<std::string>());
      break;
    default: return false;
  }
  // Routing waits until the drawing is done, because it may reset the diff or change the view. A
  // closeDiff handled earlier would destroy the card that drawDiffCard was given by reference.
  if (event) routeScreenEvent(screens, state, bus, *event);
  return true;
}

std::optional<double> screenIslandHeight(const IslandScreens& screens, const AppState& state) {
  if (state.mode != IslandMode::expanded) return std::nullopt;
  if (state.view == IslandView::result && state.searchResult) return resultIslandHeight(*state.searchResult);
  // `screens` is const, so the models cannot be made here; until a prompt frame has made them the
  // usual height applies.
  if (state.view == IslandView::prompt && screens.prompt.showModelPicker && screens.models) {
    const PromptScreen& prompt = screens.prompt;
    // The picker opens above the chip, which keeps its distance to the
    // card's bottom whatever the island's height.
    const double needed = 40 + 8 + modelPickerHeight(state.chatProvider(), *screens.models) + 6 +
                          (prompt.cardBottom - prompt.chipTop) + 8;
    // The picker can only raise the height. With a list 200 high and a chip top 50 above the
    // card's bottom, `needed` is 40 + 8 + 200 + 6 + 50 + 8 = 312, which wins over a usual height
    // of 280. The 6 is the gap drawIslandScreen leaves above the chip, so the two must change
    // together.
    return std::max(promptIslandHeight(state.chatHistory.size()), needed);
  }
  return std::nullopt;
}

// The overview's ticker is not counted here; its need for frames is in
// `IslandScreens::tickerMoves`.
bool screenAnimates(const AppState& state) {
  if (state.mode != IslandMode::expanded) return false;
  return state.view == IslandView::upload || state.view == IslandView::uploading ||
         (state.view == IslandView::prompt && state.stateOverride.has_value());
}

void toggleDiff(IslandScreens& screens, const AppState& state) {
  if (screens.diff) {
    screens.diff.reset();
    return;
  }
  const AgentTask* focus = state.focusTask();
  if (focus == nullptr || !screens.latestDiff) return;
  // The pill kind is the id up to the first '#': "agent#42" gives "agent". Without a '#', find
  // returns npos and substr keeps the whole id.
  screens.diff = screens.latestDiff(focus->id.substr(0, focus->id.find('#')));
}

void activateCardSelection(IslandScreens& screens, const AppState& state) {
  if (!state.cardSelection || *state.cardSelection < 0) return;
  // The negative check above must come before this cast, which would turn -1 into a huge index.
  const auto at = std::size_t(*state.cardSelection);
  // A service card's row opens in its next frame.
  if (screens.cardSessions.empty() && state.cardItemCount > 0) {
    // Only the choice is recorded, for the card to act on when it is drawn. Session rows come
    // first: this branch is taken only when `cardSessions` is empty.
    screens.card.pendingActivation = *state.cardSelection;
    return;
  }
  // The choice may lie past the end of the list: with three rows, 3 is ignored and 2 opens the
  // last.
  if (at >= screens.cardSessions.size() || !screens.openCardSession) return;
  screens.openCardSession(screens.cardSessions[at]);
}

// The order is the island's own effect, then `onEvent`, then the collapse, so `onEvent` already
// finds the new view or diff. Kinds without a case here still reach it.
void routeScreenEvent(IslandScreens& screens, AppState& state, Bus& bus, const ScreenEvent& event) {
  using Kind = ScreenEvent::Kind;
  switch (event.kind) {
    case Kind::askClaude:
      state.view = IslandView::prompt;
      state.signalChange();
      break;
    case Kind::openDiff:
      if (const AgentTask* focus = state.focusTask(); focus != nullptr && screens.findDiff) {
        const std::string kind(focus->id.substr(0, focus->id.find('#')));
        // The result is assigned even when it is none, so an id that is not found also closes a
        // diff card already on show.
        screens.diff = screens.findDiff(kind, event.text);
      }
      break;
    case Kind::closeDiff: screens.diff.reset(); break;
    case Kind::openTarget: openAgentTarget(screens, state, bus, state.focusTask()); break;
    case Kind::openInEditor:
    case Kind::openN8n:
    case Kind::openLink:
    case Kind::openTerminal: {
      const AgentTask* focus = state.focusTask();
      // Tarnwick is asked first, and the session's own terminal only if that fails. The break
      // leaves just the switch, so `onEvent` and the collapse still follow; when neither answers,
      // a new terminal is tried through openCommand.
      if (event.kind == Kind::openTerminal && focus != nullptr &&
          ((screens.openInTarnwick && screens.openInTarnwick(*focus)) ||
           (screens.activateTerminal && screens.activateTerminal(*focus))))
        break;
      const char* home = std::getenv("HOME");
      // Without a focused task there is no working directory to pass on, and an event that yields
      // no command starts nothing.
      if (auto command = openCommand(event, screens.diff, focus ? focus->sessionCwd : std::nullopt, home ? home : "", pathExists);
          command && screens.launch)
        screens.launch(*command);
      break;
    }
    default: break;
  }
  if (screens.onEvent) screens.onEvent(event);
  // These kinds close the island even when nothing could be started. openInEditor, openLink and
  // openTarget get no collapse from here.
  if (event.kind == Kind::collapse || event.kind == Kind::openTerminal || event.kind == Kind::openClaude ||
      event.kind == Kind::openN8n)
    bus.post(lumkin::islandCollapse);
}

}  // namespace pemma
