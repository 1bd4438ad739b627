#pragma once
// The guided new project's job: a new folder (one level), a plain project
// for it and its first session, a guided Claude Code session, all in one
// step on the thread "tarnwick-guided".

#include <expected>
#include <filesystem>
#include <string>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::guided_new {

/// What the job made: the project and its first session.
struct Guided {
  tarnwick_core::model::Project project;
  tarnwick_core::session::Created created;
};

/// The creation parameters of a guided project's first session.
tarnwick_core::session::CreateParams first_session(const std::string& project_id, const std::string& name, bool auto_mode);

/// Makes `folder` (its parent must exist; an existing folder is refused),
/// adds a plain project to the store copy and creates the first session
/// through it. Fails with the user's text; a folder it made stays.
std::expected<Guided, std::string> create_project(const std::filesystem::path& folder, const std::string& name,
                                                  tarnwick_core::store::Store store,
                                                  const tarnwick_core::session::SessionEnv& env, bool auto_mode);

/// "Error: <error>. The folder <folder> was created and stays."
std::string folder_stays(std::string_view error, const std::filesystem::path& folder);

}  // namespace tarnwick::guided_new
