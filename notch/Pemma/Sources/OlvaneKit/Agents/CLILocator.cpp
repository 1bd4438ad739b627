/*
 * Maps agent command lines to executable files and keeps the finds in found_. path() does the
 * folder scan itself under lock_ but hands the login shell's question to a worker thread, so a
 * first miss returns none at once and a later call may succeed. The worker asks without the lock,
 * takes it to merge its finds and again to clear shellRunning_, and calls onChanged unlocked.
 * looked_ and askedShell_ hold each search to one run until rescan() clears them.
 */
#include "CLILocator.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <platform/files.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include "../Shared/AppLog.hpp"

namespace pemma {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing path or unreadable folder count as false instead of
// throwing. Symbolic links are followed, so a package manager's link to the real program passes,
// while a folder with its execute bit set does not.
bool executableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

// Walks both texts in step, comparing digit runs by value and other characters one by one. "v9.0"
// sorts before "v22.1" because the run "9" is shorter than "22", although '9' is greater than '2'.
bool numericLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::string_view na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
      // With leading zeros gone, the longer run is the larger number, and runs of equal length
      // compare correctly as text. Nothing is converted to an integer, so a run of any length
      // cannot overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One text has run out here, and the one with nothing left sorts first: "1.2" before "1.2.0".
  // "01" and "1" both end with nothing left and count as equal.
  return a.size() - i < b.size() - j;
}

CLILocator::CLILocator(fs::path home, std::string shell) : home_(std::move(home)), shell_(std::move(shell)) {}

CLILocator::~CLILocator() { waitForShell(); }

CLILocator& CLILocator::shared() {
  // Built once on first use and not deleted, so the destructor does not run at exit; a caller that
  // wants the shell's question finished has to call waitForShell().
  static CLILocator* locator = [] {
    const char* shell = std::getenv("SHELL");
    return new CLILocator(platform::paths::home(), shell != nullptr && *shell != '\0' ? shell : "/bin/bash");
  }();
  return *locator;
}

std::vector<fs::path> CLILocator::versionDirs(const fs::path& root, std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  // A root that does not exist sets ec and gives an empty list, and an error midway ends the loop
  // with the names read so far. Entries are not checked to be folders, since executableFile()
  // later rejects candidates that lead nowhere.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return numericLess(b, a); });
  std::vector<fs::path> out;
  for (const auto& n : names) out.push_back(fs::path(root.string() + "/" + n + std::string(suffix)));
  return out;
}

std::vector<fs::path> CLILocator::folders() const {
  const std::string h = home_.string();
  std::vector<fs::path> list{h + "/.local/bin",      h + "/.claude/local",   "/opt/homebrew/bin",     "/usr/local/bin",
                             h + "/.npm-global/bin", h + "/.npm/bin",        h + "/.volta/bin",       h + "/.bun/bin",
                             h + "/Library/pnpm",    h + "/.local/share/pnpm", h + "/.yarn/bin",      h + "/.asdf/shims",
                             h + "/.local/share/mise/shims", h + "/.cursor/bin"};
  for (auto& d : versionDirs(h + "/.nvm/versions/node", "/bin")) list.push_back(std::move(d));
  for (auto& d : versionDirs(h + "/Library/Application Support/fnm/node-versions", "/installation/bin")) list.push_back(std::move(d));
  for (auto& d : versionDirs(h + "/.local/share/fnm/node-versions", "/installation/bin")) list.push_back(std::move(d));
  return list;
}

// Binary names are the outer loop and folders the inner one, so a preferred name in a late folder
// beats a second name in an early one: "cursor-agent" in /usr/local/bin wins over "agent" in
// ~/.local/bin.
std::map<SubscriptionCLI, fs::path> CLILocator::scanFolders() const {
  std::map<SubscriptionCLI, fs::path> result;
  const auto list = folders();
  for (SubscriptionCLI cli : ALL_SUBSCRIPTION_CLIS) {
    bool done = false;
    for (std::string_view name : info(cli).binaries) {
      for (const auto& folder : list) {
        const fs::path candidate = folder.string() + "/" + std::string(name);
        if (executableFile(candidate)) {
          result[cli] = candidate;
          done = true;
          break;
        }
      }
      if (done) break;
    }
  }
  return result;
}

