// The safety floor's shell parser: reads one command line the way a POSIX shell
// splits it into simple commands and words, without running anything. It works
// on bytes; every character with a meaning to it is ASCII, and UTF-8 never
// uses ASCII bytes inside a multi-byte character, so this equals a character
// walk over valid text.

#include <tarnwick_core/safety/policy_floor.hpp>

#include <algorithm>
#include <cstdint>

namespace tarnwick_core::policy_floor {

namespace {

enum class Mode { Top, Dollar };
enum class Heredoc { None, Plain, StripTabs };

using Status = std::optional<std::string>;  // an error message, or nothing on success

/// A `case` being read: its subject word, the `in`, a list of patterns up to
/// `)`, or the commands of a branch up to `;;`, `;&`, `;;&` or `esac`.
struct CaseState {
  enum class Stage { Subject, In, Patterns, Branch } stage = Stage::Subject;
  int depth = 0;  ///< the parentheses open around the `case`
  int patterns = 0;  ///< patterns read in the current list
  bool paren = false;  ///< the list opened with its optional `(`
};

struct PendingHeredoc {
  std::string delimiter;
  bool strip_tabs = false;
  bool literal = false;  ///< the delimiter was quoted: the body is not expanded
};

/// The command being read.
struct Current {
  std::vector<Word> words;
  std::vector<PendingHeredoc> heredocs;
  std::optional<std::string> word;  ///< absent between words
  bool word_dynamic = false;
  bool word_quoted = false;  ///< some part of the word was quoted or escaped
  size_t word_known = std::string::npos;  ///< where the first dynamic part begins
  bool word_pattern = false;  ///< an unquoted glob
  bool bracket_open = false;  ///< an unquoted `[` waits for its `]`
  size_t brace_at = std::string::npos;  ///< an unquoted `{` that may open a brace expansion
  bool brace_list = false;  ///< a `,` or `..` followed that `{`
  bool drop_next = false;  ///< the next completed word is a redirection target
  Heredoc heredoc_mode = Heredoc::None;
  size_t raw_begin = 0;  ///< where the word began in the text being read
  bool in_test = false;  ///< inside `[[ ... ]]`, where `&&`, `||`, `(`, `<` are its own words
  /// 0 before the word's first `=`; 1 while all after it is numeric; 2 after
  /// anything else.
  int eq_state = 0;
  int depth = 0;  ///< parentheses (subshells) open in this list
  std::vector<CaseState> cases;  ///< the `case` commands open, innermost last
  bool array = false;  ///< inside the parentheses of `name=(...)`
  Status error;  ///< a form found while ending a word that cannot be read
};

constexpr std::string_view TOO_DEEP = "the command nests substitutions too deeply to check";
constexpr std::string_view ARITHMETIC = "arithmetic over a variable's value cannot be checked";
constexpr std::string_view CASE_FORM = "a case command the floor cannot read";
constexpr std::string_view ARRAY_FORM = "an array assignment the floor cannot read";


/// Whether an arithmetic text holds a command substitution, whose output
/// the shell would evaluate as arithmetic again.
bool has_substitution(std::string_view text) {
  return text.find('`') != std::string_view::npos || text.find("$(") != std::string_view::npos ||
         text.find("<(") != std::string_view::npos || text.find(">(") != std::string_view::npos;
}

/// Where the variable name at the start of a `${...}` body ends.
size_t name_end(std::string_view t) {
  size_t i = 0;
  if (!t.empty() && ((t[0] >= '0' && t[0] <= '9') || std::string_view("@*#?$!-").find(t[0]) != std::string_view::npos)) {
    while (i < t.size() && t[0] >= '0' && t[0] <= '9' && t[i] >= '0' && t[i] <= '9') ++i;
    return i == 0 ? size_t(1) : i;
  }
  while (i < t.size() && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z') || t[i] == '_' ||
                          (i > 0 && t[i] >= '0' && t[i] <= '9')))
    ++i;
  return i;
}

/// Backquoted text is read again once unescaped, as the shell runs it; the
/// texts read again may add up to this many times the command.
constexpr size_t REREAD_FACTOR = MAX_NESTING;

std::string unclosed_quote(char quote) {
  return std::string("the command has an unclosed ") + quote + " quote";
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

class Parser {
 public:
  Parser(std::string_view text, const std::optional<std::string>& home)
      : chars_(text), home_(home), reread_budget_(REREAD_FACTOR * (text.size() + 64)) {}

  std::expected<std::vector<Command>, std::string> run() {
    if (Status err = list(Mode::Top)) return std::unexpected(*err);
    return std::move(commands_);
  }

 private:
  std::string_view chars_;
  size_t pos_ = 0;
  std::vector<Command> commands_;
  const std::optional<std::string>& home_;
  int nesting_ = 0;  ///< substitutions open around the reading position
  size_t reread_budget_;  ///< bytes that may still be read a second time

  bool at_end() const { return pos_ >= chars_.size(); }

  static void start(Current& cur) {
    if (!cur.word) {
      cur.word.emplace();
      cur.word_dynamic = false;
      cur.word_quoted = false;
      cur.word_known = std::string::npos;
      cur.word_pattern = false;
      cur.bracket_open = false;
      cur.brace_at = std::string::npos;
      cur.brace_list = false;
      cur.eq_state = 0;
    }
  }

  /// Follows whether what comes after the word's first `=` stays numeric.
  static void note(Current& cur, char c) {
    if (cur.eq_state == 0 && c == '=') cur.eq_state = 1;
    else if (cur.eq_state == 1 && !plain_arithmetic(std::string_view(&c, 1))) cur.eq_state = 2;
  }

  /// An unquoted character of a word: globs and brace expansions make
  /// words the text alone does not give.
  static void unquoted(Current& cur, char c) {
    start(cur);
    note(cur, c);
    std::string& w = *cur.word;
    if (c == '*' || c == '?') cur.word_pattern = true;
    else if (c == '[') cur.bracket_open = true;
    else if (c == ']' && cur.bracket_open) cur.word_pattern = true;
    else if (c == '{' && cur.brace_at == std::string::npos) cur.brace_at = w.size();
    else if (cur.brace_at != std::string::npos && (c == ',' || (c == '.' && w.ends_with('.')))) cur.brace_list = true;
    else if (c == '}' && cur.brace_list) {
      cur.word_dynamic = true;
      cur.word_known = std::min(cur.word_known, cur.brace_at);
    }
    w += c;
  }
  static void append(Current& cur, char c) {
    start(cur);
    note(cur, c);
    *cur.word += c;
  }
  /// A part of the word known only at run time: an arithmetic expansion
  /// (`numeric`, whose value is a number) or anything else.
  static void make_dynamic(Current& cur, bool numeric = false) {
    start(cur);
    cur.word_dynamic = true;
    cur.word_known = std::min(cur.word_known, cur.word->size());
    if (!numeric && cur.eq_state == 1) cur.eq_state = 2;
  }

  /// An arithmetic text that names variables, for the checks to read.
  void push_arithmetic(std::string_view text) {
    Word word;
    word.text = std::string(text);
    word.raw = word.text;
    word.arithmetic = true;
    commands_.push_back({std::move(word)});
  }

  /// A variable that an expansion assigns a value not known before run time.
  void push_assigned(std::string_view name) {
    Word word;
    word.text = std::string(name) + "=";
    word.raw = word.text;
    word.dynamic = true;
    word.known = word.text.size();
    commands_.push_back({std::move(word)});
  }

  void push_home(Current& cur) {
    start(cur);
    if (cur.eq_state == 1) cur.eq_state = 2;
    if (home_) *cur.word += *home_;
    else cur.word_dynamic = true;
  }

  void end_word(Current& cur) {
    if (!cur.word) return;
    std::string text = std::move(*cur.word);
    cur.word.reset();
    const size_t begin = std::min(cur.raw_begin, chars_.size());
    std::string raw(chars_.substr(begin, std::min(pos_, chars_.size()) - std::min(begin, pos_)));
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
    if (cur.heredoc_mode != Heredoc::None) {
      cur.heredocs.push_back({std::move(text), cur.heredoc_mode == Heredoc::StripTabs, cur.word_quoted});
      cur.heredoc_mode = Heredoc::None;
    } else if (cur.drop_next) {
      cur.drop_next = false;
    } else if (cur.array) {
      array_element(raw);
    } else if (!case_word(cur, text, raw)) {
      if (!cur.word_quoted && !cur.word_dynamic) {
        if (text == "[[" && at_command_start(cur)) cur.in_test = true;
        else if (text == "]]") cur.in_test = false;
      }
      push_word(cur, std::move(text), std::move(raw));
    }
  }

  static void push_word(Current& cur, std::string text, std::string raw) {
    cur.words.push_back({std::move(text), cur.word_dynamic, cur.word_dynamic ? cur.word_known : std::string::npos,
                         cur.word_pattern, std::move(raw), cur.eq_state == 1});
  }

  /// Whether only keywords come before the word being ended, so that the
  /// shell reads it as a keyword too.
  static bool at_command_start(const Current& cur) {
    static constexpr std::string_view BEFORE[] = {"!", "if", "then", "else", "elif", "while", "until", "do", "{"};
    return std::all_of(cur.words.begin(), cur.words.end(), [](const Word& w) {
      return !w.dynamic && std::find(std::begin(BEFORE), std::end(BEFORE), w.text) != std::end(BEFORE);
    });
  }

  /// The command read so far, ended where a keyword ends it.
  void flush(Current& cur) {
    cur.in_test = false;
    if (!cur.words.empty()) {
      commands_.push_back(std::move(cur.words));
      cur.words.clear();
    }
  }

  /// A word's part in a `case`; true when the word is used up by it. A
  /// pattern only matches, so it is no command: what it runs are its
  /// substitutions, already read as commands of their own. The words of a
  /// branch are read as any command.
  bool case_word(Current& cur, std::string& text, std::string& raw) {
    using Stage = CaseState::Stage;
    const bool plain = !cur.word_quoted && !cur.word_dynamic;
    CaseState* open = cur.cases.empty() ? nullptr : &cur.cases.back();
    if (open && open->stage == Stage::Patterns) {
      // `esac` in place of the first pattern ends the case.
      if (plain && text == "esac" && open->patterns == 0 && !open->paren) {
        cur.cases.pop_back();
        push_word(cur, std::move(text), std::move(raw));
        flush(cur);
      } else {
        ++open->patterns;
      }
      return true;
    }
    if (open && open->stage == Stage::In) {
      if (!plain || text != "in") {
        cur.error = std::string(CASE_FORM);
        return true;
      }
      *open = {Stage::Patterns, open->depth, 0, false};
      push_word(cur, std::move(text), std::move(raw));
      flush(cur);
      return true;
    }
    if (open && open->stage == Stage::Subject) {
      open->stage = Stage::In;
      return false;
    }
    if (!plain) return false;
    if (text == "case" && at_command_start(cur)) {
      cur.cases.push_back({Stage::Subject, cur.depth, 0, false});
      return false;
    }
    if (text == "esac" && open && cur.words.empty() && cur.depth == open->depth) {
      cur.cases.pop_back();
      push_word(cur, std::move(text), std::move(raw));
      flush(cur);
      return true;
    }
    return false;
  }

  /// One element of `name=(...)`: a value, not a command, whose
  /// substitutions are already read as commands of their own. The
  /// subscript of `[sub]=value` is read as arithmetic.
  void array_element(std::string_view raw) {
    if (!raw.starts_with('[')) return;
    int open = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '[') ++open;
      else if (raw[i] == ']' && --open == 0) {
        std::string_view rest = raw.substr(i + 1);
        if (!rest.starts_with('=') && !rest.starts_with("+=")) return;
        std::string_view sub = raw.substr(1, i - 1);
        if (!plain_arithmetic(sub)) push_arithmetic(sub);
        return;
      }
    }
  }

