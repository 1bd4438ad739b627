/*
 * Runs the self-update cycle: a worker task downloads the manifest, its version is compared with
 * the running one, and the result lands in the fields that the banner and the dialog read. step()
 * drives it from the frame loop: it collects finished jobs first, then starts an automatic check
 * if one is due, and last works out how long the window may sleep. Manual and automatic checks
 * share one job slot and differ only in how finish() reports them. The workers get copies of what
 * they need, so the Updater's fields are touched only by the thread that calls its methods.
 */
#include <tarnwick_app/update/updater.hpp>

#include <cstdlib>

#include <fmt/format.h>

#include <tarnwick_app/shell/app_log.hpp>
#include <platform/environment.hpp>
#include <platform/desktop/http.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <tarnwick_core/store/version.hpp>

namespace tarnwick::updater {

namespace {

using platform::lang::spanish;
namespace core = tarnwick_core::update;

// The manifest is small; anything far larger is not one.
constexpr size_t MAX_MANIFEST_BYTES = 1u << 20;

// The language is chosen at run time, so the compiler can't check the format strings: a malformed
// one throws when it is used. Texts with a single placeholder ignore `b`, since fmt accepts
// surplus arguments.
std::string tr_format(const char* en, const char* es, const std::string& a, const std::string& b = {}) {
  return fmt::format(fmt::runtime(spanish() ? es : en), a, b);
}

// Leaves `manifest` empty, so only an Available outcome may have its manifest dereferenced.
Outcome failed(std::string error) {
  Outcome o;
  o.kind = Outcome::Kind::Failed;
  o.error = std::move(error);
  return o;
}

}  // namespace

Config Config::from_environment() {
  Config c;
  c.version = tarnwick_core::version::VERSION;
  if (auto host = platform::environment::non_empty("TARNWICK_UPDATE_HOST")) c.host = *host;
  if (auto ca = platform::environment::non_empty("TARNWICK_UPDATE_CA_FILE")) c.ca_file = *ca;
  // A key that is set but can't be parsed does not fall back to the default: the error is stored
  // in `key` and travels on through install_config(), while checks still run.
  if (auto key = platform::environment::non_empty("TARNWICK_UPDATE_PUBLIC_KEY"))
    c.key = tarnwick_core::update::public_key_from_hex(*key);
  c.cache = platform::paths::caches("tarnwick");
  return c;
}

InstallConfig Config::install_config() const {
  InstallConfig ic{.cache = cache, .version = version, .ca_file = ca_file, .key = key};
  return ic;
}

std::string Config::manifest_address() const { return "https://" + host + "/latest.json"; }

// `running` is used by UpToDate alone; the failure and install texts take their detail from
// `payload`, which must be filled when the status is set.
std::string Status::text(const std::string& running) const {
  switch (kind) {
    case Kind::Checking: return std::string(platform::lang::tr("Checking for updates…", "Buscando actualizaciones…"));
    case Kind::UpToDate: return tr_format("tarnwick is up to date ({})", "tarnwick está al día ({})", running);
    case Kind::CheckFailed:
      return tr_format("Could not check for updates: {}", "No se pudo buscar actualizaciones: {}", payload);
    case Kind::Installing:
      return tr_format("Installing tarnwick {}… The app restarts when it finishes.",
                       "Instalando tarnwick {}… La app se reinicia al terminar.", payload);
    case Kind::InstallFailed:
      return tr_format("Could not install the update: {}", "No se pudo instalar la actualización: {}", payload);
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return {};
}

// Blocks until the transfer ends or FETCH_LIMIT passes, which is why start() runs it on a worker.
// An HTTP error status counts as a failure, so an error page is not handed on as a manifest.
std::expected<std::string, std::string> fetch(const Config& config) {
  platform::desktop::http::Request request;
  request.url = config.manifest_address();
  request.user_agent = "tarnwick/" + config.version;
  request.ca_file = config.ca_file;
  request.timeout = FETCH_LIMIT;
  request.max_response = MAX_MANIFEST_BYTES;
  request.follow_redirects = true;
  request.fail_on_http_error = true;
  auto got = platform::desktop::http::send(request);
  if (!got) return std::unexpected(got.error());
  return std::move(got->body);
}

// Runs in step(), after the download has left the worker. Each way to fail becomes a Failed
// outcome with a readable text, so finish() needs no other error path.
Outcome outcome_of(const std::expected<std::string, std::string>& fetched, const Config& config) {
  if (!fetched) return failed(fetched.error());
  auto manifest = core::parse_manifest(*fetched, config.host);
  if (!manifest)
    return failed(tr_format("The manifest of {} is not valid: {}", "El manifiesto de {} no es válido: {}",
                            config.manifest_address(), manifest.error().text()));
  auto theirs = core::parse_version(manifest->version);
  auto ours = core::parse_version(config.version);
  if (!theirs || !ours) {
    // When neither version parses, the running version's error is the one reported.
    std::string why = (!ours ? ours.error() : theirs.error()).text();
    return failed(fmt::format(fmt::runtime(spanish() ? "No se pudo comparar {} con {}: {}" : "Could not compare {} with {}: {}"),
                              config.version, manifest->version, why));
  }
  Outcome o;
  // Strictly greater: if the manifest names the running version or a lower one, the result is
  // UpToDate and no downgrade is offered.
  o.kind = *theirs > *ours ? Outcome::Kind::Available : Outcome::Kind::UpToDate;
  if (o.kind == Outcome::Kind::Available) o.manifest = std::move(*manifest);
  return o;
}

void Updater::start(bool manual, Clock::time_point now) {
  // Set before the spawn, so a check that can't start also waits a full CHECK_INTERVAL. Otherwise
  // step() would try again on every frame.
  last_check = now;
  check_manual = manual;
  // An automatic check leaves the banner as it is.
  if (manual) status = Status{Status::Kind::Checking, {}};
  Config config = config_;
  auto job = platform::window::task::Task<std::expected<std::string, std::string>>::spawn("update-check",
                                                                        [config] { return fetch(config); });
  if (!job) {
    check_job.reset();
    finish(manual, failed(tr_format("Could not start the check: {}", "No se pudo iniciar la búsqueda: {}",
                                    job.error().text())));
    return;
  }
  check_job.emplace(std::move(*job));
}

// Logs each outcome, then updates the banner for manual checks only; the error of an automatic
// check is found only in the log.
void Updater::finish(bool manual, Outcome outcome) {
  const std::string head = fmt::format("Update check ({})", manual ? "manual" : "automatic");
  switch (outcome.kind) {
    case Outcome::Kind::UpToDate:
      app_log::info(fmt::format("{}: tarnwick is up to date ({})", head, config_.version));
      break;
    case Outcome::Kind::Available:
      app_log::info(fmt::format("{}: tarnwick {} available", head, outcome.manifest->version));
      break;
    case Outcome::Kind::Failed: app_log::error(fmt::format("{} failed: {}", head, outcome.error)); break;
  }
  // An install can begin while a check is still in flight. Its late result is then logged but
  // dropped, so it can't replace the Installing banner or the release being installed.
  if (install_job) return;
  const bool found = outcome.kind == Outcome::Kind::Available;
  if (manual) {
    if (outcome.kind == Outcome::Kind::UpToDate) status = Status{Status::Kind::UpToDate, {}};
    else if (outcome.kind == Outcome::Kind::Failed) status = Status{Status::Kind::CheckFailed, outcome.error};
    else status.reset();
  }
  // A failed check keeps a release found earlier, since it says nothing about whether that release
  // still stands; only an UpToDate result withdraws it.
  if (found) available = std::move(outcome.manifest);
  else if (outcome.kind == Outcome::Kind::UpToDate) available.reset();
  // The dialog can't stay open without a release. It opens by itself only for a manual check that
  // found one; an automatic find just fills `available`.
  if (!available) notes_open = false;
  else if (manual && found) notes_open = true;
}

void Updater::install_failed(std::string error) {
  app_log::error("The update install failed: " + error);
  status = Status{Status::Kind::InstallFailed, std::move(error)};
}

void Updater::check_now(Clock::time_point now) {
  if (install_job) return;
  if (!check_job) {
    start(true, now);
    return;
  }
  // A check is already running, so it is promoted rather than doubled: step() reads `check_manual`
  // when the result arrives, and finish() then reports it as manual. `last_check` keeps the
  // original start time.
  check_manual = true;
  status = Status{Status::Kind::Checking, {}};
}

std::optional<std::chrono::milliseconds> Updater::step(Clock::time_point now) {
  if (check_job) {
    if (auto polled = check_job->poll()) {
      bool manual = check_manual;
      check_job.reset();
      // Two layers of failure: the outer one belongs to the task itself, the inner one to fetch(),
      // and outcome_of() turns the latter into a Failed outcome.
      Outcome outcome = *polled ? outcome_of(**polled, config_) : failed(polled->error().text());
      finish(manual, std::move(outcome));
    }
  }
  if (install_job) {
    if (auto polled = install_job->poll()) {
      install_job.reset();
      // The outer error means that the task failed, the inner one that the install ran and
      // reported a reason. Both end in the same banner.
      if (!*polled) {
        install_failed(polled->error().text());
      } else if (!**polled) {
        install_failed((*polled)->error());
      } else {
        app_log::info("Update installed; the new version opened and this one closes");
        restarting = true;
      }
    }
  }
  if (restarting) return std::nullopt;
  // With no `last_check` yet, the first call starts a check at once. No automatic check starts
  // while either job exists.
  if (!check_job && !install_job && (!last_check || now - *last_check >= CHECK_INTERVAL)) start(false, now);
  if (install_job) return std::nullopt;
  auto since = last_check ? now - *last_check : Clock::duration::zero();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(CHECK_INTERVAL - since);
  // With a check started 100 s ago, 800 s remain and 800000 ms is returned. The clamp covers a
  // check that is still held after the interval has passed, where the difference is negative.
  return std::max(left, std::chrono::milliseconds(0));
}

std::optional<InstallButton> Updater::install_button() {
  if (!available || install_job || restarting) return std::nullopt;
  // The lookup runs once and its result is kept, an error included, so calling this on each frame
  // does not search the folder again.
  if (!bundle) bundle = locate();
  if (!*bundle) return InstallButton{false, bundle->error()};
  return InstallButton{true, {}};
}

void Updater::install() {
  // Going through install_button() guarantees that `available` and `bundle` both hold a value
  // before they are dereferenced below, and that no second install starts.
  auto button = install_button();
  if (!button || !button->enabled) return;
  Manifest manifest = *available;
  Programs programs = **bundle;
  InstallConfig config = config_.install_config();
  notes_open = false;
  app_log::info(fmt::format("Installing tarnwick {} to {} from {}", manifest.version, programs.folder.string(),
                            manifest.zip_url));
  // The qualified name is needed: inside this member function a plain install would find the
  // member, not the free function that does the work.
  auto job = platform::window::task::Task<std::expected<void, std::string>>::spawn(
      "update-install", [manifest, programs, config] { return updater::install(manifest, programs, config); });
  if (!job) {
    install_failed(tr_format("Could not start the install: {}", "No se pudo iniciar la instalación: {}",
                             job.error().text()));
    return;
  }
  install_job.emplace(std::move(*job));
  status = Status{Status::Kind::Installing, manifest.version};
}

// An empty result means that no release is known. With a release there is at least one line,
// because a placeholder stands in when no changes are listed.
std::vector<std::string> Updater::change_lines() const {
  if (!available) return {};
  std::vector<std::string> lines;
  for (const auto* release : core::changes_since(*available, config_.version)) {
    lines.push_back(fmt::format("{} {}", platform::lang::tr("Version", "Versión"), release->version));
    for (const auto& item : release->items) lines.push_back("• " + item);
  }
  if (lines.empty())
    lines.emplace_back(platform::lang::tr("This update published no changes.", "Esta actualización no publicó cambios."));
  return lines;
}

}  // namespace tarnwick::updater
