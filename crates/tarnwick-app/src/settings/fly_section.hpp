#pragma once
// The Fly.io block of the Settings dialog's Cloud page: the account (a
// token in the desktop's secret store, tested against Fly.io, or made by
// flyctl), the region with its price, the creation of a machine after one
// confirmation, the running job's line, and the machines with Stop, Start
// and Delete. The page returns at most one action per frame; the Workspace
// carries it out. `hint` is the small label other pages borrow.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/fly/fly_create.hpp>
#include <tarnwick_core/fly/fly.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::fly_section {

namespace fly = tarnwick_core::fly;
namespace st = tarnwick_core::settings;

/// Draws a small wrapped label in the hint colour under a settings field.
void hint(std::string_view text);

/// The kind of a Fly.io job.
enum class JobKind : std::uint8_t { Create, Stop, Start, Delete };
/// "Create", "Stop", ... for log lines.
std::string_view kind_name(JobKind kind);
/// "Creating", "Stopping", ... on the job line.
std::string kind_label(JobKind kind);

/// A machine's power state as a job last saw it.
enum class KnownState : std::uint8_t { On, Stopped };

/// What the page asks of the Workspace.
struct FlyAction {
  enum class Kind : std::uint8_t { Create, Stop, Start, Delete, DeleteIncomplete };
  Kind kind = Kind::Create;
  std::string app;     ///< all but Create
  std::string region;  ///< Create
  std::string org;     ///< Create
  bool operator==(const FlyAction&) const = default;
};

/// The page's open confirmation.
struct Confirm {
  enum class Kind : std::uint8_t { Create, Delete, DeleteIncomplete };
  Kind kind = Kind::Create;
  std::string value;  ///< the region (Create) or the app
  bool operator==(const Confirm&) const = default;
};

/// The running job as the page shows it.
struct JobLine {
  std::string app;
  JobKind kind = JobKind::Create;
  std::optional<fly_create::FlyStep> step;
  bool operator==(const JobLine&) const = default;
};

/// The Workspace's Fly.io state, copied into the page every frame.
struct FlyStatus {
  std::optional<JobLine> job;
  std::optional<std::string> notice;
  std::map<std::string, KnownState> known;
  std::map<std::string, std::string> errors;
  bool operator==(const FlyStatus&) const = default;
};

/// What the page lists, from the dialog's copies.
struct FlyRecords {
  const std::vector<st::CloudHost>& hosts;
  const std::vector<st::FlyPending>& pending;
  const std::vector<std::pair<std::string, std::string>>& in_use;  ///< (host id, session name)
};

enum class TokenState : std::uint8_t { Saved, Missing };

/// How flyctl's organisation list failed.
struct OrgsError {
  bool no_session = false;  ///< flyctl has no usable signed-in session
  std::string text;         ///< otherwise
};

/// The operations through which the section touches the world.
struct AccountOps {
  std::function<std::expected<std::optional<std::string>, std::string>()> load_token;
  std::function<std::expected<void, std::string>(const std::string&)> set_token;
  std::function<std::expected<void, std::string>()> delete_token;
  std::function<std::expected<fly::TokenInfo, std::string>(const std::string&)> token_info;
  std::function<std::expected<std::vector<fly::Region>, std::string>()> regions;
  std::function<std::expected<std::vector<fly::FlyctlOrg>, OrgsError>(const std::atomic<bool>&)> cli_orgs;
  std::function<std::expected<void, std::string>(const std::atomic<bool>&)> cli_login;
  std::function<std::expected<void, std::string>(const std::string&, const std::atomic<bool>&)> cli_token;
  /// The production table.
  static AccountOps system();
};

template <typename T>
using Job = platform::window::task::Task<std::expected<T, std::string>>;
template <typename T>
using Loaded = std::variant<std::monostate, T, std::string>;  ///< absent, loaded, or the failure

/// A flyctl connection in progress.
struct Connecting {
  Job<std::vector<fly::FlyctlOrg>> task;
  std::shared_ptr<std::atomic<bool>> cancel;      ///< set by the window's thread
  std::shared_ptr<std::atomic<bool>> signing_in;  ///< set by the job when the browser sign-in starts
};

/// The account's state while the Settings dialog is open.
struct FlySection {
  std::string token_input;
  std::optional<std::string> token_error;
  std::optional<Job<TokenState>> token_job;
  std::optional<fly::TokenInfo> tested;
  std::optional<std::string> test_error;
  std::optional<Job<fly::TokenInfo>> test_job;
  Loaded<std::vector<fly::Region>> regions;
  std::optional<Job<std::vector<fly::Region>>> regions_job;
  std::optional<std::string> region;
  Loaded<std::vector<fly::FlyctlOrg>> orgs;
  std::optional<Connecting> connecting;
  std::vector<Job<std::vector<fly::FlyctlOrg>>> abandoned;
  std::optional<std::string> org;
  std::optional<Confirm> confirm;
  FlyStatus status;
  AccountOps ops = AccountOps::system();
  bool token_read = false;
  bool test_after_read = false;
  bool regions_auto_loaded = false;
  std::optional<TokenState> token;
  /// Set when the section ends: a flyctl still making a token is stopped.
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);

  FlySection() = default;
  explicit FlySection(AccountOps table) : ops(std::move(table)) {}
  FlySection(FlySection&&) = default;
  FlySection& operator=(FlySection&&) = default;
  /// Cancels a connection and waits up to 2 s for the cancelled ones to end.
  ~FlySection();

  void tick();
  void connect();
  void cancel_connect();
  void disconnect();
  /// Stores a token with `store` (set_token or cli_token) given `text`.
  void save_token(std::function<std::expected<void, std::string>(const std::string&)> store, std::string text);
  void delete_token();
  void test_token();
  void forget_test();
  void load_regions();
  /// The pasted-token path of Save.
  void save_pasted();
  /// The organisation path of "Use this organization".
  void use_org(const std::string& slug);
  /// The slug "Use this organization" would use.
  std::optional<std::string> chosen_org() const;
};

/// "≈ US$29/month when on 24 h (…)" in the interface language.
std::string price_text();

/// One frame of the Fly.io block; at most one action.
std::optional<FlyAction> show(FlySection& section, const FlyRecords& records);

}  // namespace tarnwick::fly_section
