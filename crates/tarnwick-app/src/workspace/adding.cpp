// Adding folders as projects: the "Add project" picker off the frame thread,
// the refusals before any job (a duplicate, a path the state file cannot
// keep), the adding jobs ("tarnwick-project") and the scan for repositories
// inside a plain folder, the Add folder dialog, and finishing: one save for
// the whole request.

#include <fmt/format.h>
#include <imgui.h>

#include <platform/desktop/file_picker.hpp>
#include <platform/lang.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/add_folder.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

namespace fp = platform::desktop::file_picker;
using platform::lang::tr;
using platform::window::task::Task;

/// What the adding slot holds: at most one of the three at a time.
struct Adding {
  using Scan = std::expected<std::vector<add_project::ChildRepo>, std::string>;
  struct Scanning {
    Task<Scan> job;
    std::filesystem::path folder;
    std::string name;
  };
  std::optional<fp::Picker> picker;
  std::optional<Scanning> scan;
  /// The scan's dialog, waiting for the dialog slot: something opened
  /// another dialog while the picker or the scan ran.
  std::optional<add_folder::AddFolderDialog> ready;
  std::optional<Task<std::vector<add_project::Built>>> job;
};

namespace {

std::string could_not_add(std::string_view error) {
  return fmt::format(fmt::runtime(tr("Could not add the project: {}", "No se pudo añadir el proyecto: {}")), error);
}

std::vector<std::filesystem::path> project_paths(const tarnwick_core::store::Store& store) {
  std::vector<std::filesystem::path> paths;
  for (const auto& p : store.state.projects) paths.push_back(p.path);
  return paths;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : std::string(separator)) + part;
  return out;
}

}  // namespace

void Workspace::add_project() {
  if (adding_ || dialog) return;
  auto picker = fp::Picker::start({fp::Kind::Folder, std::string(tr("Add project", "Añadir proyecto")), {}, std::nullopt});
  if (!picker) {
    report(could_not_add(picker.error()));
    return;
  }
  adding_ = std::make_shared<Adding>();
  adding_->picker = std::move(*picker);
}

void Workspace::add_folder(const std::filesystem::path& folder) {
  for (const auto& p : store.state.projects) {
    if (add_project::same_path(p.path, folder)) {
      report(std::string(tr("That project is already in the list.", "Ese proyecto ya está en la lista.")));
      return;
    }
  }
  if (auto problem = add_project::path_problem(folder)) {
    report(could_not_add(*problem));
    return;
  }
  std::string name = add_project::folder_name(folder);
  if (add_project::has_git(folder)) {
    spawn_adding(folder, std::move(name));
    return;
  }
  // The scan reads the whole folder: off the frame thread, like the picker.
  auto job = Task<Adding::Scan>::spawn(
      "project", [folder, existing = project_paths(store)] { return add_project::child_repos(folder, existing); });
  if (!job) {
    report(could_not_add(job.error().text()));
    return;
  }
  adding_ = std::make_shared<Adding>();
  adding_->scan = Adding::Scanning{std::move(*job), folder, std::move(name)};
}

void Workspace::spawn_adding(std::filesystem::path folder, std::string name) {
  auto job = Task<std::vector<add_project::Built>>::spawn(
      "project", [pairs = std::vector<add_project::Pair>{{std::move(folder), std::move(name)}}] {
        return add_project::build_projects(pairs);
      });
  if (!job) {
    report(could_not_add(job.error().text()));
    return;
  }
  adding_ = std::make_shared<Adding>();
  adding_->job = std::move(*job);
}

void Workspace::run_add_folder(std::vector<add_project::Pair> pairs) {
  auto job = Task<std::vector<add_project::Built>>::spawn("project", [pairs = std::move(pairs)] {
    auto built = add_project::build_projects(pairs);
    for (std::size_t i = 0; i < built.size(); ++i) {
      if (!built[i]) built[i] = std::unexpected(fmt::format("{}: {}", pairs[i].second, built[i].error()));
    }
    return built;
  });
  if (!job) {
    report(could_not_add(job.error().text()));
    return;
  }
  adding_ = std::make_shared<Adding>();
  adding_->job = std::move(*job);
}

