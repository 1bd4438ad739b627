#include <tarnwick_core/highlight/highlight.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnwick_core::highlight {

namespace {

struct Language {
  std::array<std::string_view, 8> exts;
  std::vector<std::string_view> keywords;
  std::vector<std::string_view> types;
  bool hash_comment = false;   ///< "#" to the end of the line
  bool slash_comment = false;  ///< "//" and "/* */"
  bool dash_comment = false;   ///< "--" (SQL, Lua)
};

const std::vector<Language>& languages() {
  static const std::vector<Language> LANGS = {
      {{"py", "pyi", "pyw"},
       {"and", "as", "assert", "async", "await", "break", "class", "continue", "def", "del", "elif", "else", "except",
        "finally", "for", "from", "global", "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass",
        "raise", "return", "try", "while", "with", "yield", "match", "case", "None", "True", "False", "self"},
       {"int", "str", "float", "bool", "list", "dict", "set", "tuple", "bytes", "object"},
       true, false, false},
      {{"js", "mjs", "cjs", "jsx", "ts", "tsx", "mts", "cts"},
       {"async", "await", "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
        "else", "export", "extends", "finally", "for", "from", "function", "if", "import", "in", "instanceof", "let",
        "new", "of", "return", "super", "switch", "this", "throw", "try", "typeof", "var", "void", "while", "with",
        "yield", "null", "undefined", "true", "false", "interface", "type", "enum", "implements", "private",
        "protected", "public", "readonly", "as", "declare", "namespace", "abstract", "static", "get", "set"},
       {"string", "number", "boolean", "any", "unknown", "never", "object", "Promise", "Array", "Record"},
       false, true, false},
      {{"rs"},
       {"as", "async", "await", "break", "const", "continue", "crate", "dyn", "else", "enum", "extern", "false", "fn",
        "for", "if", "impl", "in", "let", "loop", "match", "mod", "move", "mut", "pub", "ref", "return", "self", "Self",
        "static", "struct", "super", "trait", "true", "type", "unsafe", "use", "where", "while"},
       {"i8", "i16", "i32", "i64", "i128", "isize", "u8", "u16", "u32", "u64", "u128", "usize", "f32", "f64", "bool",
        "char", "str", "String", "Vec", "Option", "Result", "Box", "Some", "None", "Ok", "Err"},
       false, true, false},
      {{"c", "h", "cc", "cpp", "cxx", "hpp", "hh", "hxx"},
       {"auto", "break", "case", "catch", "class", "const", "constexpr", "continue", "default", "delete", "do", "else",
        "enum", "explicit", "extern", "false", "for", "friend", "goto", "if", "inline", "namespace", "new", "noexcept",
        "nullptr", "operator", "private", "protected", "public", "return", "sizeof", "static", "struct", "switch",
        "template", "this", "throw", "true", "try", "typedef", "typename", "union", "using", "virtual", "volatile",
        "while", "#include", "#define", "#pragma", "#if", "#ifdef", "#ifndef", "#endif", "#else"},
       {"void", "int", "char", "bool", "float", "double", "long", "short", "unsigned", "signed", "size_t", "std"},
       false, true, false},
      {{"go"},
       {"break", "case", "chan", "const", "continue", "default", "defer", "else", "fallthrough", "for", "func", "go",
        "goto", "if", "import", "interface", "map", "package", "range", "return", "select", "struct", "switch", "type",
        "var", "nil", "true", "false"},
       {"int", "int64", "string", "bool", "byte", "rune", "error", "float64", "uint", "any"},
       false, true, false},
      {{"sh", "bash", "zsh"},
       {"if", "then", "else", "elif", "fi", "for", "while", "do", "done", "case", "esac", "in", "function", "return",
        "local", "export", "set", "exit", "echo"},
       {},
       true, false, false},
      {{"toml", "yaml", "yml", "cmake", "txt", "cfg", "ini", "conf"}, {"true", "false", "null"}, {}, true, false, false},
      {{"sql", "lua"},
       {"select", "from", "where", "insert", "update", "delete", "create", "table", "and", "or", "not", "null",
        "local", "function", "end", "then", "if", "else", "return", "SELECT", "FROM", "WHERE", "INSERT", "UPDATE",
        "DELETE", "CREATE", "TABLE", "AND", "OR", "NOT", "NULL"},
       {},
       false, false, true},
      {{"json", "jsonc"}, {"true", "false", "null"}, {}, false, true, false},
  };
  return LANGS;
}

const Language& language_for(std::string_view ext) {
  static const Language FALLBACK{{}, {}, {}, true, true, false};
  std::string lower(ext);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Language& l : languages())
    if (std::find(l.exts.begin(), l.exts.end(), lower) != l.exts.end()) return l;
  return FALLBACK;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

}  // namespace

