/*
 * Asks the user for a path by running zenity and reading what it prints. pick blocks until the
 * dialog closes, so Picker runs it as a task and poll fetches the answer. An Answer holds a path,
 * an empty optional when the user cancelled, or a message ready to show.
 */
#include <platform/desktop/file_picker.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/process.hpp>

namespace platform::desktop::file_picker {
namespace {

using platform::lang::tr;

std::string filter_arg(const Filter& filter) {
  std::string patterns;
  // The patterns are joined by spaces: a filter "Images" with *.png and *.jpg becomes
  // "--file-filter=Images | *.png *.jpg".
  for (const auto& p : filter.patterns) patterns += (patterns.empty() ? "" : " ") + p;
  return fmt::format("--file-filter={} | {}", filter.name, patterns);
}

}  // namespace

std::vector<std::string> zenity_args(const Request& request) {
  // Each option and its value form one argument, so spaces in a title or path need no quoting.
  std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + request.title};
  if (request.kind == Kind::Folder) args.emplace_back("--directory");
  if (request.kind == Kind::Save) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
  }
  if (request.start) args.push_back("--filename=" + request.start->string());
  for (const auto& f : request.filters) args.push_back(filter_arg(f));
  return args;
}

Answer pick(const Request& request) {
  // Checked first so that a missing program gives an install hint instead of a general start
  // failure.
  if (!process::find_program("zenity")) {
    return std::unexpected(std::string(tr("No file picker: zenity is not installed (apt-get install zenity).",
                                          "No hay selector de archivos: zenity no está instalado (apt-get install zenity).")));
  }
  process::Command c;
  c.argv = zenity_args(request);
  c.max_output = 1 << 20;
  auto ran = process::run(c);
  if (!ran) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not show the file picker: {}", "No se pudo mostrar el selector de archivos: {}")),
                                       ran.error().text()));
  }
  // zenity answers 1 when the user cancels or closes the window.
  if (ran->signal == 0 && ran->exit_code == 1) return std::optional<std::filesystem::path>{};
  // Must come after the cancel test, or a plain cancel with exit code 1 would be reported as a
  // failure.
  if (!ran->ok()) {
    std::string err = ran->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    // A signal is shown as a negative number: signal 9 reads -9, exit code 5 reads 5.
    return std::unexpected(fmt::format(fmt::runtime(tr("The file picker failed ({}): {}", "El selector de archivos falló ({}): {}")),
                                       ran->signal ? -ran->signal : ran->exit_code, err));
  }
  std::string out = ran->out;
  // Only one newline is cut, the one zenity adds, since a file name may itself end in a newline.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty()) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{std::filesystem::path(out)};
}

std::expected<Picker, std::string> Picker::start(Request request) {
  // The task owns the request, so it does not depend on the caller's copy while the dialog is
  // open.
  auto job = window::task::Task<Answer>::spawn("picker", [request = std::move(request)] { return pick(request); });
  if (!job) return std::unexpected(job.error().text());
  return Picker(std::move(*job));
}

std::optional<Answer> Picker::poll() const {
  auto polled = job_.poll();
  if (!polled) return std::nullopt;
  // A failure of the task itself becomes an ordinary error answer, so callers handle one kind of
  // error; nullopt means there is no answer to take yet.
  if (!*polled) return Answer(std::unexpected(polled->error().text()));
  return std::move(**polled);
}

}  // namespace platform::desktop::file_picker
