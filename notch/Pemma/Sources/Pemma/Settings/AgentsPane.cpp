/*
 * Installs and removes the relays of the coding agents, with a review before each write.
 * makeAgentsPane wraps every installer in an InstallerRow with the same three calls: preview,
 * write and installed. A button runs previewRow, which stores the pending text; drawRow then shows
 * it in a review box, whose Write or Cancel leads to confirmRow or cancelRow. The status-line row
 * takes confirmStatusLine and cancelStatusLine instead, because its relay is tied to the Claude
 * plan switch. Hermes adds a second review for its config and a background probe, whose answer
 * drawAgentsPane collects at the start of a frame.
 */
#include "AgentsPane.hpp"

#include <imgui.h>

#include <mutex>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/AgyPermissionRules.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/HookServer/AgentPlugins.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <OlvaneKit/HookServer/HermesInstaller.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>
#include <OlvaneKit/HookServer/StatusLineInstaller.hpp>

#include "SettingsGroup.hpp"
#include "SettingsSearch.hpp"

namespace pemma {

namespace {

using Failure = InstallerCalls::Failure;

// Carries the notice flag along, which lets previewRow show a notice without the cross mark.
Failure failed(const InstallError& e) { return {e.message, e.isNotice()}; }

// The three calls share one installer. write() is not told whether to install or remove, so the
// direction given to preview can reach it only through that shared object: a write has to follow a
// preview.
InstallerRow hookRow(HookFileLayout hooks, const AgentPaths& paths) {
  // `hooks` is copied, not moved, because the next line still reads its name and path.
  auto installer = std::make_shared<AgentHookInstaller>(AgentHookInstaller{hooks, paths.home, paths.relay, {}});
  InstallerRow row{.title = hooks.agentName, .path = hooks.displayPath(), .what = "hooks"};
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    auto text = installer->preview(install);
    if (!text) return std::unexpected(failed(text.error()));
    return *text;
  };
  row.calls.write = [installer](bool) -> std::expected<void, std::string> {
    auto done = installer->write();
    if (!done) return std::unexpected(done.error().message);
    return {};
  };
  row.calls.installed = [installer] { return installer->installed(); };
  return row;
}

// Unlike hookRow, the write call here uses its flag: true writes the plug-in, false removes it.
// The caller must therefore pass the direction that was previewed.
InstallerRow pluginRow(std::string title, PluginAgent agent, const AgentPaths& paths) {
  auto installer = std::make_shared<PluginInstaller>(PluginInstaller{agent, paths.home, paths.relay, {}, {}});
  InstallerRow row{.title = std::move(title), .path = installer->displayPath(), .what = "plug-in"};
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    auto text = installer->preview(install);
    if (!text) return std::unexpected(failed(text.error()));
    return *text;
  };
  row.calls.write = [installer](bool install) -> std::expected<void, std::string> {
    auto done = install ? installer->write() : installer->remove();
    if (!done) return std::unexpected(done.error().message);
    return {};
  };
  row.calls.installed = [installer] { return installer->installed(); };
  return row;
}

// Takes the pane's own installer instead of making one, so the plug-in row and the config review
// work on the same object. These calls handle the plug-in only; the config goes through
// previewHermesConfig and confirmHermesConfig.
InstallerRow hermesRow(std::shared_ptr<HermesInstaller> installer) {
  InstallerRow row{.title = "Hermes", .path = "~/.hermes/plugins/pemma/__init__.py", .what = "plug-in"};
  row.boxHeight = 180;
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    auto text = installer->previewPlugin(install);
    if (!text) return std::unexpected(failed(text.error()));
    return *text;
  };
  row.calls.write = [installer](bool install) -> std::expected<void, std::string> {
    auto done = install ? installer->writePlugin() : installer->removePlugin();
    if (!done) return std::unexpected(done.error().message);
    return {};
  };
  row.calls.installed = [installer] { return installer->pluginInstalled(); };
  return row;
}

