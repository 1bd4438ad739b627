#pragma once
// Feedback to the maker, free of any window: the rules a draft meets before
// it may be sent, the payload and its exact JSON bytes, and the cut of the
// application log that may travel with it (home folder shown as "~").

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::feedback {

/// The kind of feedback; its wire value is the lower-case name.
enum class Category : std::uint8_t { Bug = 0, Idea = 1, Other = 2 };
std::string_view wire_name(Category c);

/// The form as the user edits it.
struct FeedbackDraft {
  std::string message;
  std::string email;  ///< empty: no reply address
  bool include_log = false;
  Category category = Category::Bug;
  bool operator==(const FeedbackDraft&) const = default;
};

/// The facts that go along.
struct SystemInfo {
  std::string app_version;
  std::string os_version;
  std::string arch;
  bool operator==(const SystemInfo&) const = default;
};

/// Why a draft cannot be sent.
enum class FeedbackError { EmptyMessage, MessageTooLong, InvalidEmail };
/// "Write a message." and the like, in the interface language.
std::string text(FeedbackError e);

/// The most characters a message may have (after trimming).
inline constexpr std::size_t MAX_MESSAGE_CHARS = 4000;
/// The most characters a reply address may have (after trimming).
inline constexpr std::size_t MAX_EMAIL_CHARS = 254;
/// The budget of the log excerpt, in bytes.
inline constexpr std::size_t LOG_BUDGET = 65536;

/// One feedback message, in the order of its JSON keys.
struct Payload {
  std::uint8_t v = 1;
  Category category = Category::Bug;
  std::string message;
  std::optional<std::string> email;
  std::string app_version;
  std::string os_version;
  std::string arch;
  std::optional<std::string> log;
  bool operator==(const Payload&) const = default;
  /// The compact JSON object; absent e-mail and log are left out.
  std::string to_json() const;
};

/// Message first (empty, then too long), then the address.
std::expected<void, FeedbackError> validate(const FeedbackDraft& draft);

/// Validates, then builds the payload (the log kept only with include_log).
std::expected<Payload, FeedbackError> payload(const FeedbackDraft& draft, SystemInfo info,
                                              std::optional<std::string> log);

/// The home folder replaced by "~", then at most the last `max_bytes`
/// bytes, starting at a line start when the window holds one, else at the
/// first whole character.
std::string log_excerpt(std::string_view text, std::optional<std::string_view> home, std::size_t max_bytes);

/// The system's version from the text of os-release: the first two numbers
/// of VERSION_ID ("12", "24.04"); "unknown" without one.
std::string os_version_from(std::string_view os_release);
/// `os_version_from` of /etc/os-release (else /usr/lib/os-release).
std::string os_version();
/// The processor architecture of this build.
inline constexpr const char* ARCH = "x86_64";

}  // namespace tarnwick_core::feedback
