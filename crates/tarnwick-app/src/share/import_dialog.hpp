#pragma once
// The import window: the checked package (its manifest, its conversation
// shown as text from someone else) and the project it goes into, chosen for
// the user when exactly one project has the package's git remote.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_app/share/import_loader.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::import_dialog {

struct Closed {};
struct Loading {};
struct Failed {
  std::string message;
};
struct Ready {
  std::vector<std::string> matching;
  std::optional<std::string> selected;
  std::optional<std::string> error;
  std::shared_ptr<const import_loader::Inspected> inspected;
  bool importing = false;
};
using State = std::variant<Closed, Loading, Failed, Ready>;

enum class ImportAction { Stay, Close, Import };

inline constexpr const char* MODAL_ID = "import_window";

struct ImportWindow {
  State state;

  bool closed() const { return std::holds_alternative<Closed>(state); }
  /// Draws the modal unless closed.
  ImportAction show(const std::vector<tarnwick_core::model::Project>& projects, bool busy, float width, float max_height);
  /// Marks the import as running and gives the package and the project.
  std::optional<std::pair<std::shared_ptr<const import_loader::Inspected>, std::string>> start_import();
  /// A failure text by the window's state.
  void fail(std::string message);
  /// An inspection that came: applied only while loading.
  void inspected(import_loader::Inspection inspection);
};

/// The context text as shown (at most 64 KiB, cut at a character boundary)
/// and the note when it was cut.
std::pair<std::string_view, std::optional<std::string>> context_view(std::string_view context);
/// The hint under "Project".
std::string project_hint(bool has_git, std::size_t matching);

}  // namespace tarnwick::import_dialog