std::optional<fs::path> CLILocator::path(SubscriptionCLI cli) {
  std::unique_lock guard(lock_);
  if (!looked_) {
    looked_ = true;
    // Replaces the whole map, so after rescan() programs that have been removed disappear, and so
    // do earlier finds of the shell.
    found_ = scanFolders();
  }
  if (auto it = found_.find(cli); it != found_.end()) return it->second;
  if (!askedShell_) {
    askedShell_ = true;
    shellRunning_ = true;
    guard.unlock();
    auto worker = platform::worker::Worker::start("pemma-cli-shell", [this] {
      askLoginShell();
      std::lock_guard done(lock_);
      shellRunning_ = false;
    });
    // An earlier question's thread (over by now) is joined outside the lock.
    std::optional<platform::worker::Worker> earlier;
    // Declared after `earlier` and so released before it is destroyed: the old thread's last step
    // takes lock_, and joining it with the lock held could deadlock.
    std::lock_guard again(lock_);
    earlier.swap(shellWorker_);
    if (worker) shellWorker_.emplace(std::move(*worker));
    else shellRunning_ = false;
  }
  return std::nullopt;
}

void CLILocator::rescan() {
  std::lock_guard guard(lock_);
  looked_ = false;
  // While a question is under way askedShell_ stays set, so no second worker starts beside it;
  // asking anew then takes another rescan() after it has ended.
  if (!shellRunning_) askedShell_ = false;
}

void CLILocator::waitForShell() {
  std::optional<platform::worker::Worker> worker;
  {
    std::lock_guard guard(lock_);
    // The worker is moved out under the lock but joined after it, because the worker itself needs
    // lock_ to store its finds and finish.
    worker.swap(shellWorker_);
  }
  if (worker) worker->join();
}

std::string CLILocator::shellQuery() {
  std::string text;
  for (SubscriptionCLI cli : ALL_SUBSCRIPTION_CLIS)
    for (std::string_view name : info(cli).binaries) {
      if (!text.empty()) text += "; ";
      text += "command -v " + std::string(name);
    }
  return text;
}

void CLILocator::askLoginShell() {
  using namespace std::chrono;
  platform::process::Command command;
  command.argv = {shell_, "-ilc", shellQuery()};
  // Its own session: an interactive shell would otherwise try to take the
  // terminal Pemma may have been started from.
  command.new_session = true;
  auto child = platform::process::spawn_piped(command, false, true, false);
  if (!child) return;
  std::string out;
  bool over = false;
  const auto deadline = steady_clock::now() + milliseconds(4000);
  bool terminated = false, killed = false;
  while (child->out >= 0) {
    const auto now = steady_clock::now();
    if (!terminated && now >= deadline) {
      terminated = true;
      ::kill(-child->pid, SIGTERM);
    }
    // An interactive shell ignores SIGTERM: a profile that loops forever is
    // killed a second later.
    if (terminated && !killed && now >= deadline + seconds(1)) {
      killed = true;
      platform::process::kill_group(child->pid);
    }
    // Something that left the group may still hold the pipe: stop waiting.
    if (killed && now >= deadline + seconds(2)) break;
    pollfd fd{child->out, POLLIN, 0};
    if (::poll(&fd, 1, 100) < 0 && errno != EINTR) break;
    if (fd.revents == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(child->out, buffer, sizeof buffer);
    if (n > 0) {
      // Past 1 MiB the output is read and thrown away, so a chatty profile does not block on a
      // full pipe.
      if (out.size() < (1u << 20)) out.append(buffer, static_cast<std::size_t>(n));
      else over = true;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    ::close(child->out);
    child->out = -1;
  }
  if (child->out >= 0) ::close(child->out);
  if (terminated) platform::process::kill_group(child->pid);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  (void)over;
  std::map<SubscriptionCLI, fs::path> result;
  for (const std::string& line0 : CLIRelay::meaningfulLines(out)) {
    // Profiles may print text of their own, and `command -v` answers with a bare name or an alias
    // definition for functions and aliases. Only an absolute path to an executable file is taken.
    if (!line0.starts_with("/") || !executableFile(line0)) continue;
    const std::string name = fs::path(line0).filename().string();
    for (SubscriptionCLI cli : ALL_SUBSCRIPTION_CLIS) {
      if (result.contains(cli)) continue;
      const auto& bins = info(cli).binaries;
      if (std::find(bins.begin(), bins.end(), name) != bins.end()) result[cli] = line0;
    }
  }
  bool added = false;
  {
    std::lock_guard guard(lock_);
    for (auto& [cli, p] : result)
      if (!found_.contains(cli)) {
        found_[cli] = p;
        added = true;
      }
  }
  // Called after the lock is released, so the callback may call path() itself.
  if (added && onChanged) onChanged();
}

}  // namespace pemma