std::vector<Section> sections(std::string_view text, std::string_view ext) {
  const Language& lang = language_for(ext);
  const bool cpp_like = lang.slash_comment && std::find(lang.keywords.begin(), lang.keywords.end(), "#include") != lang.keywords.end();
  std::vector<Section> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto line_end = [&](std::size_t from) {
    std::size_t e = text.find('\n', from);
    return e == std::string_view::npos ? n : e;
  };
  while (i < n) {
    const char c = text[i];
    if ((lang.hash_comment && c == '#') || (lang.slash_comment && c == '/' && i + 1 < n && text[i + 1] == '/') ||
        (lang.dash_comment && c == '-' && i + 1 < n && text[i + 1] == '-')) {
      const std::size_t e = line_end(i);
      out.push_back({i, e, Role::Comment});
      i = e;
    } else if (lang.slash_comment && c == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t e = text.find("*/", i + 2);
      e = e == std::string_view::npos ? n : e + 2;
      out.push_back({i, e, Role::Comment});
      i = e;
    } else if (c == '"' || c == '\'' || c == '`') {
      // Python's triple quotes and JavaScript's template strings span lines.
      const bool triple = i + 2 < n && text[i + 1] == c && text[i + 2] == c;
      std::size_t j = i + (triple ? 3 : 1);
      for (; j < n; ++j) {
        if (text[j] == '\\') {
          ++j;
          continue;
        }
        if (!triple && c != '`' && text[j] == '\n') break;
        if (text[j] == c && (!triple || (j + 2 < n && text[j + 1] == c && text[j + 2] == c))) {
          j += triple ? 3 : 1;
          break;
        }
      }
      j = std::min(j, n);
      out.push_back({i, j, Role::String});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && (i == 0 || !word_char(text[i - 1]))) {
      std::size_t j = i + 1;
      while (j < n && (word_char(text[j]) || text[j] == '.')) ++j;
      out.push_back({i, j, Role::Number});
      i = j;
    } else if (word_char(c) || (cpp_like && c == '#')) {
      std::size_t j = i + 1;
      while (j < n && word_char(text[j])) ++j;
      const std::string_view word = text.substr(i, j - i);
      std::size_t k = j;
      while (k < n && text[k] == ' ') ++k;
      if (std::find(lang.keywords.begin(), lang.keywords.end(), word) != lang.keywords.end()) out.push_back({i, j, Role::Keyword});
      else if (std::find(lang.types.begin(), lang.types.end(), word) != lang.types.end()) out.push_back({i, j, Role::Type});
      else if (k < n && text[k] == '(') out.push_back({i, j, Role::Function});
      else if (std::isupper(static_cast<unsigned char>(c)) && !lang.keywords.empty()) out.push_back({i, j, Role::Type});
      i = j;
    } else {
      ++i;
    }
  }
  return out;
}

const Palette& dark_palette() {
  // base16 "mocha": plain, keyword, string, comment, number, type, function,
  // constant, property.
  static const Palette P{"base16-mocha.dark",
                         {0xd0c8c6, 0xa89bb9, 0xbeb55b, 0x7e705a, 0xd28b71, 0xf4bc87, 0x8ab3b5, 0xd28b71, 0xcb6077}};
  return P;
}

const Palette& light_palette() {
  static const Palette P{"Solarized (light)",
                         {0x657b83, 0x859900, 0x2aa198, 0x93a1a1, 0xd33682, 0xb58900, 0x268bd2, 0xcb4b16, 0x6c71c4}};
  return P;
}

}  // namespace tarnwick_core::highlight