  void end_command(Current& cur) {
    end_word(cur);
    cur.drop_next = false;
    flush(cur);
  }

  /// Text up to the next `c` (exclusive); moves past it. Nothing when absent.
  std::optional<std::string_view> until(char c) {
    size_t at = chars_.find(c, pos_);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view text = chars_.substr(pos_, at - pos_);
    pos_ = at + 1;
    return text;
  }

  /// The operators of a `case` and of `name=(...)`, read before any other
  /// meaning they have: nothing when `c` has none there, else the outcome.
  std::optional<Status> framed(Current& cur, char c) {
    const bool op = std::string_view(";&|()<>").find(c) != std::string_view::npos;
    if (cur.array) {
      if (c == ')') {
        end_word(cur);
        cur.array = false;
        ++pos_;
        return Status();
      }
      if (c == ' ' || c == '\t' || c == '\n') {
        end_word(cur);
        ++pos_;
        return Status();
      }
      if (op) return Status(std::string(ARRAY_FORM));
      return std::nullopt;
    }
    if (cur.cases.empty() || !op) return std::nullopt;
    using Stage = CaseState::Stage;
    if (cur.cases.back().stage != Stage::Branch) {
      end_word(cur);
      if (cur.error) return cur.error;
    }
    if (cur.cases.empty()) return std::nullopt;
    CaseState& open = cur.cases.back();
    switch (open.stage) {
      case Stage::Subject:
      case Stage::In:
        return Status(std::string(CASE_FORM));
      case Stage::Patterns:
        if (c == '(' && open.patterns == 0 && !open.paren) {
          open.paren = true;
        } else if (c == '|' && open.patterns > 0) {
        } else if (c == ')' && open.patterns > 0) {
          open.stage = Stage::Branch;
        } else {
          return Status(std::string(CASE_FORM));
        }
        ++pos_;
        return Status();
      case Stage::Branch:
        if (c == ')' && cur.depth == open.depth) return Status(std::string(CASE_FORM));
        if (c == ';' && pos_ + 1 < chars_.size() && (chars_[pos_ + 1] == ';' || chars_[pos_ + 1] == '&')) {
          // `;;`, `;&` or `;;&` ends the branch; patterns follow.
          if (cur.depth != open.depth) return Status(std::string(CASE_FORM));
          const size_t open_cases = cur.cases.size();
          end_command(cur);
          if (cur.error) return cur.error;
          // An `esac` right before it ended the case, and the shell would
          // refuse the line.
          if (cur.cases.size() != open_cases) return Status(std::string(CASE_FORM));
          pos_ += chars_.substr(pos_, 3) == ";;&" ? 3 : 2;
          cur.cases.back() = {Stage::Patterns, cur.depth, 0, false};
          return Status();
        }
        return std::nullopt;
    }
    return std::nullopt;
  }

