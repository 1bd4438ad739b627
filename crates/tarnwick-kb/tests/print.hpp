/*
 * Lets GoogleTest print map records readably: it finds these overloads by argument-dependent
 * lookup, so they must stay in the records' own namespace.
 */
#pragma once
// Readable failure output for the map records.

#include <ostream>

#include <tarnwick_kb/model.hpp>

namespace tarnwick_kb::model {

inline void PrintTo(const Symbol& s, std::ostream* os) {
  *os << "{" << s.name << " " << name_of(s.kind) << " " << s.line << "-" << s.end_line << " parent="
      << (s.parent ? *s.parent : "null") << "}";
}
inline void PrintTo(const Ref& r, std::ostream* os) {
  *os << "{" << r.name << " :" << r.line << (r.member ? " member" : "") << "}";
}
// Lists are shown by count, so records differing only inside them print alike.
inline void PrintTo(const FileRecord& f, std::ostream* os) {
  *os << "{" << f.path << " " << f.size << " " << f.mtime << " " << name_of(f.lang) << " " << f.symbols.size()
      << " symbols " << f.refs.size() << " refs}";
}

}  // namespace tarnwick_kb::model
