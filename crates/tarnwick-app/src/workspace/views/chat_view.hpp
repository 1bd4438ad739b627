#pragma once
// The chat of a guided session: its conversation as speech turns, the
// agent's pending permission as a card (Allow / Don't allow, or Cancel for an
// interrupted one) and a box to write to the agent. Keeps each session's
// draft and jobs between frames and starts the jobs of chat_send.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include <tarnwick_app/workspace/views/chat_reads.hpp>
#include <tarnwick_app/workspace/views/chat_send.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::chat_view {

/// Progress of the last message.
struct SendState {
  enum class Kind : std::uint8_t { Idle, Sending, Sent };
  Kind kind = Kind::Idle;
  std::size_t user_turns = 0;  ///< Sent: user turns when Send was pressed
  bool operator==(const SendState&) const = default;
};

/// What closes the text box this frame.
enum class BlockReason : std::uint8_t { None, Request, Hidden, Interrupted };

/// A press in a card.
struct Click {
  enum class Kind : std::uint8_t { Answer, Cancel };
  Kind kind = Kind::Cancel;
  std::string request_id;  ///< Answer
  tarnwick_core::permission::PermissionAnswer answer = tarnwick_core::permission::PermissionAnswer::Allow;
  bool operator==(const Click&) const = default;
};

/// Where the last frame drew the parts a user presses, in screen points
/// (zero-sized when not drawn).
struct Drawn {
  ImVec2 input_min{}, input_max{};
  ImVec2 allow_min{}, allow_max{};
  ImVec2 deny_min{}, deny_max{};
  ImVec2 cancel_min{}, cancel_max{};
};

/// One session's chat state, kept for the life of the Workspace.
struct Draft {
  SendState send_state;
  std::string text;
  std::optional<std::string> error;         ///< why the last message was not sent
  std::optional<Job> send, answer, cancel;  ///< running jobs
  std::optional<std::string> answered;      ///< id of the request answered last
  std::optional<std::string> answer_error;
  std::optional<std::string> cancel_error;
  std::size_t user_turns = 0;  ///< user turns when Send was last pressed
  Drawn drawn;
  float panel_height = 0;  ///< points the bottom panel's content took in the last frame
};

/// The block reason of a pending read (none while no read finished).
BlockReason block_reason(const std::optional<chat_loader::PendingRead>& pending);
/// The text box's hint for a block reason, in the interface language.
std::string_view hint(BlockReason reason);
/// The user turns of a conversation read (0 for none or a failure).
std::size_t user_turns_of(const std::optional<chat_loader::ConversationRead>& conversation);
/// Why a message may not be sent to this session at all (a shell, a pane
/// that is not ours, a leading "/" or "!"); nothing when it may.
std::optional<std::string> refuse_send(const tarnwick_core::model::Session& session, std::string_view trimmed);

/// Takes the finished jobs of the draft (send, answer, cancel); true when a
/// send job ended with success.
bool take_finished(Draft& draft);
/// Starts the answer or cancel job of a click.
void handle_click(Draft& draft, const Click& click, const tarnwick_core::model::Session& session,
                  const std::filesystem::path& hook_dir);
/// A press of Send that the frame accepted: the refusals, else the send job.
void handle_send(Draft& draft, const tarnwick_core::model::Session& session,
                 const std::optional<chat_loader::ConversationRead>& conversation,
                 const std::filesystem::path& hook_dir);

/// The chat of every guided session.
struct ChatView {
  std::map<std::string, Draft> drafts;

  /// Draws the chat of `session` into the rest of the current window and
  /// acts on what the user did. True exactly in the frame in which this
  /// session's send job is found finished with success.
  bool show(const tarnwick_core::model::Session& session,
            const std::optional<chat_loader::ConversationRead>& conversation, bool idea_stage,
            const std::optional<chat_loader::PendingRead>& pending, const std::filesystem::path& hook_dir);
  /// The same over the reads as the chat loader keeps them (null: none yet).
  bool show(const tarnwick_core::model::Session& session, const chat_loader::ConversationRead* conversation,
            bool idea_stage, const chat_loader::PendingRead* pending, const std::filesystem::path& hook_dir);
};

}  // namespace tarnwick::chat_view