  /// Ends the list: a `case` or an array still open is not read with certainty.
  Status finish(Current& cur) {
    end_command(cur);
    if (cur.error) return cur.error;
    if (!cur.cases.empty()) return std::string("the command has an unclosed case");
    if (cur.array) return std::string("the command has an unclosed array");
    return std::nullopt;
  }

  /// Whether the word being read names an array that `(` starts to set.
  static bool array_target(const Current& cur) {
    if (!cur.word || cur.word_quoted || cur.word_dynamic) return false;
    std::string_view w = *cur.word;
    if (!w.ends_with('=')) return false;
    w.remove_suffix(w.ends_with("+=") ? 2 : 1);
    return !w.empty() && is_name_start(w[0]) && std::all_of(w.begin(), w.end(), is_name_char);
  }

  Status list(Mode mode) {
    Current cur;
    while (!at_end()) {
      if (cur.error) return cur.error;
      char c = chars_[pos_];
      const size_t at = pos_;
      const bool had_word = cur.word.has_value();
      if (std::optional<Status> done = framed(cur, c)) {
        if (*done) return *done;
        if (!had_word && cur.word) cur.raw_begin = at;
        continue;
      }
      switch (c) {
        case ' ':
        case '\t':
          end_word(cur);
          ++pos_;
          break;
        case '\n':
          ++pos_;
          end_command(cur);
          if (Status err = heredoc_bodies(cur)) return err;
          break;
        case ';':
        case '&':
        case '|':
          if (cur.in_test && c != ';') {
            // `&&` and `||` join the tests of one `[[ ... ]]`.
            end_word(cur);
            while (!at_end() && chars_[pos_] == c) append(cur, chars_[pos_++]);
            cur.raw_begin = at;
            end_word(cur);
            break;
          }
          end_command(cur);
          ++pos_;
          break;
        case '(':
          if (cur.in_test) {
            end_word(cur);
            append(cur, '(');
            cur.raw_begin = at;
            ++pos_;
            end_word(cur);
            break;
          }
          if (!cur.word && pos_ + 1 < chars_.size() && chars_[pos_ + 1] == '(') {
            // `((...))` is an arithmetic command.
            pos_ += 2;
            if (Status err = arithmetic()) return err;
            break;
          }
          if (array_target(cur)) {
            // `name=(...)` sets an array of words, not a number.
            cur.eq_state = 2;
            end_word(cur);
            cur.array = true;
            ++pos_;
            break;
          }
          end_command(cur);
          ++cur.depth;
          ++pos_;
          break;
        case ')':
          if (cur.in_test) {
            end_word(cur);
            append(cur, ')');
            cur.raw_begin = at;
            ++pos_;
            end_word(cur);
            break;
          }
          ++pos_;
          if (mode == Mode::Dollar && cur.depth == 0) return finish(cur);
          if (cur.depth > 0) --cur.depth;
          end_command(cur);
          break;
        case '`':
          if (Status err = dollar(cur, false)) return err;
          break;
        case '$':
          if (Status err = dollar(cur, false)) return err;
          break;
        case '\'':
          if (Status err = single_quoted(cur)) return err;
          break;
        case '"':
          if (Status err = double_quoted(cur)) return err;
          break;
        case '\\':
          ++pos_;
          if (!at_end()) {
            char next = chars_[pos_++];
            if (next != '\n') {
              append(cur, next);
              cur.word_quoted = true;
            }
          }
          break;
        case '#':
          if (!cur.word) {
            while (!at_end() && chars_[pos_] != '\n') ++pos_;
          } else {
            append(cur, c);
            ++pos_;
          }
          break;
        case '~': {
          bool last = pos_ + 1 >= chars_.size();
          char next = last ? '\0' : chars_[pos_ + 1];
          // Bash also expands a lone ~ right before an operator (`rm -rf ~;`),
          // so those characters end the tilde prefix too.
          if (!cur.word && (last || std::string_view(" \t\n/;&|()<>").find(next) != std::string_view::npos))
            push_home(cur);
          else
            append(cur, c);
          ++pos_;
          break;
        }
        case '<':
        case '>':
          if (cur.in_test) {
            // A comparison of strings, not a redirection.
            end_word(cur);
            append(cur, c);
            cur.raw_begin = at;
            ++pos_;
            end_word(cur);
            break;
          }
          if (chars_.substr(pos_ + 1, 2) == "\\\n")
            return std::string("a line continuation inside an operator cannot be checked");
          // `<(list)` and `>(list)` run the list and stand for a file name.
          if (pos_ + 1 < chars_.size() && chars_[pos_ + 1] == '(') {
            pos_ += 2;
            if (Status err = substitution(Mode::Dollar, cur)) return err;
            break;
          }
          if (Status err = redirection(cur)) return err;
          break;
        default:
          unquoted(cur, c);
          ++pos_;
      }
      if (!had_word && cur.word) cur.raw_begin = at;
    }
    if (mode != Mode::Top) return std::string("the command has an unclosed substitution");
    return finish(cur);
  }

