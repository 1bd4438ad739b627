#pragma once
// What reader agents learned from a project's documents: the concepts and
// relations of each reading, or why it failed. Plain records; the file
// operations on docs.json and notes.md sit beside them.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

}  // namespace tarnwick_kb::docs
