#pragma once
// Hermes takes the relay as a generated Python plug-in in
// ~/.hermes/plugins/pemma, enabled through its command line, and a merge of
// its ~/.hermes/config.yaml that enables the plug-in and, when wanted, its
// approval transport. The YAML is merged as text, line by line, and files
// whose structure such a merge cannot handle are refused.

#include <OlvaneKit/HookServer/AgentFiles.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

/// The plug-in manifest.
extern const std::string_view hermesPluginYaml;

/// The generated "__init__.py", with the relay's path in `HOOK`.
std::string hermesPluginText(const std::filesystem::path& relay);

/// The configuration with the plug-in enabled and the approval transport
/// lines added (or removed); nothing for flow maps, anchors or several
/// documents.
std::optional<std::string> mergedHermesConfig(const std::string& text, bool enableApprovals);

/// The interpreter a script's "#!" line names ("/usr/bin/env NAME" looked up on PATH).
std::optional<std::filesystem::path> interpreterFromShebang(const std::filesystem::path& script);

struct HermesInstaller {
  std::filesystem::path home;
  std::filesystem::path relayPath;
  /// How long a run of Hermes's command line may take before its process
  /// group is killed.
  std::chrono::milliseconds cliLimit{10'000};
  /// How long the check for Hermes's approval transport may take.
  std::chrono::milliseconds probeLimit{3'000};

  std::optional<std::string> pendingPlugin;
  std::optional<std::string> pendingPluginFingerprint;
  std::optional<std::string> pendingConfig;
  std::optional<std::string> pendingConfigFingerprint;

  std::filesystem::path pluginFolder() const { return home / ".hermes/plugins/pemma"; }
  std::filesystem::path pluginFile() const { return pluginFolder() / "__init__.py"; }
  std::filesystem::path configFile() const { return home / ".hermes/config.yaml"; }

  std::expected<std::string, InstallError> previewPlugin(bool install);
  /// Writes the plug-in and its manifest, then asks Hermes to enable it (in
  /// the background, within the time limit; its failure is ignored).
  std::expected<void, InstallError> writePlugin();
  /// Asks Hermes to disable the plug-in, keeps a copy of it and removes the
  /// plug-in's own files; a folder holding anything else stays.
  std::expected<void, InstallError> removePlugin();
  bool pluginInstalled() const;

  std::expected<std::string, InstallError> previewConfig(bool enableApprovals, bool supportsTransport);
  std::expected<void, InstallError> writeConfig();

  /// The hermes executable: on PATH, else the usual install places.
  std::optional<std::filesystem::path> hermesExecutable() const;
  /// Whether the installed Hermes has the approval transport (a 3 s probe).
  bool supportsApprovalTransport() const;
  /// Runs hermes with the arguments, within the time limit; its output.
  std::expected<std::string, InstallError> runHermesCli(const std::vector<std::string>& args) const;
  /// Runs hermes with the arguments on a thread of the process's own, within
  /// the time limit and never past the process's end; its output is not read.
  void runHermesCliInBackground(std::vector<std::string> args) const;
};

}  // namespace pemma
