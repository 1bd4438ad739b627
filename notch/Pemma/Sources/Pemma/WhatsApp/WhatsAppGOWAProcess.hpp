#pragma once
// The GOWA gateway as Pemma's own child: started only when auto-start is on,
// the kind is GOWA and the address is this machine's; restarted when its
// executable, address or credential change, or (at the earliest 60 s after
// its last start) when it died; ended when no longer wanted and at quit.
// The child gets a small environment of its own (never Pemma's whole one,
// which may hold provider keys), its own process group, /dev/null for its
// streams; a reaper thread logs how it ended.

#include <OlvaneKit/Shared/Instant.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pemma {

class WhatsAppSettings;

class WhatsAppGOWAProcess {
 public:
  struct Services {
    std::function<void(std::string_view line)> log;      ///< any thread
    std::function<void(std::function<void()>)> toMain;   ///< runs a job on the main thread
    std::function<Instant()> now;
    std::filesystem::path folder;                        ///< the GOWA folder, the child's working one
  };
  static constexpr double RESTART_AFTER = 60;

  WhatsAppGOWAProcess(WhatsAppSettings& settings, Services services);
  ~WhatsAppGOWAProcess();  ///< ends a running child
  WhatsAppGOWAProcess(const WhatsAppGOWAProcess&) = delete;
  WhatsAppGOWAProcess& operator=(const WhatsAppGOWAProcess&) = delete;

  /// The program's supervisor (settings, logs, main queue and GOWA folder of Pemma).
  static WhatsAppGOWAProcess& shared();
  /// `shared()` when it has been made, else none (the quit handler).
  static WhatsAppGOWAProcess* sharedIfMade();

  /// Brings the child in line with the settings; true while a child with
  /// the current configuration runs or started under 60 s ago.
  bool sync();
  /// SIGTERM to the child's group, checks every 50 ms for up to a second,
  /// then SIGKILL; forgets the configuration.
  void stopNow();

  /// The running child's pid, or none.
  std::optional<pid_t> pid() const;

  /// PATH, HOME, LANG, LC_*, TZ of `environment` ("NAME=value" texts).
  static std::vector<std::pair<std::string, std::string>> childEnvironment(char** environment);

 private:
  struct Child;
  WhatsAppSettings& settings_;
  Services services_;
  std::shared_ptr<Child> child_;
  Instant lastStart_ = Instant::min();
  std::optional<std::string> launchedWith_;
};

}  // namespace pemma