// This installer has separate previews for installing and uninstalling but a single write(), so
// what is written depends on which preview ran before it.
InstallerRow claudeRow(const AgentPaths& paths) {
  auto installer =
      std::make_shared<ClaudeHookInstaller>(ClaudeHookInstaller{paths.home / ".claude" / "settings.json", paths.relay});
  InstallerRow row{.title = "Claude Code", .path = "~/.claude/settings.json", .what = "hooks"};
  row.writeErrorPrefix = true;
  // Read once when the row is built; confirmRow clears it after a successful install.
  row.needsUpdate = installer->needsUpdate();
  // A removal is previewed like every other change, never written at once.
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    if (install) {
      auto text = installer->preview();
      if (!text) return std::unexpected(Failure{text.error().text()});
      return *text;
    }
    // The result has two layers: a failed outer value is an error, while an empty inner one means
    // there is nothing to remove and becomes a notice.
    auto text = installer->previewUninstall();
    if (!text) return std::unexpected(Failure{text.error().text()});
    if (!*text) return std::unexpected(Failure{"No Claude Code hooks to remove.", true});
    return **text;
  };
  row.calls.write = [installer](bool) -> std::expected<void, std::string> {
    auto done = installer->write();
    if (!done) return std::unexpected(done.error().text());
    return {};
  };
  row.calls.installed = [installer] { return installer->installed(); };
  return row;
}

// Shares settings.json with claudeRow but has its own installer and its own review, so hooks and
// status line are installed and removed separately.
InstallerRow statusLineRow(const AgentPaths& paths) {
  auto installer = std::make_shared<StatusLineInstaller>(
      StatusLineInstaller{paths.home / ".claude" / "settings.json", paths.relay, std::nullopt});
  // `what` is more than a label here: reviewBox, drawRow and doneText compare it with "status
  // line" to pick this row's special handling.
  InstallerRow row{.title = "Plan usage", .path = "~/.claude/settings.json", .what = "status line"};
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    auto text = installer->preview(install);
    if (!text) return std::unexpected(Failure{statusLineErrorText(text.error())});
    return *text;
  };
  row.calls.write = [installer](bool) -> std::expected<void, std::string> {
    auto done = installer->write();
    if (!done) return std::unexpected(done.error().text());
    return {};
  };
  row.calls.installed = [installer] { return installer->installed(); };
  return row;
}

// `none` stands for a frame in which neither button was pressed, and the box simply stays open.
enum class BoxChoice { none, write, cancel };

/// A review box: the pending text in a scrolling box of fixed height, then
/// "Write" and "Cancel".
BoxChoice reviewBox(const char* id, const std::string& text, float height) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(20, 21, 24, 255));
  ImGui::BeginChild(id, {0, height}, true, ImGuiWindowFlags_HorizontalScrollbar);
  // Unformatted, so a percent sign in the pending text is printed as it is.
  ImGui::TextUnformatted(text.c_str());
  ImGui::EndChild();
  ImGui::PopStyleColor();
  BoxChoice choice = BoxChoice::none;
  // The Hermes row can show two review boxes at once, for plug-in and config. Without this id
  // their Write and Cancel buttons would clash.
  ImGui::PushID(id);
  if (ImGui::Button("Write")) choice = BoxChoice::write;
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) choice = BoxChoice::cancel;
  ImGui::PopID();
  return choice;
}

// Runs the box and routes its answer. The status-line row needs its own pair of handlers because
// writing or cancelling must also settle the pending Claude plan switch.
void reviewBox(AgentsPane& pane, InstallerRow& row, AppState& state) {
  const bool statusLine = row.what == "status line";
  switch (reviewBox("##review", row.pending, row.boxHeight)) {
    case BoxChoice::write: statusLine ? confirmStatusLine(pane, row, state) : confirmRow(pane, row); break;
    case BoxChoice::cancel: statusLine ? cancelStatusLine(pane, row) : cancelRow(row); break;
    case BoxChoice::none: break;
  }
}

