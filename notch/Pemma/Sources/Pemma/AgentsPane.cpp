/*
 * Puts installers with different interfaces behind one set of row callbacks and takes every change
 * through a preview and then a write. makeAgentsPane builds the rows; drawAgentsPane turns their
 * buttons into previewRow calls, whose text opens the review box, where "Write" leads to
 * confirmRow and "Cancel" to cancelRow. A row's callbacks share one installer object, which
 * carries the previewed change over to the write, so a write has to follow a preview. All rows
 * share one status message, which the latest preview or write overwrites.
 */
#include "AgentsPane.hpp"

#include <imgui.h>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/HookServer/AgentPlugins.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <OlvaneKit/HookServer/HermesInstaller.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>
#include <OlvaneKit/HookServer/StatusLineInstaller.hpp>

namespace pemma {

namespace {

using Failure = InstallerCalls::Failure;

// Carries the notice flag along, so that previewRow can show "nothing to do" without the failure
// mark.
Failure failed(const InstallError& e) { return {e.message, e.isNotice()}; }

// The installer is held by shared_ptr because the three callbacks must work on the same object,
// and std::function needs callables that can be copied.
InstallerRow hookRow(HookFileLayout hooks, const AgentPaths& paths) {
  auto installer = std::make_shared<AgentHookInstaller>(AgentHookInstaller{hooks, paths.home, paths.relay, {}});
  InstallerRow row{.title = hooks.agentName, .path = hooks.displayPath(), .what = "hooks"};
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    auto text = installer->preview(install);
    if (!text) return std::unexpected(failed(text.error()));
    return *text;
  };
  // The direction is ignored: the preview has already settled it, and the same write() serves an
  // install and a removal.
  row.calls.write = [installer](bool) -> std::expected<void, std::string> {
    auto done = installer->write();
    if (!done) return std::unexpected(done.error().message);
    return {};
  };
  row.calls.installed = [installer] { return installer->installed(); };
  return row;
}

InstallerRow pluginRow(std::string title, PluginAgent agent, const AgentPaths& paths) {
  auto installer = std::make_shared<PluginInstaller>(PluginInstaller{agent, paths.home, paths.relay, {}, {}});
  InstallerRow row{.title = std::move(title), .path = installer->displayPath(), .what = "plug-in"};
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    auto text = installer->preview(install);
    if (!text) return std::unexpected(failed(text.error()));
    return *text;
  };
  // Here a removal is a call of its own, so the direction matters; confirmRow passes the one given
  // to the last preview.
  row.calls.write = [installer](bool install) -> std::expected<void, std::string> {
    auto done = install ? installer->write() : installer->remove();
    if (!done) return std::unexpected(done.error().message);
    return {};
  };
  row.calls.installed = [installer] { return installer->installed(); };
  return row;
}

// The path in this row is only text for display; the installer gets the home folder and the relay
// path and works from those.
InstallerRow hermesRow(const AgentPaths& paths) {
  auto installer = std::make_shared<HermesInstaller>(HermesInstaller{.home = paths.home, .relayPath = paths.relay});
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

InstallerRow claudeRow(const AgentPaths& paths) {
  auto installer =
      std::make_shared<ClaudeHookInstaller>(ClaudeHookInstaller{paths.home / ".claude" / "settings.json", paths.relay});
  InstallerRow row{.title = "Claude Code", .path = "~/.claude/settings.json", .what = "hooks"};
  row.writeErrorPrefix = true;
  // Read once when the row is built; after that, a successful install through confirmRow clears
  // it.
  row.needsUpdate = installer->needsUpdate();
  // A removal is previewed like every other change, never written at once.
  row.calls.preview = [installer](bool install) -> std::expected<std::string, Failure> {
    if (install) {
      auto text = installer->preview();
      if (!text) return std::unexpected(Failure{text.error().text()});
      return *text;
    }
    auto text = installer->previewUninstall();
    if (!text) return std::unexpected(Failure{text.error().text()});
    // The removal preview has two layers: a failed outer result is a real error, while an empty
    // inner one means there is nothing to remove and becomes a notice. The double dereference
    // below relies on both checks.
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

// Works on the same settings.json as the Claude Code row but through its own installer, so each
// row holds its own pending change.
InstallerRow statusLineRow(const AgentPaths& paths) {
  auto installer = std::make_shared<StatusLineInstaller>(
      StatusLineInstaller{paths.home / ".claude" / "settings.json", paths.relay, std::nullopt});
  InstallerRow row{.title = "Plan usage", .path = "~/.claude/settings.json", .what = "status line"};
  row.writeErrorPrefix = true;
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

/// The review box under a row: the pending text, then "Write" and "Cancel".
void reviewBox(AgentsPane& pane, InstallerRow& row) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(20, 21, 24, 255));
  // Width 0 takes the remaining width, and long lines scroll sideways instead of wrapping. The
  // label is the same for every row; the row index pushed by drawAgentsPane keeps the boxes apart.
  ImGui::BeginChild("##review", {0, row.boxHeight}, true, ImGuiWindowFlags_HorizontalScrollbar);
  // Drawn unformatted, so a percent sign in the previewed file is not read as a format.
  ImGui::TextUnformatted(row.pending.c_str());
  ImGui::EndChild();
  ImGui::PopStyleColor();
  if (ImGui::Button("Write")) confirmRow(pane, row);
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) cancelRow(row);
}

}  // namespace