// Shape: the picker's answer, then the scan's (into the Add folder dialog),
// then the adding job's list (into `finish_adding`); each empties the slot.
void Workspace::poll_adding() {
  if (!adding_) return;
  if (adding_->picker) {
    auto answer = adding_->picker->poll();
    if (!answer) return;
    adding_.reset();
    if (!*answer) report(answer->error());
    else if (**answer) add_folder(***answer);
    return;
  }
  if (adding_->scan) {
    if (!adding_->ready) {
      auto polled = adding_->scan->job.poll();
      if (!polled) return;
      Adding::Scanning& scan = *adding_->scan;
      if (!*polled || !**polled) {
        const std::string error = !*polled ? polled->error().text() : (*polled)->error();
        adding_.reset();
        return report(error);
      }
      add_folder::AddFolderDialog d{scan.folder, scan.name, std::move(***polled), {}};
      d.ticks.assign(d.repos.size(), false);
      adding_->ready = std::move(d);
    }
    // The picked folder is not lost to a dialog that came first: it waits.
    if (dialog) return;
    dialog = std::move(*adding_->ready);
    adding_.reset();
    return;
  }
  if (!adding_->job) {
    adding_.reset();
    return;
  }
  auto polled = adding_->job->poll();
  if (!polled) return;
  adding_.reset();
  if (!*polled) return report(polled->error().text());
  finish_adding(std::move(**polled));
}

// Shape: store each project (errors and notes kept apart), one save, the
// summary in the status line, the new-session form for a single new project.
void Workspace::finish_adding(std::vector<add_project::Built> results) {
  const std::size_t batch = results.size();
  std::vector<std::string> errors, notes, added;
  for (auto& result : results) {
    if (!result) {
      errors.push_back(std::move(result.error()));
      continue;
    }
    auto note = add_project::windows_drive_note(*result);
    const std::string id = result->id, name = result->name;
    if (auto stored = store.add_project(std::move(*result)); !stored) {
      errors.push_back(batch == 1 ? could_not_add(stored.error().text()) : fmt::format("{}: {}", name, stored.error().text()));
      continue;
    }
    added.push_back(id);
    if (note) notes.push_back(std::move(*note));
  }
  project_icons = sidebar::project_icons(store.state.projects);
  std::optional<std::string> save_text;
  if (!added.empty()) {
    if (auto written = store.write_state(true); !written) {
      save_text = fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                              written.error().text());
    }
  }
  std::vector<std::string> message;
  if (errors.size() == 1 && batch == 1) {
    message.push_back(errors.front());
  } else if (!errors.empty()) {
    message.push_back(fmt::format(fmt::runtime(tr("Could not add {} repositories: {}", "No se pudieron añadir {} repositorios: {}")),
                                  errors.size(), join(errors, "; ")));
  }
  if (save_text) message.push_back(*save_text);
  message.insert(message.end(), notes.begin(), notes.end());
  if (!message.empty()) report(join(message, "\n"));
  if (batch == 1 && !save_text && added.size() == 1) ask_new_session(added.front());
}

// The Add folder dialog in the host's modal window: Cancel (also Escape or
// a click outside), Plain at once on this thread, Add on a job.
void Workspace::run_add_folder_dialog() {
  if (!begin_modal("###add-folder")) return;
  const bool close = close_requested();
  auto& d = std::get<add_folder::AddFolderDialog>(*dialog);
  auto event = add_folder::show(d);
  if (!event && close) event = add_folder::Cancel{};
  if (event) {
    add_folder::AddFolderDialog closed = std::move(d);
    dialog.reset();
    ImGui::CloseCurrentPopup();
    if (std::holds_alternative<add_folder::Plain>(*event)) {
      std::vector<add_project::Built> one;
      one.emplace_back(add_project::build_plain_project(closed.path, closed.name));
      finish_adding(std::move(one));
    } else if (auto* chosen = std::get_if<add_folder::Add>(&*event)) {
      run_add_folder(std::move(chosen->pairs));
    }
  }
  end_modal();
}

bool Workspace::run_creation_dialog() {
  if (std::holds_alternative<onboarding_view::OnboardingDialog>(*dialog)) onboarding_view::run(*this);
  else if (std::holds_alternative<guided_new::GuidedNewForm>(*dialog)) guided_new::run(*this);
  else if (std::holds_alternative<mode_view::ModeChooser>(*dialog))
    mode_view::run(*this, [this](mode_view::AppMode mode) -> std::expected<void, std::string> {
      if (auto failed = set_app_mode(mode)) return std::unexpected(std::move(*failed));
      return {};
    });
  else return false;
  return true;
}

}  // namespace tarnwick::app