// Finds a row by its exact title, or gives null. The pointer goes into pane.rows, so it must not
// be kept across a change to that vector.
InstallerRow* findRow(AgentsPane& pane, std::string_view title) {
  for (InstallerRow& row : pane.rows)
    if (row.title == title) return &row;
  return nullptr;
}

const ImVec4 ORANGE{1.0f, 0.6f, 0.1f, 1};

/// A stored switch; true when the user flipped it this frame.
bool storedSwitch(Defaults& defaults, const char* key, const char* label, bool enabled = true) {
  // A key that was never stored counts as off, and it is written only when the user flips the
  // switch.
  bool on = defaults.boolValue(key).value_or(false);
  ImGui::BeginDisabled(!enabled);
  const bool flipped = ImGui::Checkbox(label, &on);
  ImGui::EndDisabled();
  if (flipped) defaults.setBool(key, on);
  return flipped;
}

void claudeSwitch(Defaults& defaults) {
  storedSwitch(defaults, "terminalCardsEnabled", "Answer questions and permissions from terminal sessions in the notch");
  // TextWrapped has no dimmed form, so the disabled colour is pushed around it.
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped(
      "Off: sessions in Warp, Terminal, iTerm… show in the notch, but their questions and permission requests are "
      "asked in the terminal. On: the notch shows them first, and the terminal waits until you answer there or close "
      "the island (up to 2 min).");
  ImGui::PopStyleColor();
}

void agyApprovals(const AgentsPane& pane, Defaults& defaults) {
  ImGui::Separator();
  storedSwitch(defaults, "agyApprovalsEnabled", "Approve Antigravity's commands in the notch");
  // Read again after the switch was drawn, so the text and the warning below follow a flip in the
  // same frame.
  const bool on = defaults.boolValue("agyApprovalsEnabled").value_or(false);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", on ? "On: Antigravity waits for your answer in the notch before it runs a command."
                              : "Off: Antigravity runs its commands by its own rules; the notch only shows them.");
  ImGui::PopStyleColor();
  if (agyNeedsTimeoutUpdate(pane, on)) {
    ImGui::PushStyleColor(ImGuiCol_Text, ORANGE);
    ImGui::TextWrapped("The installed hook gives the notch too little time: press Install again and write it.");
    ImGui::PopStyleColor();
  }
}

void hermesApprovals(AgentsPane& pane, Defaults& defaults) {
  HermesApprovals& a = pane.hermesApprovals;
  ImGui::Separator();
  // Doesn't go through storedSwitch, because a flip must also prepare the config change for
  // review, which setHermesApprovals does.
  bool on = defaults.boolValue("hermesApprovalsEnabled").value_or(false);
  ImGui::BeginDisabled(!a.supportsTransport);
  if (ImGui::Checkbox("Approve Hermes's commands in the notch", &on)) setHermesApprovals(pane, defaults, on);
  ImGui::EndDisabled();
  if (a.supportsTransport) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", on ? "On: Hermes asks the notch before it runs a command it would ask you about."
                                : "Off: Hermes asks in its own terminal.");
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, ORANGE);
    ImGui::TextWrapped("Requires a newer version of Hermes \u2014 run: hermes update");
  }
  // Each branch above pushes exactly one colour, so this single pop fits both.
  ImGui::PopStyleColor();
  if (a.showDiff) {
    switch (reviewBox("##hermes-config", a.pending, 120)) {
      case BoxChoice::write: confirmHermesConfig(pane); break;
      case BoxChoice::cancel: cancelHermesConfig(pane); break;
      case BoxChoice::none: break;
    }
  }
}

/// A titled group box of the pane, marked with its search anchor.
template <typename Body>
void agentsGroup(const char* title, const char* anchor, Body body) {
  // Measured before the title is drawn, so that the anchor covers the title too.
  const float top = ImGui::GetCursorScreenPos().y;
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::TextUnformatted(title);
  groupBox([&] {
    body();
    return 0;
  });
  // GetItemRectMin speaks of the last item submitted, so nothing may be drawn between groupBox and
  // this call. With `top` at 100 and that item starting at 120, the last argument is 20.
  settingsAnchor(anchor, SETTINGS_GROUP_RADIUS, width, ImGui::GetItemRectMin().y - top);
  ImGui::Dummy({0, 6});
}