std::string InstallerRow::doneText(bool install) const {
  // The plan row needs its own wording, as its title is "Plan usage". The general form below
  // gives, for "Amp" and "plug-in", "Amp plug-in installed."
  if (what == "status line") return install ? "Claude status-line relay installed." : "Claude status-line relay removed.";
  return title + " " + what + (install ? " installed." : " removed.");
}

AgentsPane makeAgentsPane(const AgentPaths& paths) {
  AgentsPane pane;
  pane.rows.push_back(claudeRow(paths));
  pane.rows.push_back(hookRow(geminiHookFile(), paths));
  pane.rows.push_back(hookRow(antigravityHookFile(), paths));
  // Replaces the title that hookRow took from the layout's agentName. It has to follow its
  // push_back directly, because back() means the row added last.
  pane.rows.back().title = "Antigravity";
  pane.rows.push_back(hookRow(codexHookFile(), paths));
  pane.rows.push_back(hookRow(copilotHookFile(), paths));
  pane.rows.back().title = "Copilot CLI";
  pane.rows.push_back(hookRow(museHookFile(), paths));
  pane.rows.push_back(pluginRow("OpenCode", PluginAgent::openCode, paths));
  pane.rows.push_back(pluginRow("Amp", PluginAgent::amp, paths));
  pane.rows.push_back(hermesRow(paths));
  pane.rows.push_back(statusLineRow(paths));
  // The flags are read from the installers here only; later, confirmRow alone changes them, so an
  // edit made outside the pane shows once the pane is built again.
  for (InstallerRow& row : pane.rows) row.isInstalled = row.calls.installed();
  return pane;
}

// Builds a throwaway installer just to ask it. The relay path comes from HookWire, not from an
// AgentPaths as in the rows.
bool planRelayInstalled(const std::filesystem::path& home) {
  return StatusLineInstaller{home / ".claude" / "settings.json", HookWire::hookScriptPath(), std::nullopt}.installed();
}

void previewRow(AgentsPane& pane, InstallerRow& row, bool install) {
  row.pendingInstall = install;
  auto text = row.calls.preview(install);
  if (!text) {
    pane.statusMessage = text.error().notice ? text.error().text : "\u274C " + text.error().text;
    return;
  }
  row.pending = std::move(*text);
  row.showDiff = true;
  pane.statusMessage = "Review the change below, then press Write.";
}

void confirmRow(AgentsPane& pane, InstallerRow& row) {
  auto done = row.calls.write(row.pendingInstall);
  if (!done) {
    // On failure the box and its text stay, so "Write" can be pressed again.
    pane.statusMessage = (row.writeErrorPrefix ? "\u274C Write error: " : "\u274C ") + done.error();
    return;
  }
  row.showDiff = false;
  row.pending.clear();
  // Taken from the direction just written, without asking the installer again.
  row.isInstalled = row.pendingInstall;
  if (row.pendingInstall) row.needsUpdate = false;
  pane.statusMessage = row.doneText(row.pendingInstall);
}

// pendingInstall may keep its old value, since previewRow sets it before a box can open again.
void cancelRow(InstallerRow& row) {
  row.showDiff = false;
  row.pending.clear();
}

void drawAgentsPane(AgentsPane& pane, AppState& state) {
  for (std::size_t i = 0; i < pane.rows.size(); ++i) {
    InstallerRow& row = pane.rows[i];
    // The rows repeat the same button labels, so the index keeps their ImGui ids distinct.
    ImGui::PushID(int(i));
    ImGui::Separator();
    ImGui::TextUnformatted(row.title.c_str());
    if (row.needsUpdate) ImGui::TextColored({1.0f, 0.6f, 0.1f, 1}, "The installed hooks are outdated.");
    // The joined text is a temporary that lives until this call ends, which is long enough for its
    // c_str().
    ImGui::TextDisabled("%s", row.isInstalled ? (row.title + " " + row.what + " installed").c_str() : row.path.c_str());
    if (ImGui::Button(row.isInstalled || row.needsUpdate ? "Update" : "Install")) previewRow(pane, row, true);
    ImGui::SameLine();
    if (ImGui::Button("Remove")) previewRow(pane, row, false);
    // Tested after the buttons, so a preview that succeeds in this frame shows its box at once.
    if (row.showDiff) reviewBox(pane, row);
    // The `what` text serves as a key here and in doneText; changing it in statusLineRow would
    // lose these switches and the special wording.
    if (row.what == "status line") {
      bool claude = state.showPlanInNotch(), codex = state.showCodexPlanInNotch();
      if (ImGui::Checkbox("Show the Claude plan in the island", &claude)) state.setShowPlanInNotch(claude);
      if (ImGui::Checkbox("Show the Codex plan in the island", &codex)) state.setShowCodexPlanInNotch(codex);
    }
    ImGui::PopID();
    ImGui::Spacing();
  }
}

}  // namespace pemma
