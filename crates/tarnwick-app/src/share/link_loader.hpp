#pragma once
// The background jobs behind share links: making a link (export, seal,
// reserve, upload in parts, complete, record), downloading one (size, blob,
// open into a package file), deleting one and listing the user's links. Each
// job runs on its own "share-link" thread; the frame polls the loader, reads
// the job's step and can cancel it. Scratch files live in a folder of the
// job inside the private temporary folder; requests go through libcurl.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <platform/window/task_list.hpp>
#include <tarnwick_core/share/export.hpp>
#include <tarnwick_core/share/link.hpp>
#include <tarnwick_core/share/links.hpp>
#include <tarnwick_core/share/relay.hpp>
#include <tarnwick_core/share/seal.hpp>

namespace tarnwick::link_loader {

namespace fs = std::filesystem;
using tarnwick_core::share::link::ShareLink;
using tarnwick_core::share::links::LinkRow;

struct UploadJob {
  tarnwick_core::share::exporting::ExportRequest request;  ///< its destination is the job's own
  std::string name;                                        ///< the name recorded with the link
  fs::path links;                                          ///< links.json
};
struct DownloadJob {
  ShareLink link;
};
struct DeleteJob {
  std::string id;
  fs::path links;
};
struct ListJob {
  fs::path links;
};
using Job = std::variant<UploadJob, DownloadJob, DeleteJob, ListJob>;

struct Uploaded {
  ShareLink link;
  std::vector<LinkRow> links;
  std::int64_t expires_at = 0;
};
struct Downloaded {
  fs::path package;  ///< the opened package file
  fs::path folder;   ///< the scratch folder that holds it, kept for the import
};
struct Deleted {
  std::vector<LinkRow> links;
};
struct Listed {
  std::vector<LinkRow> links;
};
using Outcome = std::variant<Uploaded, Downloaded, Deleted, Listed>;

enum class LinkJobErrorKind : std::uint8_t { Cancelled, Export, Seal, Relay, Links, Link, Io };

struct LinkJobError {
  LinkJobErrorKind kind = LinkJobErrorKind::Io;
  std::string text;  ///< Export: the export error's text; Io: the error's text
  tarnwick_core::share::seal::SealError seal;
  tarnwick_core::share::relay::RelayError relay;
  tarnwick_core::share::links::LinksError links;
  tarnwick_core::share::link::LinkError link;
  /// The display text written to the log.
  std::string to_string() const;
  /// What a window shows: the relay's message for a relay error, else the display text.
  std::string user_text() const;
};

using Result = std::expected<Outcome, LinkJobError>;

struct Progress {
  enum class Step : std::uint8_t { Packing, Encrypting, Uploading, Finishing, Downloading, Decrypting };
  Step step = Step::Packing;
  std::uint32_t part = 0;   ///< Uploading: counted from 1
  std::uint32_t parts = 0;  ///< Uploading
  bool operator==(const Progress&) const = default;
};
/// The step's text in the interface language.
std::string progress_text(const Progress& progress);

using ProgressSink = std::function<void(const Progress&)>;

/// How a job runs one relay call: the relay's answer, or the call's failure.
struct Runner {
  virtual ~Runner() = default;
  virtual std::expected<tarnwick_core::share::relay::Answer, tarnwick_core::share::relay::RelayError> run(
      const tarnwick_core::share::relay::Call& call, const std::atomic<bool>& cancel) = 0;
};

/// Runs calls through libcurl, https only, TLS checked (TARNWICK_SHARE_CA_FILE
/// adds a certificate authority), no redirect followed, cancellable within 50 ms.
struct CurlRunner final : Runner {
  std::expected<tarnwick_core::share::relay::Answer, tarnwick_core::share::relay::RelayError> run(
      const tarnwick_core::share::relay::Call& call, const std::atomic<bool>& cancel) override;
};

/// What a running job shares with the loader.
struct Shared {
  std::atomic<bool> cancel{false};
  std::mutex lock;
  std::optional<Progress> progress;
};


/// What a job needs besides its request: the runner and the folder its
/// scratch folder goes in (empty: the private temporary folder).
struct Context {
  std::shared_ptr<Runner> runner = std::make_shared<CurlRunner>();
  fs::path scratch_base;
};

class LinkLoader {
 public:
  /// The running jobs, each with what it shares with the loader.
  platform::window::task::TaskList<Result, std::shared_ptr<Shared>> pending;
  Context context;

  /// Starts a job; a refusal text when one of this generation still runs or
  /// no thread could be made.
  std::optional<std::string> request(Job job);
  /// The results of the finished jobs of this generation, in start order;
  /// a dropped download's folder is removed.
  std::vector<Result> poll();
  /// The step of the first job of this generation that reported one.
  std::optional<Progress> progress() const;
  /// A job of this generation runs.
  bool busy() const;
  /// Sets the cancel flag of this generation's jobs.
  void cancel();
  /// `cancel`, then a new generation: late results are dropped.
  void abandon();
};

/// The job's body, on its own thread.
Result run(Job job, const std::atomic<bool>& cancel, const ProgressSink& report, const Context& context);
/// Opens a sealed file into a new owner-only file.
std::expected<void, LinkJobError> open_to(const fs::path& sealed, const fs::path& output,
                                          const tarnwick_core::share::link::ShareKey& key);
/// Removes a folder and what it holds on a "share-link-discard" thread the program's end joins.
void remove_later(fs::path folder);
/// The seconds since the Unix epoch (0 before it).
std::int64_t now_seconds();

/// A job's scratch folder ("tarnwick-link-<uuid>", 0700), removed with
/// everything in it when dropped unless kept.
class Scratch {
 public:
  static std::expected<Scratch, std::error_code> create(const fs::path& base);
  Scratch(Scratch&& other) noexcept : path_(std::move(other.path_)), kept_(other.kept_) { other.kept_ = true; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch();
  const fs::path& path() const { return path_; }
  fs::path keep() {
    kept_ = true;
    return path_;
  }

 private:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  bool kept_ = false;
};

}  // namespace tarnwick::link_loader