/// The orange warning triangle drawn in front of a line of text.
void warningMark() {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 orange = ImGui::ColorConvertFloat4ToU32(ORANGE);
  dl->AddTriangleFilled({at.x + h / 2, at.y + 1}, {at.x + h, at.y + h - 1}, {at.x, at.y + h - 1}, orange);
  // The mark scales with the line height: at h = 20 the stroke runs from 7 to 13 px below the top
  // and the dot sits at 16.
  dl->AddLine({at.x + h / 2, at.y + h * 0.35f}, {at.x + h / 2, at.y + h * 0.65f}, IM_COL32(0, 0, 0, 255), 1.5f);
  dl->AddCircleFilled({at.x + h / 2, at.y + h * 0.8f}, 1.0f, IM_COL32(0, 0, 0, 255));
  // Shapes added to the draw list take no room in the layout. The dummy reserves an h by h square,
  // and SameLine puts the text next to it.
  ImGui::Dummy({h, h});
  ImGui::SameLine(0, 6);
}

/// The Claude Code group: the outdated warning with its Update, the relay
/// script's path, Install and Remove (always offered: the group shows no
/// installed state), and the terminal-cards switch.
void claudeControls(AgentsPane& pane, InstallerRow& row, Defaults& defaults) {
  if (row.needsUpdate) {
    warningMark();
    ImGui::TextColored(ORANGE, "The installed hooks are outdated.");
    if (ImGui::Button("Update")) previewRow(pane, row, true);
  }
  ImGui::TextDisabled("lk-hook : %s", pane.paths.relay.c_str());
  if (ImGui::Button("Install")) previewRow(pane, row, true);
  ImGui::SameLine();
  if (ImGui::Button("Remove")) previewRow(pane, row, false);
  claudeSwitch(defaults);
}

// Claude Code returns early with its own controls; the other rows share the buttons below. A few
// titles add their own switches, so those comparisons depend on the exact titles set in
// makeAgentsPane.
void drawRow(AgentsPane& pane, InstallerRow& row, AppState& state, Defaults& defaults) {
  if (row.title == "Claude Code") {
    claudeControls(pane, row, defaults);
    if (row.showDiff) reviewBox(pane, row, state);
    return;
  }
  ImGui::TextDisabled("%s", row.isInstalled ? (row.title + " " + row.what + " installed").c_str() : row.path.c_str());
  const bool hermes = row.title == "Hermes";
  // Hermes's plug-in row and the status-line relay offer the one step that applies.
  const bool oneStep = hermes || row.what == "status line";
  // A one-step row shows Install while absent and only Remove once installed. Other rows show both
  // buttons, with Install renamed Update once installed.
  if (!(oneStep && row.isInstalled) && ImGui::Button(row.isInstalled ? "Update" : "Install"))
    previewRow(pane, row, true);
  if (!oneStep) ImGui::SameLine();
  if (!(oneStep && !row.isInstalled) && ImGui::Button("Remove")) previewRow(pane, row, false);
  // Drawn after the buttons, so a preview that has just succeeded opens its box in the same frame.
  if (row.showDiff) reviewBox(pane, row, state);
  if (row.title == "Antigravity" && row.isInstalled) agyApprovals(pane, defaults);
  if (hermes && row.isInstalled) hermesApprovals(pane, defaults);
  if (row.what == "status line") {
    // Local copies for the checkboxes. The Codex switch is stored at once, while the Claude one
    // goes through setClaudePlan, which may first need the relay installed.
    bool claude = claudePlanSwitchOn(pane, state), codex = state.showCodexPlanInNotch();
    if (ImGui::Checkbox("Show the Claude plan in the island", &claude)) setClaudePlan(pane, state, claude);
    if (ImGui::Checkbox("Show the Codex plan in the island", &codex)) state.setShowCodexPlanInNotch(codex);
  }
}

}  // namespace

