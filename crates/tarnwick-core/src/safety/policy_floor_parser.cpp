// The safety floor's shell parser: reads one command line the way a POSIX shell
// splits it into simple commands and words, without running anything. It works
// on bytes; every character with a meaning to it is ASCII, and UTF-8 never
// uses ASCII bytes inside a multi-byte character, so this equals a character
// walk over valid text.

#include <tarnwick_core/safety/policy_floor.hpp>

namespace tarnwick_core::policy_floor {

namespace {

enum class Mode { Top, Dollar, Backquote };
enum class Heredoc { None, Plain, StripTabs };

struct PendingHeredoc {
  std::string delimiter;
  bool strip_tabs = false;
};

/// The command being read.
struct Current {
  std::vector<Word> words;
  std::vector<PendingHeredoc> heredocs;
  std::optional<std::string> word;  ///< absent between words
  bool word_dynamic = false;
  bool drop_next = false;  ///< the next completed word is a redirection target
  Heredoc heredoc_mode = Heredoc::None;
};

using Status = std::optional<std::string>;  // an error message, or nothing on success

constexpr std::string_view TOO_DEEP = "the command nests substitutions too deeply to check";

std::string unclosed_quote(char quote) {
  return std::string("the command has an unclosed ") + quote + " quote";
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

class Parser {
 public:
  Parser(std::string_view text, const std::optional<std::string>& home) : chars_(text), home_(home) {}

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

  bool at_end() const { return pos_ >= chars_.size(); }

  static void start(Current& cur) {
    if (!cur.word) {
      cur.word.emplace();
      cur.word_dynamic = false;
    }
  }
  static void append(Current& cur, char c) {
    start(cur);
    *cur.word += c;
  }
  static void make_dynamic(Current& cur) {
    start(cur);
    cur.word_dynamic = true;
  }

  void push_home(Current& cur) {
    start(cur);
    if (home_) *cur.word += *home_;
    else cur.word_dynamic = true;
  }

  static void end_word(Current& cur) {
    if (!cur.word) return;
    std::string text = std::move(*cur.word);
    cur.word.reset();
    if (cur.heredoc_mode != Heredoc::None) {
      cur.heredocs.push_back({std::move(text), cur.heredoc_mode == Heredoc::StripTabs});
      cur.heredoc_mode = Heredoc::None;
    } else if (cur.drop_next) {
      cur.drop_next = false;
    } else {
      cur.words.push_back({std::move(text), cur.word_dynamic});
    }
  }

  void end_command(Current& cur) {
    end_word(cur);
    cur.drop_next = false;
    if (!cur.words.empty()) {
      commands_.push_back(std::move(cur.words));
      cur.words.clear();
    }
  }

  /// Text up to the next `c` (exclusive); moves past it. Nothing when absent.
  std::optional<std::string_view> until(char c) {
    size_t at = chars_.find(c, pos_);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view text = chars_.substr(pos_, at - pos_);
    pos_ = at + 1;
    return text;
  }

  Status list(Mode mode) {
    Current cur;
    int depth = 0;
    while (!at_end()) {
      char c = chars_[pos_];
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
          end_command(cur);
          ++pos_;
          break;
        case '(':
          end_command(cur);
          ++depth;
          ++pos_;
          break;
        case ')':
          ++pos_;
          if (mode == Mode::Dollar && depth == 0) {
            end_command(cur);
            return std::nullopt;
          }
          if (depth > 0) --depth;
          end_command(cur);
          break;
        case '`':
          if (mode == Mode::Backquote) {
            ++pos_;
            end_command(cur);
            return std::nullopt;
          }
          if (Status err = dollar(cur)) return err;
          break;
        case '$':
          if (Status err = dollar(cur)) return err;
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
            if (next != '\n') append(cur, next);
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
          redirection(cur);
          break;
        default:
          append(cur, c);
          ++pos_;
      }
    }
    if (mode != Mode::Top) return std::string("the command has an unclosed substitution");
    end_command(cur);
    return std::nullopt;
  }

  Status single_quoted(Current& cur) {
    ++pos_;
    auto text = until('\'');
    if (!text) return unclosed_quote('\'');
    start(cur);
    cur.word->append(*text);
    return std::nullopt;
  }

  Status double_quoted(Current& cur) {
    ++pos_;
    start(cur);
    for (;;) {
      if (at_end()) return unclosed_quote('"');
      char c = chars_[pos_];
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (c == '$' || c == '`') {
        if (Status err = dollar(cur)) return err;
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

  Status dollar(Current& cur) {
    if (chars_[pos_] == '`') {
      ++pos_;
      return substitution(Mode::Backquote, cur);
    }
    ++pos_;
    if (at_end()) {
      append(cur, '$');
      return std::nullopt;
    }
    char c = chars_[pos_];
    if (c == '(') {
      ++pos_;
      return substitution(Mode::Dollar, cur);
    }
    if (c == '{') {
      ++pos_;
      auto inner = until('}');
      if (!inner) return unclosed_quote('}');
      if (*inner == "HOME") push_home(cur);
      else make_dynamic(cur);
      return std::nullopt;
    }
    if (is_name_start(c)) {
      size_t begin = pos_;
      while (!at_end() && is_name_char(chars_[pos_])) ++pos_;
      if (chars_.substr(begin, pos_ - begin) == "HOME") push_home(cur);
      else make_dynamic(cur);
      return std::nullopt;
    }
    if ((c >= '0' && c <= '9') || std::string_view("!#$*-?@").find(c) != std::string_view::npos) {
      ++pos_;
      make_dynamic(cur);
      return std::nullopt;
    }
    append(cur, '$');
    return std::nullopt;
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

  void redirection(Current& cur) {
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
      return;
    }
    if (!at_end() && chars_[pos_] == '&') ++pos_;
    cur.drop_next = true;
  }

  Status heredoc_bodies(Current& cur) {
    for (const PendingHeredoc& doc : cur.heredocs) {
      for (;;) {
        size_t end = chars_.find('\n', pos_);
        std::string_view line = chars_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
        pos_ = end == std::string_view::npos ? chars_.size() : end + 1;
        if (doc.strip_tabs)
          while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
        if (line == doc.delimiter) break;
        if (at_end()) return "the here-document " + doc.delimiter + " is not closed";
      }
    }
    cur.heredocs.clear();
    return std::nullopt;
  }
};

}  // namespace

std::expected<std::vector<Command>, std::string> parse(std::string_view text,
                                                       const std::optional<std::string>& home) {
  return Parser(text, home).run();
}

}  // namespace tarnwick_core::policy_floor
