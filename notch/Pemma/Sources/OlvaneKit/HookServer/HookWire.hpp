#pragma once
// The contract between the relay and the hook server: where the relay files
// and the socket lie, the reply lines, and the relay's connection as the
// server holds it until its one reply.

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform::worker {
class WorkerGroup;
}

namespace pemma {

namespace HookWire {

inline constexpr std::string_view okReply = R"({"ok":true})";
inline constexpr std::string_view askReply = R"({"permissionDecision":"ask"})";
inline constexpr std::string_view allowReply = R"({"permissionDecision":"allow"})";
inline constexpr std::string_view alwaysReply = R"({"permissionDecision":"always"})";
inline constexpr std::string_view denyReply = R"({"permissionDecision":"deny"})";
inline constexpr std::string_view allowAutoReply = R"({"permissionDecision":"allow","mode":"auto"})";
inline constexpr std::string_view allowDefaultReply = R"({"permissionDecision":"allow","mode":"default"})";
inline constexpr std::string_view changePlanReply = R"({"permissionDecision":"change_plan"})";
inline constexpr std::string_view pendingReply = R"({"pending":true})";

/// The longest socket path the address structure takes (bytes).
inline constexpr std::size_t maxSocketPath = 107;

/// Pemma's support folder: "Pemma" in the Application Support folder.
std::filesystem::path relayFolder();
/// The absolute path of `lk-hook`, which every installer points its agent at.
std::filesystem::path hookScriptPath();
/// `lk.sock` in the support folder.
std::filesystem::path socketPath();

/// Creates `folder` (0700) and rewrites `lk-hook` and `lk-hook.py` in it
/// (0755, atomically), removing the script's compiled code ("__pycache__").
/// Each step's failure is logged and the next one runs.
void installHookScript(const std::filesystem::path& folder);

/// The answer line of a question: {"permissionDecision":"answer","answers":…}.
std::string answerReply(const nlohmann::json& answers);

}  // namespace HookWire

/// A relay's connection: the server's one reply line is written to it and it
/// is closed exactly once, whichever thread does either; the last owner closes
/// it when nobody did.
class HookClient {
 public:
  explicit HookClient(int fd) : fd_(fd) {}
  ~HookClient() { close(); }
  HookClient(const HookClient&) = delete;
  HookClient& operator=(const HookClient&) = delete;

  /// Sends the text and a line feed; nothing once closed or when the relay
  /// has gone (no signal, no error).
  void sendLine(std::string_view text);
  /// Closes the connection; later calls do nothing.
  void close();
  /// Sends the line, then closes.
  void reply(std::string_view text) {
    sendLine(text);
    close();
  }
  bool isClosed() const;
  /// The descriptor while open, else -1 (for watching it, never for closing).
  int fd() const;

 private:
  mutable std::mutex lock_;
  int fd_;
};

using HookClientRef = std::shared_ptr<HookClient>;

/// Writes `line` (when there is one) to the relay and closes its connection
/// on a thread of `replies`, or here when no thread starts: the main thread
/// never waits on a relay, and the owner's end waits for its replies.
void replyOffMain(platform::worker::WorkerGroup& replies, HookClientRef client, std::optional<std::string> line);

}  // namespace pemma