const std::vector<AgentsGroup>& agentsGroups() {
  // The titles must equal the row titles, because makeAgentsPane finds each anchor by title. The
  // second entry must stay the desktop chat, which drawAgentsPane fetches by index.
  static const std::vector<AgentsGroup> groups{
      {"Claude Code", "agents.claude"},   {"Claude desktop chat", "agents.claude-desktop"},
      {"Gemini CLI", "agents.gemini"},    {"Antigravity", "agents.antigravity"},
      {"Codex", "agents.codex"},          {"Copilot CLI", "agents.copilot"},
      {"Muse Code", "agents.muse"},       {"OpenCode", "agents.opencode"},
      {"Amp", "agents.amp"},              {"Hermes", "agents.hermes"},
      {"Plan usage", "agents.plan"},
  };
  return groups;
}

// Joins title and kind, as in "Amp plug-in installed."; the status line has its own wording
// because its title, "Plan usage", doesn't name what was installed.
std::string InstallerRow::doneText(bool install) const {
  if (what == "status line") return install ? "Claude status-line relay installed." : "Claude status-line relay removed.";
  return title + " " + what + (install ? " installed." : " removed.");
}

// Shared by the probe's thread and the window's thread, with the mutex guarding both flags. `done`
// tells "no answer yet" apart from "not supported".
struct HermesApprovals::Check {
  std::mutex mutex;
  bool done = false;
  bool supports = false;
};

// The order of the push_back calls is the order of the groups on screen. Title changes must come
// before the loop at the end, which looks up anchors by title.
AgentsPane makeAgentsPane(const AgentPaths& paths) {
  AgentsPane pane;
  pane.paths = paths;
  pane.hermes = std::make_shared<HermesInstaller>(HermesInstaller{.home = paths.home, .relayPath = paths.relay});
  pane.agyHookTimeout = agyPreToolTimeout(paths.home);
  pane.claudeDesktop = makeClaudeDesktopChatSection();
  pane.rows.push_back(claudeRow(paths));
  pane.rows.push_back(hookRow(geminiHookFile(), paths));
  pane.rows.push_back(hookRow(antigravityHookFile(), paths));
  // confirmRow and drawRow look for exactly this title, so it is set here and not left to the
  // layout's agent name.
  pane.rows.back().title = "Antigravity";
  pane.rows.push_back(hookRow(codexHookFile(), paths));
  pane.rows.push_back(hookRow(copilotHookFile(), paths));
  pane.rows.back().title = "Copilot CLI";
  pane.rows.push_back(hookRow(museHookFile(), paths));
  pane.rows.push_back(pluginRow("OpenCode", PluginAgent::openCode, paths));
  pane.rows.push_back(pluginRow("Amp", PluginAgent::amp, paths));
  pane.rows.push_back(hermesRow(pane.hermes));
  pane.rows.push_back(statusLineRow(paths));
  for (InstallerRow& row : pane.rows) {
    // The files are asked once here; afterwards the flag changes only when a write is confirmed,
    // not on every frame.
    row.isInstalled = row.calls.installed();
    for (const AgentsGroup& group : agentsGroups())
      if (group.title == row.title) row.anchor = group.anchor;
  }
  return pane;
}

// Answers for a home folder without needing a pane, using a temporary installer and the relay path
// that HookWire gives.
bool planRelayInstalled(const std::filesystem::path& home) {
  return StatusLineInstaller{home / ".claude" / "settings.json", HookWire::hookScriptPath(), std::nullopt}.installed();
}

void previewRow(AgentsPane& pane, InstallerRow& row, bool install) {
  row.pendingInstall = install;
  auto text = row.calls.preview(install);
  if (!text) {
    // A notice, such as having no hooks to remove, is shown plain; a real error gets the cross
    // mark.
    pane.statusMessage = text.error().notice ? text.error().text : "\u274C " + text.error().text;
    return;
  }
  row.pending = std::move(*text);
  row.showDiff = true;
  pane.statusMessage = "Review the change below, then press Write.";
}