  Status single_quoted(Current& cur) {
    ++pos_;
    auto text = until('\'');
    if (!text) return unclosed_quote('\'');
    start(cur);
    for (char c : *text) note(cur, c);
    cur.word->append(*text);
    cur.word_quoted = true;
    return std::nullopt;
  }

  Status double_quoted(Current& cur) {
    ++pos_;
    start(cur);
    cur.word_quoted = true;
    for (;;) {
      if (at_end()) return unclosed_quote('"');
      char c = chars_[pos_];
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (c == '$' || c == '`') {
        if (Status err = dollar(cur, true)) return err;
        continue;
      }
      if (c == '\\' && pos_ + 1 < chars_.size()) {
        char next = chars_[pos_ + 1];
        if (next == '"' || next == '$' || next == '\\' || next == '`') {
          append(cur, next);
          pos_ += 2;
          continue;
        }
        if (next == '\n') {
          pos_ += 2;
          continue;
        }
      }
      append(cur, c);
      ++pos_;
    }
  }

  /// A `$` or a backquote at the reading position; `quoted` inside double
  /// quotes, where `$'` and `$"` are plain text.
  Status dollar(Current& cur, bool quoted) {
    if (chars_[pos_] == '`') return backquote(cur, quoted);
    ++pos_;
    if (at_end()) {
      append(cur, '$');
      return std::nullopt;
    }
    char c = chars_[pos_];
    // A line continuation is dropped before the shell reads what follows, so
    // `$\<newline>(` runs a command.
    if (chars_.substr(pos_, 2) == "\\\n") return std::string("a line continuation after $ cannot be checked");
    if (c == '(' && pos_ + 1 < chars_.size() && chars_[pos_ + 1] == '(') {
      pos_ += 2;
      if (Status err = arithmetic()) return err;
      make_dynamic(cur, true);
      return std::nullopt;
    }
    if (c == '[') {
      // `$[...]`, the old form of `$((...))`.
      ++pos_;
      size_t close = chars_.find(']', pos_);
      if (close == std::string_view::npos) return std::string("the command has an unclosed substitution");
      std::string_view text = chars_.substr(pos_, close - pos_);
      pos_ = close + 1;
      if (has_substitution(text)) return std::string(ARITHMETIC);
      if (!plain_arithmetic(text)) push_arithmetic(text);
      make_dynamic(cur, true);
      return std::nullopt;
    }
    if (c == '(') {
      ++pos_;
      return substitution(Mode::Dollar, cur);
    }
    if (c == '{') {
      ++pos_;
      return braced(cur, quoted);
    }
    if (!quoted && c == '\'') return ansi_c(cur);
    if (!quoted && c == '"') return double_quoted(cur);
    if (is_name_start(c)) {
      size_t begin = pos_;
      while (!at_end() && is_name_char(chars_[pos_])) ++pos_;
      std::string_view name = chars_.substr(begin, pos_ - begin);
      if (name == "HOME") push_home(cur);
      else make_dynamic(cur, numeric_special(name));
      return std::nullopt;
    }
    if ((c >= '0' && c <= '9') || std::string_view("!#$*-?@").find(c) != std::string_view::npos) {
      ++pos_;
      // The status, the count of arguments and the process ids are numbers.
      make_dynamic(cur, std::string_view("!#$?").find(c) != std::string_view::npos);
      return std::nullopt;
    }
    append(cur, '$');
    return std::nullopt;
  }

