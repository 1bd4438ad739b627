/*
 * Turns one short run of a codex child process into a usage reading and into the text and colour
 * shown for it. fetchLater moves the blocking work to a worker, which finds the executable, writes
 * the requests, reads reply lines until the one with id 2, and hands that reply's result to parse.
 * The child is ended and reaped on each path once it has started, whether or not a reading came.
 * The worker shares only the queue's stop flag with the outside, and the display functions work
 * from a finished reading.
 */
#include "CodexPlanGauge.hpp"

#include <platform/worker.hpp>

#include "../Shared/MainQueue.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <platform/process.hpp>

#include "CLILocator.hpp"

namespace pemma {

namespace fs = std::filesystem;

namespace CodexPlanGauge {

// The second message carries no id, so in JSON-RPC it is a notification and gets no reply. The id
// 2 of the last one is what readRateLimits waits for, so the two must change together.
const std::string_view REQUEST =
    "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"olvane\",\"version\":\"1\"}}}\n"
    "{\"method\":\"initialized\"}\n"
    "{\"id\":2,\"method\":\"account/rateLimits/read\"}\n";

namespace {

// JSON writers may send a whole number as 2.0, which the library stores as a float; it passes
// here, while 2.5 and non-numbers do not.
bool integral(const nlohmann::json& v) {
  if (v.is_number_integer()) return true;
  return v.is_number_float() && std::floor(v.get<double>()) == v.get<double>();
}

// A window needs both numbers to count. The share is held to 0 to 100, so 104.5 is read as 100.
std::optional<PlanWindow> window(const nlohmann::json& w) {
  if (!w.is_object()) return std::nullopt;
  const auto used = w.find("usedPercent"), resets = w.find("resetsAt");
  if (used == w.end() || resets == w.end() || !used->is_number() || !resets->is_number()) return std::nullopt;
  return PlanWindow{std::clamp(used->get<double>(), 0.0, 100.0), instantFromUnix(resets->get<double>())};
}

// The error_code overload makes a missing path answer false instead of throwing. Symbolic links
// are followed, so a link to an executable file counts.
bool executableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<CodexPlanUsage> parse(const nlohmann::json& result, Instant now) {
  if (!result.is_object()) return std::nullopt;
  const auto r = result.find("rateLimits");
  if (r == result.end() || !r->is_object()) return std::nullopt;
  CodexPlanUsage usage;
  usage.updatedAt = now;
  if (auto plan = r->find("planType"); plan != r->end() && plan->is_string()) usage.planType = plan->get<std::string>();
  // The key does not decide the slot, the window's length does. If both windows fall in the same
  // slot, "secondary" is read last and replaces "primary".
  for (const char* key : {"primary", "secondary"}) {
    const auto w = r->find(key);
    if (w == r->end()) continue;
    auto read = window(*w);
    if (!read) continue;
    const auto mins = w->find("windowDurationMins");
    // A length of 300 minutes goes to fiveHour and 10080 to sevenDay; a missing or fractional
    // length also goes to sevenDay.
    const bool shortWindow = mins != w->end() && integral(*mins) && mins->get<double>() <= 1440;
    (shortWindow ? usage.fiveHour : usage.sevenDay) = read;
  }
  if (const auto c = result.find("rateLimitResetCredits"); c != result.end() && c->is_object()) {
    // Without a whole count the field stays empty, which keeps "not told" apart from zero credits.
    if (auto n = c->find("availableCount"); n != c->end() && integral(*n)) usage.resetCredits = n->get<long long>();
    if (auto list = c->find("credits"); list != c->end() && list->is_array())
      for (const auto& credit : *list) {
        // The object test must come first, since value() throws on other types. A credit without a
        // status compares as null and is skipped.
        if (!credit.is_object() || credit.value("status", nlohmann::json()) != "available") continue;
        const auto at = credit.find("expiresAt");
        if (at == credit.end() || !at->is_number()) continue;
        const Instant when = instantFromUnix(at->get<double>());
        // Keeps the earliest expiry among the available credits, whatever their order in the list.
        if (!usage.resetCreditExpiresAt || when < *usage.resetCreditExpiresAt) usage.resetCreditExpiresAt = when;
      }
  }
  // Plan type and credits alone do not make a reading.
  if (!usage.fiveHour && !usage.sevenDay) return std::nullopt;
  return usage;
}

std::optional<fs::path> codexExecutable(const fs::path& home) {
  const std::string h = home.string();
  std::vector<fs::path> candidates{h + "/.local/bin/codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex",
                                   h + "/.npm-global/bin/codex", h + "/.volta/bin/codex", h + "/.bun/bin/codex",
                                   h + "/Library/pnpm/codex"};
  // The nvm versions come after the fixed folders, so a codex in one of those wins.
  for (auto& d : CLILocator::versionDirs(h + "/.nvm/versions/node", "/bin/codex")) candidates.push_back(std::move(d));
  for (const auto& c : candidates)
    if (executableFile(c)) return c;
  return std::nullopt;
}

std::optional<CodexPlanUsage> readRateLimits(const fs::path& codex, std::chrono::milliseconds limit,
                                             const std::atomic<bool>* stop, std::optional<std::string> inheritedPath) {
  using namespace std::chrono;
  platform::process::Command command;
  command.argv = {codex.string(), "app-server"};
  // An unset PATH becomes an empty string, because building a string from a null pointer is
  // undefined.
  if (!inheritedPath) {
    const char* inherited = std::getenv("PATH");
    inheritedPath = inherited ? inherited : "";
  }
  command.env_set.emplace_back("PATH", codex.parent_path().string() + ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:" +
                                           *inheritedPath);
  auto child = platform::process::spawn_piped(command, true, true, false);
  if (!child) return std::nullopt;
  // A server that has gone already gives no reading, never a SIGPIPE.
  const bool sent = [&] {
    // A pipe may take only part of the text, so the rest is sent in further turns until nothing is
    // left.
    std::string_view rest = REQUEST;
    while (!rest.empty()) {
      const ssize_t n = platform::process::write_without_sigpipe(child->in, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(std::size_t(n));
    }
    return true;
  }();
  std::optional<CodexPlanUsage> reading;
  const auto deadline = steady_clock::now() + limit;
  std::string buffer;
  // A failed write skips the reading loop but not the cleanup below, so the child is still ended
  // and reaped.
  bool done = !sent;
  while (!done && !(stop != nullptr && stop->load())) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{child->out, POLLIN, 0};
    // Waits at most 200 ms a turn so that the stop flag is looked at regularly, and less when the
    // deadline is nearer: with 120 ms left it waits 120.
    const int ready = ::poll(&p, 1, int(std::min<long long>(left, 200)));
    if (ready < 0 && errno != EINTR) break;
    // A timeout or an interrupting signal only starts another turn, which works out the remaining
    // time afresh.
    if (ready <= 0) continue;
    char chunk[16384];
    const ssize_t n = ::read(child->out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, std::size_t(n));
    // Bounds the memory used at about 8 MiB if the server keeps writing without ending a line.
    if (buffer.size() > (8u << 20)) break;
    std::size_t at;
    // One read may bring several lines or part of one. Only complete lines are taken out; an
    // unfinished tail stays in the buffer for the next read.
    while (!done && (at = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, at);
      buffer.erase(0, at + 1);
      // With exceptions off, a line that is not JSON gives a discarded value, which is no object
      // and is skipped like other output.
      const auto message = nlohmann::json::parse(line, nullptr, false);
      if (!message.is_object()) continue;
      const auto id = message.find("id");
      // 2.0 is the id 2 as much as 2 is.
      if (id == message.end() || !integral(*id) || id->get<double>() != 2) continue;
      // Set before the result is looked at, so an error reply with id 2 ends the wait at once
      // instead of running to the limit.
      done = true;
      const auto result = message.find("result");
      if (result != message.end() && result->is_object()) reading = parse(*result, std::chrono::system_clock::now());
    }
  }
  ::close(child->in);
  ::close(child->out);
  // Terminated with its group, then waited for; killed if it lingers.
  ::kill(-child->pid, SIGTERM);
  const auto until = steady_clock::now() + seconds(1);
  int status = 0;
  while (true) {
    // WNOHANG gives 0 while the child still runs. An error other than EINTR also ends the loop, as
    // there is then nothing to wait for.
    const pid_t gone = ::waitpid(child->pid, &status, WNOHANG);
    if (gone == child->pid || (gone < 0 && errno != EINTR)) break;
    if (steady_clock::now() >= until) {
      platform::process::kill_group(child->pid);
      // Waiting without WNOHANG after the kill collects the exit status, so no zombie is left
      // behind.
      while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(10000);
  }
  return reading;
}

std::optional<CodexPlanUsage> fetch(const fs::path& home, std::optional<std::string> inheritedPath,
                                    const std::atomic<bool>* stop) {
  const auto codex = codexExecutable(home);
  if (!codex) return std::nullopt;
  return readRateLimits(*codex, std::chrono::seconds(15), stop, std::move(inheritedPath));
}

void fetchLater(MainQueue& queue, fs::path home, std::function<void(std::optional<CodexPlanUsage>)> done) {
  const char* inherited = std::getenv("PATH");
  const std::atomic<bool>* stop = &queue.stoppingWork();
  // The path is passed even when empty, so readRateLimits does not read the environment on the
  // worker.
  auto started = queue.offMain("pemma-codex-plan", [home = std::move(home), path = std::string(inherited ? inherited : ""), stop,
                                                    done]() -> std::function<void()> {
    auto reading = fetch(home, path, stop);
    // Once stop is raised an empty function is returned, and `done` is not called.
    if (stop->load()) return {};
    return [done, reading = std::move(reading)]() mutable { done(std::move(reading)); };
  });
  // Posted rather than called here, so `done` does not run inside fetchLater.
  if (!started) queue.post([done] { done(std::nullopt); });
}

// Both windows are repacked as a PlanUsage so that the share follows the same rule as the Claude
// gauge.
std::optional<double> dominantPct(const std::optional<CodexPlanUsage>& usage, Instant now) {
  if (!usage) return std::nullopt;
  return ClaudePlanGauge::dominantPct(PlanUsage{usage->fiveHour, usage->sevenDay, usage->updatedAt}, now);
}

std::string color(const std::optional<CodexPlanUsage>& usage, Instant now) {
  return std::string(ClaudePlanGauge::levelColor(dominantPct(usage, now)));
}

// The share is rounded to the nearest whole number: 42.6 shows as 43%.
std::string pillLabel(const std::optional<CodexPlanUsage>& usage, Instant now) {
  const auto pct = dominantPct(usage, now);
  if (!pct) return "Codex \xE2\x80\x94";
  return "Codex " + std::to_string(static_cast<long long>(std::round(*pct))) + "%";
}

}  // namespace CodexPlanGauge

}  // namespace pemma
