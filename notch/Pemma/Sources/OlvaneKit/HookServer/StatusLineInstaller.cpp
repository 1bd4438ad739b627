/*
 * Changes the "statusLine" entry of the settings in two stages. preview() reads the settings,
 * works out the new entry and keeps the full new text, the original bytes and the fate of the
 * saved entry in the pending fields. write() then carries out what is pending, and does nothing
 * when no preview has succeeded. installed() ignores the pending state and reads the settings
 * again.
 */
#include "StatusLineInstaller.hpp"

#include <platform/process.hpp>

#include "AgentJson.hpp"
#include "ClaudeHooks.hpp"
#include "SafeWrite.hpp"

namespace pemma {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* pythonMissing =
    "Python 3 is required to relay the status line but python3 was not found. Install it with: sudo apt install python3";

bool relayEntry(const json& entry) {
  if (!entry.is_object()) return false;
  auto command = entry.find("command");
  return command != entry.end() && isRelayCommand(*command);
}

std::string shown(const std::optional<json>& entry) {
  if (!entry) return "(none)";
  std::string text = AgentJson::pretty(*entry, false);
  text.pop_back();
  return text;
}

}  // namespace

std::string statusLineErrorText(const StatusLineError& error) {
  if (auto* failure = std::get_if<ClaudeSettingsFile::Failure>(&error)) return failure->text();
  return std::get<InstallError>(error).message;
}

std::expected<std::string, StatusLineError> StatusLineInstaller::preview(bool install) {
  auto contents = ClaudeSettingsFile::read(settingsPath);
  if (!contents) return std::unexpected(contents.error());
  const std::string command = quotedRelayPath(relayPath) + " --statusline";
  std::optional<json> current;
  // A "statusLine" that is not an object counts as no entry at all.
  if (auto it = contents->object.find("statusLine"); it != contents->object.end() && it->is_object()) current = *it;

  std::optional<json> next;
  std::optional<std::string> previous;
  bool deletePrevious = false;
  if (install) {
    if (!platform::process::find_program("python3", searchPath ? searchPath->c_str() : nullptr))
      return std::unexpected(InstallError{"tarnwick", 1, pythonMissing});
    bool ownCommand = false;
    if (current) {
      auto it = current->find("command");
      ownCommand = it != current->end() && it->is_string();
    }
    // Only a foreign entry is saved. Installing twice thus leaves the saved file alone instead of
    // replacing the user's entry with the relay's own.
    if (ownCommand && !relayEntry(*current)) previous = AgentJson::pretty(*current, false);
    if (ownCommand) {
      // The entry's other keys are kept; only its command is exchanged.
      next = *current;
      (*next)["command"] = command;
    } else {
      next = json{{"type", "command"}, {"command", command}};
    }
  } else if (current && relayEntry(*current)) {
    // When the saved entry is absent or is not a JSON object, next stays empty and "statusLine" is
    // erased below.
    if (auto bytes = readRegularFile(previousPath())) {
      auto saved = AgentJson::parse(*bytes);
      if (saved && saved->is_object()) {
        next = *saved;
        deletePrevious = true;
      }
    }
  } else {
    // Someone else's status line is not ours to remove, so it goes back unchanged.
    next = current;
  }

  if (next) contents->object["statusLine"] = *next;
  else contents->object.erase("statusLine");
  pendingData = AgentJson::pretty(contents->object, false);
  pendingOriginal = contents->bytes;
  pendingPrevious = previous;
  pendingDeletePrevious = deletePrevious;
  return "statusLine\nBefore:\n" + shown(current) + "\n\nAfter:\n" + shown(next);
}

std::expected<void, ClaudeSettingsFile::Failure> StatusLineInstaller::write() {
  if (!pendingData) return {};
  // The user's own status line is saved before the settings stop naming it,
  // so a failed save can never lose it.
  if (pendingPrevious) {
    std::error_code ec;
    // The error is not looked at here, because a missing folder makes the write below fail anyway.
    fs::create_directories(previousPath().parent_path(), ec);
    if (!writeFileAtomically(previousPath(), *pendingPrevious, 0600))
      return std::unexpected(ClaudeSettingsFile::Failure{ClaudeSettingsFile::Failure::writeFailed, previousPath().filename().string()});
  }
  auto written = ClaudeSettingsFile::write(*pendingData, settingsPath, pendingOriginal);
  // The pending fields survive a failure, so write() can be called again.
  if (!written) return std::unexpected(written.error());
  // The saved entry is deleted only once the settings hold it again; the other order could lose it
  // when the settings write fails.
  if (pendingDeletePrevious) {
    std::error_code ec;
    fs::remove(previousPath(), ec);
  }
  pendingData.reset();
  pendingOriginal.reset();
  pendingPrevious.reset();
  pendingDeletePrevious = false;
  return {};
}

bool StatusLineInstaller::installed() const {
  auto settings = readSettingsObject(settingsPath);
  if (!settings) return false;
  auto entry = settings->find("statusLine");
  return entry != settings->end() && relayEntry(*entry);
}

}  // namespace pemma
