#pragma once
// The import window's background work on "tarnwick-import" threads: reading
// a package (checked, extracted, matched to the projects with its git
// remote) and importing it into the chosen project.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task_list.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/share/import.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::import_loader {

namespace fs = std::filesystem;
using tarnwick_core::share::importing::Inspected;

struct Inspect {
  fs::path package;
  tarnwick_core::store::Store store;
};
struct Import {
  tarnwick_core::store::Store store;
  tarnwick_core::session::SessionEnv env;
  std::string project_id;
  std::shared_ptr<const Inspected> package;
};
using ImportRequest = std::variant<Inspect, Import>;

struct Inspection {
  std::vector<std::string> matching;
  std::shared_ptr<const Inspected> package;
};
struct Imported {
  tarnwick_core::session::Created created;
};
using Outcome = std::variant<Inspection, Imported>;
using Result = std::expected<Outcome, std::string>;

/// The job's body.
Result run(ImportRequest request);

class ImportLoader {
 public:
  platform::window::task::TaskList<Result> jobs;

  /// Starts the job; "Could not start the import thread: {}" when no thread could be made.
  std::expected<void, std::string> request(ImportRequest request);
  /// The answers of this generation that came, in start order.
  std::vector<Result> take();
  /// A job of this generation runs.
  bool busy() const { return jobs.busy(); }
  /// Any job runs (it may change the store).
  bool running() const { return !jobs.empty(); }
  /// A new generation: the answers of the jobs running now are dropped.
  void renew() { ++jobs.generation; }
};

}  // namespace tarnwick::import_loader
