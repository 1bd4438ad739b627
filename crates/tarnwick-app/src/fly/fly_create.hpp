#pragma once
// Creating a Fly.io machine that serves as a cloud host, one step after the
// other, and taking back what was made when a step fails. The pieces that
// the power and delete jobs and the account page share live here too: the
// sending of a request, the token's removal from texts, the child runner,
// the local key and known-hosts files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_core/fly/fly.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::fly_create {

namespace fs = std::filesystem;
namespace fly = tarnwick_core::fly;
using tarnwick_core::settings::CloudHost;

/// The step a creation is in.
enum class FlyStep : std::uint8_t { Check, Key, App, Secret, Volume, Ip, Machine, Wait, HostKey, Ssh };
/// The step's label in the interface language ("creating the app").
std::string step_text(FlyStep step);
/// "Check", "Key", ... for log lines.
std::string_view step_name(FlyStep step);

/// The two local folders of the machines: key pairs, and ssh's files.
struct Paths {
  fs::path keys;  ///< "cloud-keys" beside the cloud folder
  fs::path ssh;   ///< "ssh" inside the cloud folder
  /// The folders of a cloud folder; its text when it has no parent.
  static std::expected<Paths, std::string> for_cloud_dir(const fs::path& cloud_dir);
  fs::path known_hosts() const { return ssh / "known_hosts"; }
  fs::path key_for(std::string_view app) const { return keys / std::string(app); }
};

/// Performs a request; the status is never a failure by itself.
class Http {
 public:
  virtual ~Http() = default;
  virtual std::expected<fly::HttpReply, std::string> send(const fly::CurlRequest& request) = 0;
};

/// The local operations of a creation.
class Local {
 public:
  virtual ~Local() = default;
  /// Makes an ed25519 pair without pass phrase at `key`; the ".pub" file's text.
  virtual std::expected<std::string, std::string> keygen(const fs::path& key, std::string_view comment) = 0;
  /// Nothing when an ssh session to the host runs "true".
  virtual std::expected<void, std::string> ssh_probe(const CloudHost& host, const fs::path& ssh_dir) = 0;
  virtual void pause(std::chrono::nanoseconds how_long) = 0;
};

/// The production services: libcurl, ssh-keygen, ssh and a sleep.
class System final : public Http, public Local {
 public:
  std::expected<fly::HttpReply, std::string> send(const fly::CurlRequest& request) override;
  std::expected<std::string, std::string> keygen(const fs::path& key, std::string_view comment) override;
  std::expected<void, std::string> ssh_probe(const CloudHost& host, const fs::path& ssh_dir) override;
  void pause(std::chrono::nanoseconds how_long) override;
};

/// Runs a program (PATH from the login shell when known) with optional
/// bytes on its standard input; its output when it exits with 0, else the
/// failure text. `limit` 0 waits without limit.
std::expected<platform::process::Output, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                                          const std::optional<std::string>& input,
                                                          std::chrono::seconds limit = std::chrono::seconds(0));
/// "{} ended with code {}: {}" or "A signal stopped {}: {}" with the start of its error output.
std::string exit_error(std::string_view program, const platform::process::Output& output);

/// The text with the (trimmed) token taken out.
std::string scrub(std::string_view text, std::string_view token);
/// The body of a 2xx answer, else the failure's user text.
std::expected<std::string, std::string> send(Http& http, std::string_view token, const fly::Built& request);
/// True when what the request deletes is gone (2xx or 404).
bool gone(Http& http, const fly::Built& request);
/// Up to three waits of 60 s for the machine to start.
std::expected<void, std::string> wait_started(Http& http, std::string_view token, std::string_view app,
                                              std::string_view machine);
/// The token stored under "fly-api-token": present, absent, or the store's failure.
std::expected<std::optional<std::string>, std::string> load_token();

/// "No Fly.io token is saved." in the interface language.
std::string no_token_text();
/// "Could not write {}: {}" with the path quoted.
std::string write_error(const fs::path& path, std::string_view why);

std::expected<void, std::string> private_dir(const fs::path& dir);
std::expected<std::string, std::string> read_known_hosts(const fs::path& file);
std::string without_host(std::string_view text, std::string_view address);
std::expected<void, std::string> remove_known_host(const fs::path& file, std::string_view address);
std::expected<void, std::string> remove_key_files(const fs::path& key);

/// One thing a creation made, for the undo.
struct Made {
  enum class Kind : std::uint8_t { Key, App, Volume, Ip, Machine, KnownHost };
  Kind kind = Kind::App;
  std::string value;  ///< key path, volume id, address or machine id
  bool operator==(const Made&) const = default;
};

struct Failed {
  std::string message;
  bool undone = true;
  FlyStep step = FlyStep::Check;
  bool operator==(const Failed&) const = default;
};
/// The new host, or why there is none.
using CreateOutcome = std::variant<CloudHost, Failed>;

/// What a creation is given before it starts.
struct CreateInputs {
  Paths paths;
  std::string org, app, region, started_at, image;
};

/// The steps of one creation and what they made.
struct Run {
  Http& http;
  Local& local;
  const CreateInputs& in;
  std::string token;
  std::function<void(FlyStep)> on_step;
  std::vector<Made> made;

  /// The ten steps; the failed step and its text on the first failure.
  std::expected<CloudHost, std::pair<FlyStep, std::string>> all();
  /// Takes back `made`, last first; true when every undo succeeded.
  bool undo();

 private:
  std::expected<std::string, std::string> save_host_key(const std::string& machine, const std::string& address);
};

/// A whole creation with the token given: the steps, then the undo on a failure.
CreateOutcome create_with(Http& http, Local& local, const CreateInputs& in, std::string token,
                          std::function<void(FlyStep)> on_step);
/// The creation job: the token from the secret store, then `create_with`.
CreateOutcome create(Http& http, Local& local, const CreateInputs& in, std::function<void(FlyStep)> on_step);

/// Ends the shared ssh connection kept for a host (ControlPersist); errors are ignored.
void end_shared_connection(const CloudHost& host, const fs::path& ssh_dir);

}  // namespace tarnwick::fly_create
