/*
 * Makes a new folder, adds a plain project for it to the store and starts a guided first session,
 * strictly in that order. The first step that fails ends the work with a text ready for the user.
 * Nothing is rolled back: once mkdir has succeeded, later failures pass through folder_stays, so
 * the user learns that the folder is still on disk.
 */
#include <tarnwick_app/session/guided_new.hpp>

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include <platform/lang.hpp>
#include <tarnwick_app/session/add_project.hpp>

namespace tarnwick::guided_new {

using platform::lang::tr;
namespace session = tarnwick_core::session;

tarnwick_core::session::CreateParams first_session(const std::string& project_id, const std::string& name, bool auto_mode) {
  session::CreateParams p;
  p.project_id = project_id;
  p.name = name;
  p.auto_mode = auto_mode;
  p.guided = true;
  p.agent = tarnwick_core::model::Agent::ClaudeCode;
  return p;
}

std::string folder_stays(std::string_view error, const std::filesystem::path& folder) {
  return fmt::format(fmt::runtime(tr("Error: {}. The folder {} was created and stays.",
                                     "Error: {}. La carpeta {} se creó y se conserva.")),
                     error, folder.string());
}

std::expected<Guided, std::string> create_project(const std::filesystem::path& folder, const std::string& name,
                                                  tarnwick_core::store::Store store, const session::SessionEnv& env,
                                                  bool auto_mode) {
  // One level only: the parent must be there, and an existing folder is never taken over.
  if (mkdir(folder.c_str(), 0777) != 0) {
    // EEXIST covers a path of whatever type, a file or a link too, so this case advises another
    // name. Other failures, such as a missing parent, fall through to the text with the system's
    // reason.
    if (errno == EEXIST) {
      return std::unexpected(fmt::format(fmt::runtime(tr("Error: the folder {} already exists. Choose another name.",
                                                         "Error: la carpeta {} ya existe. Elige otro nombre.")),
                                         folder.string()));
    }
    return std::unexpected(fmt::format(fmt::runtime(tr("Error: could not create the folder {}: {}",
                                                       "Error: no se pudo crear la carpeta {}: {}")),
                                       folder.string(), std::strerror(errno)));
  }
  auto project = add_project::build_plain_project(folder, name);
  if (auto added = store.add_project(project); !added) return std::unexpected(folder_stays(added.error().text(), folder));
  // The session refers to the project by its id, so the project has to be in the store before this
  // call.
  auto created = session::create(store, env, first_session(project.id, name, auto_mode), std::nullopt);
  if (!created) return std::unexpected(folder_stays(created.error().text(), folder));
  return Guided{std::move(project), std::move(*created)};
}

}  // namespace tarnwick::guided_new
