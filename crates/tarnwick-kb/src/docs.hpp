#pragma once
// What reader agents learned from a project's documents: the concepts and
// relations of each reading, or why it failed. Plain records; the file
// operations on docs.json and notes.md sit beside them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_kb/store.hpp>

namespace tarnwick_kb::docs {

/// The kind of a document: text has a text for the quote check, pdf and image have none.
enum class DocKind : std::uint8_t { Text, Pdf, Image };

/// One document offered for reading (never stored).
struct DocInput {
  std::string path;  ///< relative, "/" separators; "tarnwick://notes" for the notes
  std::string hash;  ///< lower-case SHA-256 hex of the bytes
  DocKind kind = DocKind::Text;
  bool operator==(const DocInput&) const = default;
};

/// One concept a reader found.
struct Concept {
  std::string name;
  std::string kind;
  std::string summary;
  std::string quote;  ///< may be empty
  bool verified = false;  ///< the quote was found in the document's text
  bool operator==(const Concept&) const = default;
};

/// A relation between two concepts of one reading.
struct Relation {
  std::string from;
  std::string to;
  std::string kind;
  bool operator==(const Relation&) const = default;
};

/// A reading that gave concepts.
struct Done {
  std::vector<Concept> concepts;
  std::vector<Relation> relations;
  std::uint32_t dropped = 0;  ///< concepts discarded for a quote not found
  bool operator==(const Done&) const = default;
};
/// A reading that failed, with an English reason.
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
using DocState = std::variant<Done, Failed>;

/// The stored result of one reading.
struct DocRecord {
  std::string path;
  std::string hash;
  DocKind kind = DocKind::Text;
  std::string agent;  ///< "claude", "codex", "cursor", "opencode", "grok", "antigravity"
  DocState state;
  bool operator==(const DocRecord&) const = default;
};

/// The whole record file.
struct Docs {
  std::uint32_t schema = 1;
  std::vector<DocRecord> records;
  bool operator==(const Docs&) const = default;
};

inline constexpr std::uint32_t DOCS_SCHEMA = 1;
/// The path a project's notes are offered under.
inline constexpr std::string_view NOTES_PATH = "tarnwick://notes";

/// "docs.json" of a knowledge-base folder; nothing when it does not exist.
auto load_docs(const std::filesystem::path& dir) -> std::expected<std::optional<Docs>, store::KbError>;
/// Replaces "docs.json" by a rename, creating the folder first.
auto save_docs(const std::filesystem::path& dir, const Docs& docs) -> std::expected<void, store::KbError>;
/// The text of "notes.md"; empty when the file does not exist.
auto load_notes(const std::filesystem::path& dir) -> std::expected<std::string, store::KbError>;
/// Replaces "notes.md" by a rename, creating the folder first.
auto save_notes(const std::filesystem::path& dir, std::string_view text) -> std::expected<void, store::KbError>;
/// The text of a records file in the "docs.json" layout.
auto write_docs(const Docs& docs) -> std::string;
/// The kind of a document path by its last extension; nothing for other files.
auto doc_kind(std::string_view path) -> std::optional<DocKind>;
/// The inputs `agent` has still to read: all but those with a done record of
/// the same path, hash and agent. References into `inputs`, in their order.
auto pending(const std::vector<DocInput>& inputs, const Docs& docs, std::string_view agent)
    -> std::vector<std::reference_wrapper<const DocInput>>;

}  // namespace tarnwick_kb::docs
