/*
 * Works out what a debate run needs before and between its steps: the grid's size, a free folder,
 * the plan's relative path, and the parsed content of the debate's files. `read_files` works on
 * the texts already held in a scan and does not open files; what fails is collected as problems,
 * which `problem_text` can join into one message. Only `free_folder` asks the disk, and it creates
 * nothing.
 */
#include <tarnwick_app/debate_run/debate_run.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/debate/files.hpp>
#include <tarnwick_core/debate/parse.hpp>

namespace tarnwick::debate_run {
namespace {

namespace fs = std::filesystem;
using debate_runner::FileState;
using debate_runner::Scan;
using platform::lang::tr;

std::string read_problem(const std::string& path, const std::string& error) {
  return fmt::format(fmt::runtime(tr("could not read {}: {}", "no se pudo leer {}: {}")), path, error);
}

// The scan's entry for a relative path, compared component by component.
const FileState* entry(const Scan& scan, const std::string& path) {
  // Normalised as text, without touching the disk, so "a/./b" and "a/b" name the same entry.
  const fs::path wanted = fs::path(path).lexically_normal();
  for (const auto& e : scan.entries) {
    if (fs::path(e.path).lexically_normal() == wanted) return &e.state;
  }
  return nullptr;
}

bool in_topic(const db::Debate& debate) { return debate.phase.inner().kind() == db::Phase::Kind::Topic; }

}  // namespace

// Columns come first: 5 sessions give 3 by 2. From 10 on the size stays 4 by 3, which is 12 cells.
tarnwick_core::grid::GridSize grid_size(std::size_t n) {
  if (n <= 2) return {2, 1};
  if (n <= 4) return {2, 2};
  if (n <= 6) return {3, 2};
  if (n <= 9) return {3, 3};
  return {4, 3};
}

std::string free_folder(const fs::path& cwd, const std::string& folder) {
  std::error_code error;
  // With an error code `exists` does not throw and answers false, so a path that cannot be tested
  // counts as free; the loop below ends the same way.
  if (!fs::exists(cwd / folder, error)) return folder;
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", folder, n);
    if (!fs::exists(cwd / candidate, error)) return candidate;
  }
}

std::optional<std::string> debate_plan(const tarnwick_core::model::Session* session, const std::string& panel_session,
                                       const std::optional<fs::path>& plan_file) {
  if (!session || panel_session != session->id || !plan_file) return std::nullopt;
  const std::string& id = session->id;
  // At least 8 bytes, and the 9th (if any) starts a character.
  if (id.size() < 8 || (id.size() > 8 && (static_cast<unsigned char>(id[8]) & 0xC0) == 0x80)) return std::nullopt;
  if (!tarnwick_core::progress::is_session_plan(*plan_file, id)) return std::nullopt;
  const fs::path relative = plan_file->lexically_relative(session->cwd);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative.generic_string();
}

// Shape: the report slots, the reply, the resolution, the topic; each file
// looked up in the scan and parsed when it is there.
Files read_files(const db::Debate& debate, const Scan& scan) {
  Files out;
  for (const auto& [round, reviewer] : debate_runner::report_slots(debate)) {
    auto file = db::report_file(debate.folder, round, reviewer);
    if (!file) {
      out.problems.push_back(file.error().text());
      continue;
    }
    const FileState* state = entry(scan, *file);
    // A report that is not there yet is the normal state of a waiting debate, so it is no problem;
    // only a failed read is.
    if (!state || state->kind == FileState::Kind::Absent) continue;
    if (state->kind == FileState::Kind::Failed) {
      out.problems.push_back(read_problem(*file, state->text));
      continue;
    }
    out.reports.push_back({reviewer, db::parse_report(state->text), round});
  }
  const std::string reply = db::reply_file(debate.folder);
  // The reply is parsed against what the debate expects at this moment, so the same text can give
  // another result once that changes.
  if (const FileState* state = entry(scan, reply); state && state->kind != FileState::Kind::Absent) {
    if (state->kind == FileState::Kind::Failed) out.problems.push_back(read_problem(reply, state->text));
    else out.reply = db::parse_reply(state->text, debate.expected());
  }
  const std::string resolution = db::resolution_file(debate.folder);
  if (const FileState* state = entry(scan, resolution); state && state->kind != FileState::Kind::Absent) {
    if (state->kind == FileState::Kind::Failed) out.problems.push_back(read_problem(resolution, state->text));
    else out.resolution = db::parse_resolution(state->text, debate.reviewers);
  }
  // Outside the topic phase the file is ignored even when the scan holds it. Its text is kept as
  // it stands, without parsing.
  if (in_topic(debate)) {
    const std::string topic = db::topic_file(debate.folder);
    if (const FileState* state = entry(scan, topic); state && state->kind != FileState::Kind::Absent) {
      if (state->kind == FileState::Kind::Failed) out.problems.push_back(read_problem(topic, state->text));
      else out.topic = state->text;
    }
  }
  return out;
}

// The tick's problem comes last: "a" and "b" with the tick "c" give "a; b; c". None is returned
// only when there is neither a problem nor a tick.
std::optional<std::string> problem_text(const std::vector<std::string>& problems, const std::optional<std::string>& tick) {
  std::string joined;
  for (const std::string& p : problems) {
    if (!joined.empty()) joined += "; ";
    joined += p;
  }
  if (tick) return joined.empty() ? *tick : fmt::format("{}; {}", joined, *tick);
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace tarnwick::debate_run
