#pragma once
// Finds the agent command lines' executables, since Pemma is rarely started
// from a terminal and its PATH lacks the package managers' folders: a scan of
// fixed install folders on first use, then for what is still missing one
// question to the user's login shell in the background, whose finds are
// announced through `onChanged` (the program posts "lumkin.cliLocatorChanged"
// from it). Any thread.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/worker.hpp>

#include "CLIRelay.hpp"

namespace pemma {

class CLILocator {
 public:
  /// `home` without a trailing slash; `shell` the login shell to ask
  /// ($SHELL, else /bin/bash).
  CLILocator(std::filesystem::path home, std::string shell);
  ~CLILocator();
  CLILocator(const CLILocator&) = delete;
  CLILocator& operator=(const CLILocator&) = delete;

  /// The program's locator, for the user's home and shell.
  static CLILocator& shared();

  /// The command line's executable, or none (which starts the one shell
  /// question when it has not been asked yet).
  std::optional<std::filesystem::path> path(SubscriptionCLI cli);

  /// Called on the shell question's thread when it found something new.
  std::function<void()> onChanged;

  /// The folders scanned, in order.
  std::vector<std::filesystem::path> folders() const;
  /// A root's entries newest version first ("22.1.0" before "9.0.0"),
  /// each + `suffix`.
  static std::vector<std::filesystem::path> versionDirs(const std::filesystem::path& root, std::string_view suffix);
  /// "command -v claude; command -v agy; …" in the command lines' order.
  static std::string shellQuery();
  /// The next look-up scans the folders again and, for what is still
  /// missing, asks the login shell again (unless its question is under way).
  void rescan();
  /// Waits for a shell question under way (tests, quitting).
  void waitForShell();

 private:
  std::map<SubscriptionCLI, std::filesystem::path> scanFolders() const;
  void askLoginShell();

  std::filesystem::path home_;
  std::string shell_;
  std::mutex lock_;
  std::map<SubscriptionCLI, std::filesystem::path> found_;
  bool looked_ = false;
  bool askedShell_ = false;
  bool shellRunning_ = false;
  std::optional<platform::worker::Worker> shellWorker_;
};

/// Text order in which runs of digits compare as numbers.
bool numericLess(std::string_view a, std::string_view b);

}  // namespace pemma
