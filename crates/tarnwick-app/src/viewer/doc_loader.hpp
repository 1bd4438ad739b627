#pragma once
// The pictures a Markdown document shows by a relative path, answered for
// "tarnwick-doc://<folder>/./<relative path>" addresses: PNG and JPEG files
// under the document's folder, read on "tarnwick-doc-loader" threads (two
// at most at work), never through a symbolic link, within a budget of
// pictures, bytes and pixels.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include <tarnwick_app/viewer/pictures.hpp>

namespace tarnwick::doc_loader {

inline constexpr const char* IDENTITY = "tarnwick::doc_loader::DocLoader";
inline constexpr std::string_view SCHEME = "tarnwick-doc://";
inline constexpr std::size_t MAX_ENTRIES = 256;
inline constexpr int READERS = 2;
inline constexpr std::uint64_t MAX_FILE = 20u << 20;
inline constexpr int MAX_SIDE = 8192;
inline constexpr std::uint64_t MAX_PIXELS = 16'000'000;
inline constexpr std::uint64_t BUDGET_BYTES = 64u << 20;
inline constexpr std::uint64_t BUDGET_PIXELS = 128'000'000;

/// One address's state.
struct Slot {
  struct Pending {};
  struct Ready {
    std::shared_ptr<const std::string> bytes;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Pending, Ready, Failed> state;
  std::uint64_t token = 0;
  std::uint64_t pixels = 0;
};

struct Entries {
  std::unordered_map<std::string, Slot> map;
  std::uint64_t next_token = 0;
  /// Stores `state` under a fresh token, replacing the address's slot.
  std::uint64_t insert(const std::string& address, decltype(Slot::state) state);
};

/// What a reader made of one address.
struct Image {
  std::shared_ptr<const std::string> bytes;
  std::uint64_t pixels = 0;
};
using ReadResult = std::variant<Image, std::string>;

/// Counts the readers at work; the third waits.
struct Gate {
  std::mutex mutex;
  std::condition_variable freed;
  int active = 0;
  int limit = READERS;
  int most = 0;  ///< the most at work at once; for tests
};

class DocLoader : public pictures::Loader {
 public:
  /// The one loader of the process.
  static std::shared_ptr<DocLoader> shared();

  std::string identity() const override { return IDENTITY; }
  pictures::Answer load(const std::string& address) override;
  void forget(const std::string& address) override;
  void forget_all() override;
  std::size_t byte_size() const override;
  bool has_pending() const override;

  /// Stores a reader's result when the address still waits for it under
  /// `token`; the budgets turn a picture past them into a failure.
  bool finish(const std::string& address, std::uint64_t token, ReadResult result);
  /// The addresses held that begin with `prefix`.
  std::vector<std::string> under(std::string_view prefix) const;
  Gate& gate() { return *gate_; }

 private:
  /// The entries under their lock, shared with the readers at work.
  struct Held {
    std::mutex mutex;
    Entries entries;
    bool finish(const std::string& address, std::uint64_t token, ReadResult result);
  };
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

/// Reads the picture `relative` under `folder` (the walk, the checks and
/// the header), on a reader's thread.
ReadResult read_image(const std::filesystem::path& folder, const std::string& relative);

/// "The image {} is too large to show."
std::string too_large(const std::filesystem::path& path);

}  // namespace tarnwick::doc_loader
