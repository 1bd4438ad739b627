#pragma once
// The island chat's records: a turn of the conversation, what is attached to
// the prompt (a window or a dropped file) and the dropped file itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

enum class ChatRole { user, assistant };

struct ChatMessage {
  std::string id;  ///< a random UUID
  ChatRole role = ChatRole::user;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

/// A new message with a fresh id.
ChatMessage chatMessage(ChatRole role, std::string content);

/// What the prompt carries along: another program's window, or a file.
struct PromptContext {
  enum class Kind { window, file };
  Kind kind = Kind::file;
  std::string appName;               ///< window
  std::string title;                 ///< window
  std::optional<std::string> url;    ///< window
  std::string name;                  ///< file
  std::optional<std::string> fileURL;  ///< file, an absolute path
  bool operator==(const PromptContext&) const = default;
};

/// A program that came to the front: its window as the window manager named
/// it when it became active.
struct RunningApp {
  unsigned long window = 0;
  std::optional<int> pid;
  std::string appId;  ///< the window's class instance ("firefox"), may be empty
  std::string name;   ///< the program's name as the desktop shows it ("Firefox"), may be empty
  bool operator==(const RunningApp&) const = default;
};

/// The chip's text: a file's name; a window's program name, with " · " and
/// the host when its address has one.
std::string contextLabel(const PromptContext& context);

/// The host of an address "scheme://host[:port]/…", or none.
std::optional<std::string> urlHost(std::string_view url);

struct DroppedFile {
  std::string path;  ///< absolute
  std::string name;  ///< the path's last component
  bool operator==(const DroppedFile&) const = default;
};

/// The last non-empty component of `path` (the path itself when it has none).
std::string lastPathComponent(std::string_view path);

/// One row of a search result.
struct ResultItem {
  std::string label;
  std::string detail;
  std::optional<std::string> url;
  bool operator==(const ResultItem&) const = default;
};

/// What the result card shows.
struct SearchResult {
  std::string title;
  std::vector<ResultItem> items;
  std::optional<std::string> note;
  bool operator==(const SearchResult&) const = default;
};

/// The last message whose content is not empty, searching from the end.
const ChatMessage* lastMessageWithContent(const std::vector<ChatMessage>& history);

}  // namespace pemma
