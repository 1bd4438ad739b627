/*
 * Writes the relay's scripts to the support folder and carries reply lines back over a relay's
 * connection. Sending, closing and looking at a connection all take the same lock and read one
 * descriptor, where -1 means closed, so several threads can share it. replyOffMain joins the two
 * last steps, send then close, on a worker thread.
 */
#include "HookWire.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <platform/log.hpp>
#include <platform/paths.hpp>
#include <platform/worker.hpp>

#include "RelayScript.hpp"
#include "SafeWrite.hpp"

namespace pemma {

namespace HookWire {

std::filesystem::path relayFolder() { return platform::paths::application_support("Pemma"); }

std::filesystem::path hookScriptPath() { return relayFolder() / "lk-hook"; }

std::filesystem::path socketPath() { return relayFolder() / "lk.sock"; }

void installHookScript(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Creating a folder that exists leaves its mode as it was, so the mode is set on every call.
  if (::chmod(folder.c_str(), 0700) != 0)
    platform::log::error("HookServer: cannot make " + folder.string() + " private");
  // The relay runs lk-hook.py from the compiled code Python keeps beside it;
  // removed with each rewrite, so that no run ever uses an older relay's.
  std::filesystem::remove_all(folder / "__pycache__", ec);
  const std::pair<const char*, std::string_view> files[] = {{"lk-hook", lkHookShellWrapper},
                                                           {"lk-hook.py", lkHookPython}};
  for (const auto& [name, text] : files) {
    if (auto written = writeFileAtomically(folder / name, text, 0755); !written)
      platform::log::error("HookServer: " + written.error());
  }
}

std::string answerReply(const nlohmann::json& answers) {
  nlohmann::json reply = {{"permissionDecision", "answer"}, {"answers", answers}};
  // Without indentation the reply stays on one line, as the relay's line protocol needs; invalid
  // UTF-8 becomes the replacement character, where the default handler would throw.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace HookWire

void HookClient::sendLine(std::string_view text) {
  // Held for the whole send: a close on another thread could otherwise free the descriptor number
  // for reuse while bytes are still going out.
  std::lock_guard guard(lock_);
  if (fd_ < 0) return;
  std::string line(text);
  line.push_back('\n');
  std::size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void HookClient::close() {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool HookClient::isClosed() const {
  std::lock_guard guard(lock_);
  return fd_ < 0;
}

int HookClient::fd() const {
  std::lock_guard guard(lock_);
  return fd_;
}

void replyOffMain(platform::worker::WorkerGroup& replies, HookClientRef client, std::optional<std::string> line) {
  replies.run_or_here("pemma-hook-reply", [client = std::move(client), line = std::move(line)] {
    if (line) client->sendLine(*line);
    client->close();
  });
}

}  // namespace pemma