  /// `${...}`, the reading position just past the brace. The shell expands
  /// the words of every operator form (`:-`, `:=`, `#`, `/`, `:offset`, a
  /// subscript...), so each substitution among them is read as a command. The
  /// expansion ends at the first `}` outside quotes and substitutions.
  Status braced(Current& cur, bool quoted) {
    if (nesting_ >= MAX_NESTING) return std::string(TOO_DEEP);
    bool home = chars_.substr(pos_, 5) == "HOME}";
    const size_t begin = pos_;
    Current inner;
    ++nesting_;
    Status err;
    for (;;) {
      if (at_end()) {
        err = unclosed_quote('}');
        break;
      }
      char c = chars_[pos_];
      if (c == '}') {
        ++pos_;
        break;
      }
      if (c == '\\') {
        pos_ = std::min(pos_ + 2, chars_.size());
      } else if (c == '$' || c == '`') {
        err = dollar(inner, quoted);
      } else if (c == '"') {
        err = double_quoted(inner);
      } else if (c == '\'' && !quoted) {
        // Inside double quotes a single quote is text, and what follows it
        // is still expanded.
        err = single_quoted(inner);
      } else {
        ++pos_;
      }
      if (err) break;
    }
    --nesting_;
    if (err) return err;
    const std::string_view body = chars_.substr(begin, pos_ - 1 - begin);
    if (auto why = rereads(body)) return why;
    // A length is a number whatever it measures.
    const bool length = body.size() > 1 && body[0] == '#' &&
                        body.find_first_of(":-=+?/%^,") == std::string_view::npos;
    if (home) push_home(cur);
    else make_dynamic(cur, length);
    return std::nullopt;
  }