void confirmRow(AgentsPane& pane, InstallerRow& row) {
  auto done = row.calls.write(row.pendingInstall);
  // A failed write returns early: the box stays open with its text, so the user can press Write
  // again or cancel.
  if (!done) {
    pane.statusMessage = (row.writeErrorPrefix ? "\u274C Write error: " : "\u274C ") + done.error();
    return;
  }
  row.showDiff = false;
  row.pending.clear();
  // Taken from the confirmed direction, not read back from disk as confirmStatusLine does.
  row.isInstalled = row.pendingInstall;
  if (row.pendingInstall) row.needsUpdate = false;
  // The write may have changed the hook's timeout; reading it again lets the warning in
  // agyApprovals go away.
  if (row.title == "Antigravity") pane.agyHookTimeout = agyPreToolTimeout(pane.paths.home);
  if (row.title == "Hermes" && !row.isInstalled) {
    // The switch and its review box go with the plug-in.
    cancelHermesConfig(pane);
    pane.hermesApprovals.supportsTransport = false;
  }
  pane.statusMessage = row.doneText(row.pendingInstall);
}

void setHermesApprovals(AgentsPane& pane, Defaults& defaults, bool on) {
  // Stored first, because previewHermesConfig reads the switch back from `defaults`. In the other
  // order it would preview the old value.
  defaults.setBool("hermesApprovalsEnabled", on);
  previewHermesConfig(pane, defaults);
}

void previewHermesConfig(AgentsPane& pane, const Defaults& defaults) {
  if (!pane.hermes) return;
  auto text = pane.hermes->previewConfig(defaults.boolValue("hermesApprovalsEnabled").value_or(false),
                                         pane.hermesApprovals.supportsTransport);
  if (!text) {
    pane.statusMessage = "\u274C " + text.error().message;
    return;
  }
  pane.hermesApprovals.pending = std::move(*text);
  pane.hermesApprovals.showDiff = true;
}

// Writes what previewHermesConfig prepared. On failure the box stays open; on success
// cancelHermesConfig is used just to close it.
void confirmHermesConfig(AgentsPane& pane) {
  if (!pane.hermes) return;
  if (auto done = pane.hermes->writeConfig(); !done) {
    pane.statusMessage = "\u274C " + done.error().message;
    return;
  }
  cancelHermesConfig(pane);
}

void cancelHermesConfig(AgentsPane& pane) {
  pane.hermesApprovals.showDiff = false;
  pane.hermesApprovals.pending.clear();
}

// Called at the start of every frame. It starts a probe when Hermes's installed state has changed,
// then looks for the answer without waiting for it.
void followHermesTransport(AgentsPane& pane) {
  HermesApprovals& a = pane.hermesApprovals;
  const InstallerRow* row = findRow(pane, "Hermes");
  if (row == nullptr || !pane.hermes) return;
  // Remembering the state already checked keeps this to one probe per change, not one per frame.
  if (a.checkedFor != row->isInstalled) {
    a.checkedFor = row->isInstalled;
    a.check.reset();  // an earlier check's answer no longer counts
    if (!row->isInstalled) {
      a.supportsTransport = false;
    } else {
      // Owned by both the pane and the probe, so a probe whose check the pane has dropped still
      // writes into a live object.
      auto check = std::make_shared<HermesApprovals::Check>();
      // The probe runs Hermes's interpreter for up to 3 s: never on the window's thread.
      auto started = MainQueue::main().offMain("pemma-hermes", [check, probe = *pane.hermes] {
        const bool supports = probe.supportsApprovalTransport();
        // Locked only after the slow probe has finished, so the window's thread never waits on it
        // for long.
        std::lock_guard lock(check->mutex);
        check->supports = supports;
        check->done = true;
        return std::function<void()>();
      });
      // Kept only if the task was started; otherwise later frames would look for an answer that
      // can't come.
      if (started) a.check = std::move(check);
    }
  }
  if (a.check) {
    std::lock_guard lock(a.check->mutex);
    // No answer yet: the check is kept and looked at again next frame.
    if (!a.check->done) return;
    a.supportsTransport = a.check->supports;
  }
  // Stands outside the block above, so the lock is released before the reset, which may destroy
  // the mutex.
  a.check.reset();
}

