/*
 * Hands a document to another program in one of three ways: the file manager, a mail draft through
 * xdg-email, or the clipboard through xclip, which is fed a one-entry URI list over a pipe.
 * Failures come back as text.
 */
#include <tarnwick_app/viewer/doc_share.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <platform/desktop/reveal.hpp>
#include <platform/process.hpp>

namespace tarnwick::doc_share {

std::string file_uri(const std::filesystem::path& path) {
  std::string out = "file://";
  // Reads the path as unsigned bytes, because isalnum is undefined for negative values. A UTF-8
  // "é" is two bytes and becomes "%C3%A9".
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::expected<void, std::string> share(Way way, const std::filesystem::path& path) {
  if (way == Way::Reveal) return platform::desktop::reveal::reveal(path);
  if (way == Way::Email) {
    platform::process::Command c;
    c.argv = {"xdg-email", "--attach", std::filesystem::absolute(path).string()};
    c.timeout = std::chrono::seconds(30);
    auto run = platform::process::run(c);
    if (!run) return std::unexpected(run.error().text());
    if (!run->ok()) return std::unexpected(fmt::format("xdg-email ended with status {}: {}", run->exit_code, run->err));
    return {};
  }
  // xclip keeps serving the clipboard from a child of its own once it has
  // read the list; the first process ends at once and is reaped here.
  platform::process::Command c;
  c.argv = {"xclip", "-selection", "clipboard", "-t", "text/uri-list"};
  auto child = platform::process::spawn_piped(c, true, false, false);
  if (!child) return std::unexpected(child.error().text());
  // Entries in text/uri-list end with CRLF. The pipe is closed before the wait below because xclip
  // reads its input to the end; waiting first would leave both processes stuck.
  const std::string list = file_uri(path) + "\r\n";
  (void)platform::process::write_without_sigpipe(child->in, list.data(), list.size());
  ::close(child->in);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("xclip could not take the clipboard"));
  return {};
}

}  // namespace tarnwick::doc_share