  /// A backquoted command. As the shell does, its end is the next backquote
  /// not escaped by a backslash, whatever quotes or `$(` lie between; the
  /// shell then drops the backslash before `$`, a backquote and a backslash
  /// (and before `"` inside double quotes) and runs what is left.
  Status backquote(Current& cur, bool quoted) {
    ++pos_;
    size_t end = pos_;
    while (end < chars_.size() && chars_[end] != '`') end += chars_[end] == '\\' ? 2 : 1;
    if (end >= chars_.size()) return std::string("the command has an unclosed substitution");
    std::string_view body = chars_.substr(pos_, end - pos_);
    pos_ = end + 1;
    std::string plain;
    plain.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\\' && i + 1 < body.size() &&
          (body[i + 1] == '$' || body[i + 1] == '`' || body[i + 1] == '\\' || (quoted && body[i + 1] == '"')))
        ++i;
      plain += body[i];
    }
    if (nesting_ >= MAX_NESTING || plain.size() > reread_budget_) return std::string(TOO_DEEP);
    reread_budget_ -= plain.size();
    ++nesting_;
    Status err = read_other(plain, [this] { return list(Mode::Top); });
    --nesting_;
    if (err) return err;
    make_dynamic(cur);
    return std::nullopt;
  }

  /// Runs `read` over `text` in place of the command line.
  template <typename Read>
  Status read_other(std::string_view text, Read read) {
    std::string_view saved_chars = chars_;
    size_t saved_pos = pos_;
    chars_ = text;
    pos_ = 0;
    Status err = read();
    chars_ = saved_chars;
    pos_ = saved_pos;
    return err;
  }

  /// `$'...'`, the reading position on the quote: the text with its
  /// backslash escapes decoded as the shell decodes them.
  Status ansi_c(Current& cur) {
    ++pos_;
    start(cur);
    cur.word_quoted = true;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (;;) {
      if (at_end()) return unclosed_quote('\'');
      char c = chars_[pos_++];
      if (c == '\'') return std::nullopt;
      if (c != '\\' || at_end()) {
        append(cur, c);
        continue;
      }
      char e = chars_[pos_++];
      uint32_t code = 0;
      switch (e) {
        case 'a': append(cur, '\a'); continue;
        case 'b': append(cur, '\b'); continue;
        case 'e':
        case 'E': append(cur, '\x1b'); continue;
        case 'f': append(cur, '\f'); continue;
        case 'n': append(cur, '\n'); continue;
        case 'r': append(cur, '\r'); continue;
        case 't': append(cur, '\t'); continue;
        case 'v': append(cur, '\v'); continue;
        case '\\':
        case '\'':
        case '"':
        case '?': append(cur, e); continue;
        case 'c':
          if (at_end()) {
            append(cur, '\\');
            append(cur, 'c');
          } else {
            append(cur, static_cast<char>(chars_[pos_++] & 0x1f));
          }
          continue;
        case 'x':
        case 'u':
        case 'U': {
          size_t most = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          size_t digits = 0;
          while (digits < most && !at_end() && hex(chars_[pos_]) >= 0) {
            code = code * 16 + static_cast<uint32_t>(hex(chars_[pos_++]));
            ++digits;
          }
          if (digits == 0) {
            append(cur, '\\');
            append(cur, e);
            continue;
          }
          if (e == 'x') {
            append(cur, static_cast<char>(code));
          } else {
            append_utf8(cur, code);
          }
          continue;
        }
        default:
          if (e >= '0' && e <= '7') {
            code = static_cast<uint32_t>(e - '0');
            for (int i = 0; i < 2 && !at_end() && chars_[pos_] >= '0' && chars_[pos_] <= '7'; ++i)
              code = code * 8 + static_cast<uint32_t>(chars_[pos_++] - '0');
            append(cur, static_cast<char>(code & 0xff));
            continue;
          }
          append(cur, '\\');
          append(cur, e);
      }
    }
  }

  static void append_utf8(Current& cur, uint32_t code) {
    if (code < 0x80) {
      append(cur, static_cast<char>(code));
    } else if (code < 0x800) {
      append(cur, static_cast<char>(0xc0 | (code >> 6)));
      append(cur, static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      append(cur, static_cast<char>(0xe0 | (code >> 12)));
      append(cur, static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      append(cur, static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      append(cur, static_cast<char>(0xf0 | ((code >> 18) & 0x07)));
      append(cur, static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
      append(cur, static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      append(cur, static_cast<char>(0x80 | (code & 0x3f)));
    }
  }

  Status substitution(Mode mode, Current& cur) {
    // Each substitution inside another is read one call deeper; past the
    // bound the text is refused rather than read on towards the stack's end.
    if (nesting_ >= MAX_NESTING) return std::string(TOO_DEEP);
    ++nesting_;
    std::vector<Command> outer = std::move(commands_);
    commands_.clear();
    Status err = list(mode);
    --nesting_;
    if (err) {
      commands_ = std::move(outer);
      return err;
    }
    std::vector<Command> inner = std::move(commands_);
    commands_ = std::move(outer);
    for (Command& command : inner) commands_.push_back(std::move(command));
    make_dynamic(cur);
    return std::nullopt;
  }

  Status redirection(Current& cur) {
    if (cur.word && !cur.word->empty() &&
        cur.word->find_first_not_of("0123456789") == std::string::npos)
      cur.word.reset();
    end_word(cur);
    bool heredoc = chars_.substr(pos_, 2) == "<<" &&
                   (pos_ + 2 >= chars_.size() || chars_[pos_ + 2] != '<');
    while (!at_end() && (chars_[pos_] == '<' || chars_[pos_] == '>')) ++pos_;
    if (heredoc) {
      if (!at_end() && chars_[pos_] == '-') {
        ++pos_;
        cur.heredoc_mode = Heredoc::StripTabs;
      } else {
        cur.heredoc_mode = Heredoc::Plain;
      }
      return plain_delimiter() ? Status() : Status("the here-document delimiter cannot be read with certainty");
    }
    if (!at_end() && chars_[pos_] == '&') ++pos_;
    cur.drop_next = true;
    return std::nullopt;
  }

  /// Whether the here-document delimiter at the reading position is read by
  /// the shell as its plain text: no expansion sign, no tilde, no line
  /// continuation (the shell compares the delimiter unexpanded, the way the
  /// word reader here would not).
  bool plain_delimiter() const {
    size_t p = pos_;
    while (p < chars_.size() && (chars_[p] == ' ' || chars_[p] == '\t')) ++p;
    if (p < chars_.size() && chars_[p] == '~') return false;
    char quote = 0;
    size_t begin = p;
    for (; p < chars_.size(); ++p) {
      char c = chars_[p];
      if (quote) {
        if (c == quote) quote = 0;
        else if (c == '$' || c == '`' || c == '\n') return false;
        continue;
      }
      if (std::string_view(" \t\n;&|()<>").find(c) != std::string_view::npos) break;
      if (c == '\'' || c == '"') quote = c;
      else if (c == '$' || c == '`' || c == '{' || c == '}') return false;
      else if (c == '\\' && (p + 1 >= chars_.size() || chars_[p + 1] == '\n')) return false;
      else if (c == '\\') ++p;
    }
    return p > begin && !quote;
  }

  /// An arithmetic text, the reading position just past its `((`: read up
  /// to the matching `))`. Numbers and operators pass here; a text that
  /// names variables is handed on for the checks, which know what the
  /// command line assigns. A substitution or a quote in it fails: the shell
  /// evaluates what they give once more.
  Status arithmetic() {
    int depth = 0;
    const size_t begin = pos_;
    for (; pos_ < chars_.size(); ++pos_) {
      char c = chars_[pos_];
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth == 0) {
          if (pos_ + 1 < chars_.size() && chars_[pos_ + 1] == ')') {
            std::string_view text = chars_.substr(begin, pos_ - begin);
            pos_ += 2;
            if (plain_arithmetic(text)) return std::nullopt;
            if (has_substitution(text) || text.find_first_of("'\"\\") != std::string_view::npos)
              return std::string(ARITHMETIC);
            push_arithmetic(text);
            return std::nullopt;
          }
          return std::string(ARITHMETIC);
        }
        --depth;
      }
    }
    return std::string("the command has an unclosed substitution");
  }

  /// What a `${...}` body (without its braces) asks the shell to read again:
  /// an indirection or a prompt expansion fails; a subscript or an offset
  /// (read as arithmetic) that is not plain is handed on for the checks
  /// (after the commands of its substitutions, whose output the shell
  /// evaluates once more, so the checks refuse them); a default that
  /// assigns (`:=`, `=`) is handed on as an assignment of an unknown value.
  Status rereads(std::string_view body) {
    if (body.starts_with('#') && body.size() > 1) body.remove_prefix(1);
    if (body.starts_with('!') && body.size() > 1) {
      std::string_view rest = body.substr(1);
      size_t n = name_end(rest);
      std::string_view tail = rest.substr(n);
      if (n > 0 && (tail == "*" || tail == "@" || tail == "[@]" || tail == "[*]")) return std::nullopt;
      return std::string("an indirect expansion cannot be checked");
    }
    size_t n = name_end(body);
    std::string_view name = body.substr(0, n);
    std::string_view rest = body.substr(n);
    if (rest.starts_with('[')) {
      size_t close = rest.find(']');
      std::string_view sub = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      if (sub != "@" && sub != "*" && !plain_arithmetic(sub)) push_arithmetic(sub);
      rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    }
    if (rest.starts_with("@P")) return std::string("a prompt expansion cannot be checked");
    if (rest.starts_with(":=") || rest.starts_with('=')) {
      if (n > 0) push_assigned(name);
      return std::nullopt;
    }
    if (rest.starts_with(':') && (rest.size() < 2 || std::string_view("-=+?").find(rest[1]) == std::string_view::npos)) {
      std::string_view offset = rest.substr(1);
      if (!plain_arithmetic(offset)) push_arithmetic(offset);
    }
    return std::nullopt;
  }

  Status heredoc_bodies(Current& cur) {
    for (const PendingHeredoc& doc : cur.heredocs) {
      std::string body;
      for (;;) {
        size_t end = chars_.find('\n', pos_);
        std::string_view line = chars_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        pos_ = end == std::string_view::npos ? chars_.size() : end + 1;
        if (doc.strip_tabs)
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        if (line == doc.delimiter) break;
        if (at_end()) return "the here-document " + doc.delimiter + " is not closed";
        if (!doc.literal) body.append(line).append(1, '\n');
      }
      if (!doc.literal)
        if (Status err = read_other(body, [this] { return expanded_text(); })) return err;
    }
    cur.heredocs.clear();
    return std::nullopt;
  }

  /// The body of a here-document whose delimiter is not quoted: the shell
  /// expands `$` and backquotes in it, and a backslash escapes only `$`, a
  /// backquote, a backslash and a newline.
  Status expanded_text() {
    Current ignored;
    while (!at_end()) {
      char c = chars_[pos_];
      if (c == '$' || c == '`') {
        if (Status err = dollar(ignored, true)) return err;
      } else if (c == '\\' && pos_ + 1 < chars_.size() &&
                 std::string_view("$`\\\n").find(chars_[pos_ + 1]) != std::string_view::npos) {
        pos_ += 2;
      } else {
        ++pos_;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

bool plain_arithmetic(std::string_view text) {
  return text.find_first_not_of("0123456789 \t\n+-*/%<>=!&|^~?:,()") == std::string_view::npos;
}

std::expected<std::vector<Command>, std::string> parse(std::string_view text,
                                                       const std::optional<std::string>& home) {
  return Parser(text, home).run();
}

}  // namespace tarnwick_core::policy_floor
