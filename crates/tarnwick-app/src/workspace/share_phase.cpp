// Session sharing in the frame: the share window opened from a session's
// menu and its jobs, File ▸ Import Session… and Import from Link…, the link
// window's downloads and the import window, each drawn every frame while
// open.

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/settings/prompts_window.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/share/share_feature.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/prompt_library.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/share/links.hpp>

namespace tarnwick::app {

namespace {

using platform::lang::tr;
namespace fp = platform::desktop::file_picker;
namespace sd = share_dialog;
namespace ll = link_loader;
using SK = sd::ShareAction::Kind;

// Holds all sharing state in one ShareFeature: the windows, the file pickers and the objects that
// run the jobs. open_share prepares the share window and starts its loading; show_share takes in
// finished work, draws, and passes the user's action to act_share. Imports from a file and from a
// link meet in inspect_package, after which import_phase carries the package from inspection to an
// added session. Requests are answered in a later frame, so the per-frame methods collect results
// before they draw.
std::string str(std::string_view s) { return std::string(s); }

fp::Filter package_filter() { return fp::Filter{"tarnwick", {"*.tarnwick"}}; }

// The fixed size serves callers that run without an ImGui context, where there is no viewport to
// ask.
ImVec2 content_area() {
  if (!ImGui::GetCurrentContext()) return ImVec2(1200, 800);
  return ImGui::GetMainViewport()->WorkSize;
}

}  // namespace

// Made the first time something is opened. The per-frame methods test share_ and return instead of
// calling this, so they do not create it.
ShareFeature& Workspace::share_feature() {
  if (!share_) share_ = std::make_shared<ShareFeature>();
  return *share_;
}

bool Workspace::share_open() const { return share_ && share_->any_open(); }

bool Workspace::share_importing() const { return share_ && share_->imports.running(); }

void Workspace::open_share(const std::string& id) {
  // Only a free workspace opens it: nothing else in front, no question of
  // the editor or the file explorer waiting for an answer.
  if (dialog || any_window_open() || editor_ask || (explorer && explorer->dialog())) return;
  const auto* s = store.session(id);
  if (!s) return;
  // A session in the cloud, or one that the cloud job is working on, is refused with a message and
  // the window stays shut.
  if (auto refused = local_copy_refusal(cloud_job && cloud_job->session_id == id, s->remote.has_value())) {
    report(*refused);
    return;
  }
  ShareFeature& f = share_feature();
  // NoGit stands when the project is not found or has no default branch. With a default branch,
  // the session's own worktree decides between NoWorktree and the path, branch and base to
  // compare.
  share_loader::CodeSource code = share_loader::NoGit{};
  const tarnwick_core::model::Project* project = nullptr;
  for (const auto& p : store.state.projects)
    if (p.id == s->project_id) project = &p;
  if (project && project->default_branch) {
    if (!s->worktree) code = share_loader::NoWorktree{};
    else code = share_loader::Worktree{s->worktree->path, s->worktree->branch, *project->default_branch};
  }
  auto source = env ? prompts_loader::transcript_source(*s, *env) : std::nullopt;
  f.window = sd::fresh(s->name, s->created_at, s->agent);
  // What ran for the session shown before is dropped first. This has to precede the new requests,
  // or it would hit them instead.
  f.loader.renew();
  f.session = id;
  f.links.abandon();
  // The links are asked for before the transcript is checked, so the list is requested even for an
  // agent whose transcript cannot be read.
  if (auto refused = f.links.request(ll::ListJob{tarnwick_core::share::links::path_beside(store.path)}))
    f.window.links.link_error = *refused;
  // There is no source either when the agent has none or when env is not set yet. The window then
  // shows the error and no load starts.
  if (!source) {
    f.window.error = str(tr("This agent has no transcript that tarnwick can read.",
                            "Este agente no tiene una transcripción que tarnwick pueda leer."));
    f.window.notice.reset();
    return;
  }
  f.window.notice.reset();
  if (auto started = f.loader.request(share_loader::Load{std::move(*source), std::move(code)}); !started) {
    f.window.error = fmt::format(fmt::runtime(tr("Could not start the share thread: {}", "No se pudo iniciar el hilo de compartir: {}")),
                                 started.error());
    f.window.notice.reset();
  }
}

// Worked out anew for every drawn frame, since the session can vanish or a job can start while the
// window is open. The first reason that applies is the one shown.
std::optional<std::string> Workspace::share_blocker() const {
  const auto* s = share_ && share_->session ? store.session(*share_->session) : nullptr;
  if (!s) return str(tr("The session no longer exists", "La sesión ya no existe"));
  // Any job that may change the store, a debate's step included, reads the same.
  if (store_job_refusal() || cloud_job)
    return str(tr("Wait for the job in progress to finish.", "Espera a que termine el trabajo en curso."));
  if (opening(s->id)) return opening_refusal();
  if (s->remote)
    return "Error: " + tarnwick_core::session::SessionError::of(tarnwick_core::session::SessionErrorKind::SessionInCloud).text();
  return std::nullopt;
}

void Workspace::show_share() {
  if (!share_) return;
  ShareFeature& f = *share_;
  sd::ShareWindow& w = f.window;
  // Results are taken in before the open flag is tested further down, so work that ends after the
  // window closed is still collected.
  for (auto& answer : f.loader.take()) sd::apply(w, std::move(answer));
  for (auto& result : f.links.poll()) {
    if (!result) app_log::error(result.error().to_string());
    sd::apply_link(w, std::move(result));
  }
  // The save panel of an export answers in a later frame.
  if (f.save_picker) {
    // The answer has three forms: an error, an empty value when the user cancelled, and a path.
    // Cancelling only drops the picker and leaves the window's messages alone.
    if (auto answer = f.save_picker->poll()) {
      f.save_picker.reset();
      if (!*answer) {
        w.error = answer->error();
        w.notice.reset();
      } else if (**answer) {
        const auto [path, overwrite] = sd::export_target(***answer);
        // The request is built now, not when the button was pressed, so it reflects the window at
        // the time the panel answers.
        if (auto request = w.export_request(path, overwrite)) {
          w.notice.reset();
          auto job = std::make_shared<tarnwick_core::share::exporting::ExportRequest>(std::move(*request));
          if (auto started = f.loader.request(share_loader::Export{std::move(job)}); !started) {
            w.error = fmt::format(fmt::runtime(tr("Could not start the share thread: {}", "No se pudo iniciar el hilo de compartir: {}")),
                                  started.error());
            w.notice.reset();
          }
        }
      }
    }
  }
  if (!w.open) return;
  const ImVec2 area = content_area();
  // An area of 1200 by 800 gives a width of 1040 and a column height of 250. At 1000 by 600 the
  // width is 920, and the column, which would be 50, is held at 120.
  sd::ShowInputs in{.width = std::min(area.x - 80.0f, 1040.0f),
                    .column_height = std::max(area.y - 550.0f, 120.0f),
                    .busy = f.loader.busy(),
                    .exporting = f.loader.exporting() || f.save_picker.has_value(),
                    .blocker = share_blocker(),
                    .progress = f.links.progress(),
                    .link_running = f.links.busy(),
                    .now = ll::now_seconds(),
                    .over = [this] {
                      // Drawn from within the share window, because ImGui stacks popups by where
                      // they are opened; drawn separately, the library would not lie on top of it.
                      if (prompts_over_share()) prompt_library_window();
                    }};
  if (auto action = w.show(in)) act_share(*action);
}

void Workspace::act_share(const share_dialog::ShareAction& action) {
  if (!share_) return;
  ShareFeature& f = *share_;
  sd::ShareWindow& w = f.window;
  // The window handles what concerns only itself and returns true; the rest needs the loaders, the
  // pickers or the clipboard.
  if (sd::act(w, action)) return;
  const bool exporting = f.loader.exporting() || f.save_picker.has_value();
  const auto links_path = tarnwick_core::share::links::path_beside(store.path);
  switch (action.kind) {
    case SK::Close:
      // An export, or a save panel still waiting for its answer, keeps the window open. A running
      // link job does not: it is abandoned.
      if (exporting) break;
      if (f.links.busy()) f.links.abandon();
      w.open = false;
      w.links = sd::LinkPanel{};
      break;
    case SK::SaveAsPrompt: {
      // Needs a selected turn that still exists. Unsaved edits block it, as the text passed on is
      // that of the stored turn.
      if (!w.selected || *w.selected >= w.turns.size() || w.dirty()) break;
      // The library opens over the share window, which stays open behind it
      // with the user's edits.
      reset_prompts();
      // The turn goes in as if it were a finished transcript load, so the library needs no
      // separate way in. The reset has to come first, or it would wipe the text just received.
      prompts_window::receive(*prompt_window(), prompts_loader::Result(prompts_loader::TranscriptText{w.turns[*w.selected].text}));
      break;
    }
    case SK::Export: {
      // One save panel at a time; show_share clears save_picker when the answer arrives.
      if (!w.session_name || f.save_picker) break;
      fp::Request req{.kind = fp::Kind::Save,
                      .title = str(tr("Export session", "Exportar la sesión")),
                      .filters = {package_filter()},
                      .start = std::filesystem::path(sd::export_file_name(*w.session_name))};
      auto picker = fp::Picker::start(std::move(req));
      if (!picker) {
        w.error = picker.error();
        w.notice.reset();
      } else {
        f.save_picker = std::move(*picker);
      }
      break;
    }
    case SK::CreateLink: {
      // An upload has no file chosen by the user, so the path is empty and overwriting is off.
      auto request = w.export_request({}, false);
      if (!request || !w.session_name) break;
      // The previous link and error go before the new request, so the panel cannot show an old
      // link as the result of this one.
      w.links.created.reset();
      w.links.link_error.reset();
      if (auto refused = f.links.request(ll::UploadJob{std::move(*request), *w.session_name, links_path}))
        w.links.link_error = *refused;
      break;
    }
    case SK::CancelLink: f.links.cancel(); break;
    case SK::CopyLink:
      if (w.links.created && ImGui::GetCurrentContext()) ImGui::SetClipboardText(w.links.created->link.format().c_str());
      break;
    case SK::DeleteLink:
      // The link on display is withdrawn when its deletion is asked for, so it can no longer be
      // copied from the panel.
      if (w.links.created && w.links.created->link.id == action.id) w.links.created.reset();
      w.links.link_error.reset();
      if (auto refused = f.links.request(ll::DeleteJob{action.id, links_path})) w.links.link_error = *refused;
      break;
    default: break;
  }
}

// Only starts the picker; import_phase receives its answer in a later frame. A second call while
// the picker is open does nothing.
void Workspace::open_import() {
  if (dialog || any_window_open()) return;
  ShareFeature& f = share_feature();
  if (f.open_picker) return;
  fp::Request req{.kind = fp::Kind::Open, .title = str(tr("Import session", "Importar sesión")), .filters = {package_filter()}};
  auto picker = fp::Picker::start(std::move(req));
  if (!picker) {
    report(picker.error());
    return;
  }
  f.open_picker = std::move(*picker);
}

void Workspace::open_link_import() {
  if (dialog || any_window_open()) return;
  ShareFeature& f = share_feature();
  // A download left from an earlier window must not deliver its package into the new one.
  f.downloads.abandon();
  std::string clipboard;
  if (ImGui::GetCurrentContext()) {
    const char* text = ImGui::GetClipboardText();
    // ImGui may return null for the clipboard, which counts as empty text here.
    if (text) clipboard = text;
  }
  f.link_window = link_dialog::LinkWindow{.text = link_dialog::prefill(clipboard), .error = std::nullopt, .open = true};
}

// Shared end of both import paths. The window goes to Loading at once, and a request that cannot
// start is shown there instead of being reported elsewhere.
void Workspace::inspect_package(const std::filesystem::path& package) {
  ShareFeature& f = share_feature();
  f.imports.renew();
  f.import_window.state = import_dialog::Loading{};
  if (auto started = f.imports.request(import_loader::Inspect{package, store}); !started) f.import_window.fail(started.error());
}

void Workspace::import_phase() {
  if (!share_) return;
  ShareFeature& f = *share_;
  if (f.open_picker) {
    if (auto answer = f.open_picker->poll()) {
      f.open_picker.reset();
      // The workspace may have become busy while the picker was open. A chosen file is then
      // dropped without a message, while a picker error is still reported.
      if (!*answer) report(answer->error());
      else if (**answer && !dialog && !any_window_open()) inspect_package(***answer);
    }
  }
  // A package gives two results in turn: the inspection fills the window, and the finished import
  // closes it and hands the new session to finish_create. An error stays in the window.
  for (auto& result : f.imports.take()) {
    if (!result) {
      app_log::error(result.error());
      f.import_window.fail(result.error());
    } else if (auto* inspection = std::get_if<import_loader::Inspection>(&*result)) {
      f.import_window.inspected(std::move(*inspection));
    } else {
      f.import_window.state = import_dialog::Closed{};
      finish_create(std::get<import_loader::Imported>(*result).created);
    }
  }
  if (!f.import_window.closed()) {
    const ImVec2 area = content_area();
    act_import(f.import_window.show(store.state.projects, f.imports.busy(), std::min(area.x - 80.0f, 760.0f),
                                    std::max(area.y - 80.0f - 430.0f, 120.0f)));
  }
  // The folder of a downloaded package is kept while the import window is open, because the import
  // still reads from it. The test follows the drawing, so a close made in this frame is seen at
  // once.
  if (f.import_window.closed() && f.link_scratch) {
    ll::remove_later(*f.link_scratch);
    f.link_scratch.reset();
  }
}

// Closing also renews the import loader, so an inspection still under way does not fill a window
// the user has dismissed.
void Workspace::act_import(import_dialog::ImportAction action) {
  if (!share_) return;
  ShareFeature& f = *share_;
  if (action == import_dialog::ImportAction::Close) {
    f.import_window.state = import_dialog::Closed{};
    f.imports.renew();
  } else if (action == import_dialog::ImportAction::Import) {
    // A job that adds, moves or removes sessions goes first; then a debate's step.
    const StoreJobs jobs = store_jobs();
    // The jobs are tested one by one ahead of store_job_refusal so that these get the general wait
    // message; what remains is explained by the refusal's own text. In both cases nothing is
    // imported.
    if (jobs.switching || jobs.removing || jobs.importing || jobs.cloud || jobs.scheduled || cloud_job || !env) {
      f.import_window.fail(str(tr("Wait for the job in progress to finish.", "Espera a que termine el trabajo en curso.")));
    } else if (auto refused = store_job_refusal()) {
      // start_import is reached only when no job stands in the way, and without a choice from it
      // no request is made.
      f.import_window.fail(*refused);
    } else if (auto chosen = f.import_window.start_import()) {
      if (auto started = f.imports.request(import_loader::Import{store, *env, chosen->second, chosen->first}); !started)
        f.import_window.fail(started.error());
    }
  }
}

void Workspace::link_phase() {
  if (!share_) return;
  ShareFeature& f = *share_;
  for (auto& result : f.downloads.poll()) {
    // The log gets the full error, the window the wording meant for the user. The link window
    // stays as it was, so the text can be corrected and tried again.
    if (!result) {
      app_log::error(result.error().to_string());
      f.link_window.error = result.error().user_text();
      continue;
    }
    auto* downloaded = std::get_if<ll::Downloaded>(&*result);
    if (!downloaded) continue;
    // The link window closes before the import window takes over.
    f.link_window = link_dialog::LinkWindow{};
    // Only one folder is remembered, so the one of an earlier download is given up for removal
    // before its path is overwritten.
    if (f.link_scratch) ll::remove_later(*f.link_scratch);
    f.link_scratch = downloaded->folder;
    inspect_package(downloaded->package);
  }
  if (!f.link_window.open) return;
  act_link(f.link_window.show(f.downloads.busy(), f.downloads.progress()));
}

void Workspace::act_link(link_dialog::LinkAction action) {
  if (!share_) return;
  ShareFeature& f = *share_;
  if (action == link_dialog::LinkAction::Cancel) {
    // Cancelling empties the window, typed text included, and abandons the download.
    f.link_window = link_dialog::LinkWindow{};
    f.downloads.abandon();
  } else if (action == link_dialog::LinkAction::Download) {
    // Text that is not a share link starts nothing and sets no error here. A refused request shows
    // its reason in the window.
    if (auto link = ll::ShareLink::parse(f.link_window.text))
      if (auto refused = f.downloads.request(ll::DownloadJob{*link})) f.link_window.error = *refused;
  }
}

}  // namespace tarnwick::app