// A pending toggle counts as on, so the checkbox stays ticked while the relay's review is open,
// though the setting is not stored yet.
bool claudePlanSwitchOn(const AgentsPane& pane, const AppState& state) {
  return state.showPlanInNotch() || pane.planTogglePending;
}

// Switching off only hides the plan and leaves the relay installed. Switching on is immediate if
// the relay is there; otherwise it opens the relay's review, and confirmStatusLine stores the
// setting after the write.
void setClaudePlan(AgentsPane& pane, AppState& state, bool on) {
  if (!on) {
    state.setShowPlanInNotch(false);
    pane.planTogglePending = false;
    return;
  }
  if (state.planRelayInstalled) {
    state.setShowPlanInNotch(true);
    return;
  }
  pane.planTogglePending = true;
  if (InstallerRow* row = findRow(pane, "Plan usage")) previewRow(pane, *row, true);
}

void confirmStatusLine(AgentsPane& pane, InstallerRow& row, AppState& state) {
  const bool install = row.pendingInstall;
  if (auto done = row.calls.write(install); !done) {
    // The wish to show the plan ends with the failed write, so the checkbox falls back to the
    // stored setting.
    pane.planTogglePending = false;
    pane.statusMessage = "\u274C " + done.error();
    return;
  }
  row.showDiff = false;
  row.pending.clear();
  // Asks the installer again and shares the answer with AppState, where setClaudePlan reads it to
  // decide whether a review is needed.
  row.isInstalled = row.calls.installed();
  state.planRelayInstalled = row.isInstalled;
  if (pane.planTogglePending) {
    state.setShowPlanInNotch(true);
    pane.planTogglePending = false;
  }
  // Comes after the pending toggle, so a removal wins: with a toggle still pending, the plan is
  // set on just above and off again here.
  if (!install) state.setShowPlanInNotch(false);
  pane.statusMessage = row.doneText(install);
}

// Besides closing the box it drops the pending toggle; otherwise the checkbox would go on showing
// the plan as on.
void cancelStatusLine(AgentsPane& pane, InstallerRow& row) {
  cancelRow(row);
  pane.planTogglePending = false;
}

// With approvals on, a missing timeout or one of 119 asks for the update and 120 doesn't; with
// approvals off the answer is false.
bool agyNeedsTimeoutUpdate(const AgentsPane& pane, bool approvalsOn) {
  return approvalsOn && (!pane.agyHookTimeout || *pane.agyHookTimeout < 120);
}

// Closes the box and drops its text; the installed state is untouched because nothing was written.
void cancelRow(InstallerRow& row) {
  row.showDiff = false;
  row.pending.clear();
}

void drawAgentsPane(AgentsPane& pane, AppState& state, Defaults& defaults) {
  // Runs before the rows, so a probe answer that has arrived already counts in this frame's Hermes
  // group.
  followHermesTransport(pane);
  for (std::size_t i = 0; i < pane.rows.size(); ++i) {
    InstallerRow& row = pane.rows[i];
    // The rows repeat the same button labels and box ids; the index keeps them apart.
    ImGui::PushID(int(i));
    agentsGroup(row.title.c_str(), row.anchor.c_str(), [&] { drawRow(pane, row, state, defaults); });
    ImGui::PopID();
    // The Claude desktop chat watch is the second group.
    if (row.title == "Claude Code") {
      // This group has no installer row, so it is drawn from here, right after the Claude Code
      // row.
      const AgentsGroup& desktop = agentsGroups()[1];
      agentsGroup(desktop.title.data(), desktop.anchor.data(),
                  [&] { drawClaudeDesktopChatSection(pane.claudeDesktop, defaults); });
    }
  }
}

}  // namespace pemma
