// The project icon picker: the system's open panel runs off the frame
// thread, and its answer comes back in a later frame as `SetProjectIcon`.
// The file is not read here; the header loads it as it loads any icon.

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include <platform/desktop/file_picker.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

namespace fp = platform::desktop::file_picker;
using platform::lang::tr;

/// The picker in flight and the project it chooses for.
struct IconPick {
  std::string project_id;
  fp::Picker picker;
};

void Workspace::pick_project_icon(const std::string& project_id) {
  if (sidebar_.icon_pick) return;
  const auto& projects = store.state.projects;
  const auto project = std::find_if(projects.begin(), projects.end(), [&](const auto& p) { return p.id == project_id; });
  if (project == projects.end()) return;
  const fp::Request request{.kind = fp::Kind::Open,
                            .title = std::string(tr("Change icon", "Cambiar icono")),
                            .filters = {{std::string(tr("Image", "Imagen")), {"*.png", "*.ico", "*.svg"}}},
                            .start = project->path};
  auto picker = fp::Picker::start(request);
  if (!picker) {
    report_failed(tr("change the icon", "cambiar el icono"), picker.error());
    return;
  }
  sidebar_.icon_pick = std::make_shared<IconPick>(IconPick{project_id, std::move(*picker)});
}

std::optional<sidebar::SidebarAction> Workspace::poll_icon_pick() {
  if (!sidebar_.icon_pick) return std::nullopt;
  std::optional<fp::Answer> answer = sidebar_.icon_pick->picker.poll();
  if (!answer) return std::nullopt;
  const std::string project_id = sidebar_.icon_pick->project_id;
  sidebar_.icon_pick.reset();
  if (!*answer) {
    report_failed(tr("change the icon", "cambiar el icono"), answer->error());
    return std::nullopt;
  }
  if (!**answer) return std::nullopt;
  return sidebar::SetProjectIcon{project_id, **answer};
}

}  // namespace tarnwick::app
