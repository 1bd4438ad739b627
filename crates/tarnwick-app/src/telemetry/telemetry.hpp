#pragma once
// The window's side of usage telemetry: counts go into telemetry.json on
// short threads of their own, the file is read once per run to learn
// whether the user has answered the usage notice, and the daily reports of
// today and yesterday go out every six hours once they have (and never
// while telemetry is off). No call blocks the frame.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <platform/window/task.hpp>
#include <tarnwick_core/telemetry/report.hpp>

namespace tarnwick_core::model {
struct Session;
}

namespace tarnwick::telemetry {

namespace fs = std::filesystem;
using tarnwick_core::usage::event::Source;
using SystemClock = std::chrono::system_clock;

/// Seconds between two sends.
inline constexpr std::chrono::seconds SEND_INTERVAL{21600};
/// The usage-report endpoint's host when the environment names none.
inline constexpr const char* DEFAULT_TELEMETRY_HOST = "telemetry.tarnwick.dev";
/// The report's own scan cache, beside the usage window's.
inline constexpr const char* SCAN_CACHE = "telemetry-consumo-v1.json";

/// Where reports go.
struct Endpoint {
  std::string host = DEFAULT_TELEMETRY_HOST;
  std::string ca_file;
  std::chrono::seconds limit{20};
  /// The defaults, TARNWICK_TELEMETRY_HOST and TARNWICK_TELEMETRY_CA_FILE taking their place.
  static Endpoint from_environment();
  /// "https://<host>/v1/daily".
  std::string url() const;
};

/// A feature whose use is counted, by its index in `Features`.
enum class Feature : std::uint8_t { Voice, Cloud, Diff, MetricsPanel, Office };

/// What one event counts.
struct Count {
  enum class Kind { Session, Feature };
  Kind kind = Kind::Session;
  Source source = Source::Claude;
  Feature feature = Feature::Voice;
  static Count session(Source s) { return {Kind::Session, s, Feature::Voice}; }
  static Count of(Feature f) { return {Kind::Feature, Source::Claude, f}; }
  /// "Session(Claude)", "Feature(Diff)" and the like.
  std::string debug() const;
  bool operator==(const Count&) const = default;
};

/// (source name, conversation id) of the store's Claude Code and Codex conversations.
using KeySet = std::set<std::pair<std::string, std::string>>;

/// The pairs of one session: its current conversation and its earlier ones.
void add_keys(const tarnwick_core::model::Session& session, KeySet& keys);

/// What the send job gathers before it builds reports.
struct SendInputs {
  std::string os_version;
  std::string arch;
  std::vector<tarnwick_core::usage::event::FileUsage> files;  ///< only Tarnwick's own conversations
};

/// What the send job is handed.
struct SendJob {
  fs::path dir;                                 ///< the state folder
  std::shared_ptr<std::atomic<bool>> enabled;   ///< read again before each step
  std::shared_ptr<std::mutex> file_lock;
  KeySet keys;
  Endpoint endpoint;
  SystemClock::time_point now;                  ///< today is its UTC day
};

/// The send job's body: today's and yesterday's reports posted, then the
/// days before yesterday pruned; the number sent, or the failure's text.
std::expected<std::size_t, std::string> send_now(const SendJob& job);

/// The notice as loaded.
enum class Notice { NotLoaded, NotSeen, Seen };

class Telemetry {
 public:
  explicit Telemetry(fs::path state_dir, Endpoint endpoint = Endpoint::from_environment());
  /// Waits a little (5 s at most) for counts and the notice's save still
  /// under way, so they land before the program ends.
  ~Telemetry();
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  std::optional<platform::window::task::Task<std::expected<bool, std::string>>> load;
  std::optional<platform::window::task::Task<std::expected<std::size_t, std::string>>> send;
  fs::path dir;
  std::optional<SystemClock::time_point> last_send;
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::mutex> file_lock = std::make_shared<std::mutex>();
  bool load_failed = false;
  bool notice_shown = false;
  Notice notice = Notice::NotLoaded;
  Endpoint endpoint;
  /// The count and notice threads still running.
  struct InFlight {
    std::mutex m;
    std::condition_variable done;
    int running = 0;
  };
  std::shared_ptr<InFlight> in_flight = std::make_shared<InFlight>();

  /// Adds one to today's count on a thread "telemetry-count"; nothing while off.
  void count(Count c);
  /// The user answered the notice: it goes at once, the file records it on
  /// a thread "telemetry-notice".
  void dismiss_notice();
  /// The frame's step: mirrors the setting, takes finished jobs, starts the
  /// load and, once the notice was answered, a send every six hours.
  /// Returns when the next send is due (for a repaint), when one is waited for.
  std::optional<std::chrono::milliseconds> tick(bool setting_on, SystemClock::time_point now,
                                                const std::function<KeySet()>& keys);
  /// The notice strip is to show.
  bool notice_wanted() const { return enabled->load() && notice == Notice::NotSeen; }

 private:
  void start_load();
  void start_send(KeySet keys, SystemClock::time_point now);
};

}  // namespace tarnwick::telemetry
