#pragma once
// A mail plan made ready to run: the messages its numbers stood for, the
// mails it will send with their files on disk, and the remarks left for
// the card; where its run stands; and the English texts the plan card and
// its preparation show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MailMessage.hpp"
#include "MailTriage.hpp"

namespace pemma {

struct PreparedMail {
  std::string id;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body;
  std::vector<std::string> attachments;  ///< paths of the files sent along
  std::optional<std::string> problem;    ///< why it is neither sent nor counted
  bool operator==(const PreparedMail&) const = default;
};

struct MailPlanPhase {
  enum class Kind { countdown, running, done, preparing, ready, cancelled };
  Kind kind = Kind::preparing;
  /// countdown: seconds left; running: done, total; done: ok, failed.
  std::int64_t first = 0, second = 0;

  static MailPlanPhase countdown(std::int64_t n) { return {Kind::countdown, n, 0}; }
  static MailPlanPhase running(std::int64_t done, std::int64_t total) { return {Kind::running, done, total}; }
  static MailPlanPhase done(std::int64_t ok, std::int64_t failed) { return {Kind::done, ok, failed}; }
  static MailPlanPhase of(Kind k) { return {k, 0, 0}; }
  bool operator==(const MailPlanPhase&) const = default;
};

struct MailPlanRun {
  struct Sort {
    MailRuleAction action;
    std::vector<MailMessage> messages;
  };
  struct Reply {
    MailMessage message;
    std::string body;
  };
  struct Save {
    MailMessage message;
    std::string folder;  ///< as the plan wrote it ("~" unexpanded)
  };

  MailPlanPhase phase;
  std::vector<Sort> sorts;
  std::vector<Reply> replies;
  std::vector<PreparedMail> mails;
  std::vector<Save> saves;
  std::vector<std::string> notes;
  std::optional<std::string> testSentTo;

  /// Sorted messages, replies, mails without a problem and saves.
  std::int64_t stepCount() const;
  /// Phases, mails, notes and the test address equal; the other lists of
  /// equal length.
  bool operator==(const MailPlanRun& other) const;
};

namespace MailPlanText {

/// The English text of a plan key ("mail.plan.run %lld" …), the key itself
/// for one it does not know.
std::string_view text(std::string_view key);
/// The key's text with "%lld" and "%@" filled in order.
std::string format(std::string_view key, const std::vector<std::string>& values);
std::string format(std::string_view key, std::int64_t n);
std::string format(std::string_view key, std::int64_t a, std::int64_t b);
std::string format(std::string_view key, const std::string& value);

}  // namespace MailPlanText

}  // namespace pemma
