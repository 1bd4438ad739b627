/*
 * Runs import work off the calling thread. A request moves to a new thread, where it becomes
 * either a package with its matching projects or a finished import, and the answers are collected
 * later through take. Failures travel as plain text.
 */
#include <tarnwick_app/share/import_loader.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>

namespace tarnwick::import_loader {

namespace importing = tarnwick_core::share::importing;
using platform::lang::tr;

Result run(ImportRequest request) {
  if (auto* inspect = std::get_if<Inspect>(&request)) {
    auto inspected = importing::inspect(inspect->package);
    if (!inspected) return std::unexpected(inspected.error().text());
    // The package sits behind a shared pointer to const, so an Inspection can be passed around and
    // its package reused in a later Import.
    auto package = std::make_shared<const Inspected>(std::move(*inspected));
    auto matching = importing::matching_projects(inspect->store, *package);
    return Outcome(Inspection{std::move(matching), std::move(package)});
  }
  auto& job = std::get<Import>(request);
  auto created = importing::import_package(job.store, job.env, *job.package, job.project_id);
  if (!created) return std::unexpected(created.error().text());
  return Outcome(Imported{std::move(*created)});
}

std::expected<void, std::string> ImportLoader::request(ImportRequest request) {
  auto task = platform::window::task::Task<Result>::spawn_named(
      "tarnwick-import", [request = std::move(request)]() mutable { return run(std::move(request)); });
  if (!task)
    return std::unexpected(fmt::format(
        fmt::runtime(tr("Could not start the import thread: {}", "No se pudo iniciar el hilo de importación: {}")),
        task.error().text()));
  jobs.add(std::move(*task));
  return {};
}

std::vector<Result> ImportLoader::take() {
  // A job that ended with only a text still yields an answer, as an error Result.
  return jobs.take([](const std::string& text) { return std::unexpected(text); });
}

}  // namespace tarnwick::import_loader
