/*
 * Decides whether a scheduled task may be saved and words the reason when it may not. check_task
 * returns at its first failing test, so a task with several problems reports one of them at a
 * time. problem_text turns that result into English or Spanish through a table indexed by the enum
 * value.
 */
#include <tarnwick_core/schedule/scheduled.hpp>

#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::scheduled {

namespace {

struct ProblemText {
  std::string_view en, es;
};

// Rows follow the order of TaskProblem, whose value is the index; a new problem needs its row at
// the same position.
constexpr std::array<ProblemText, 7> TEXTS = {{
    {"The task needs a name.", "La tarea necesita un nombre."},
    {"The task needs a prompt.", "La tarea necesita un prompt."},
    {"This agent cannot receive the prompt of a scheduled task.",
     "Este agente no puede recibir el prompt de una tarea programada."},
    {"The schedule has no run in the future.", "La programación no tiene ninguna ejecución futura."},
    {"This agent cannot use auto mode in a scheduled task.",
     "Este agente no puede usar auto mode en una tarea programada."},
    {"The time limit is mandatory.", "El tiempo máximo es obligatorio."},
    {"The time limit must be between 1 and 1440 minutes.", "El tiempo máximo debe estar entre 1 y 1440 minutos."},
}};

// Decodes one UTF-8 code point at `i` (invalid bytes count as themselves).
char32_t decode(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + std::size_t(len) > s.size()) len = 1;
  // The mask drops the length bits of the lead byte: C2 A0 has length 2, so C2 & 1F = 2, then 2 <<
  // 6 | 20 gives A0, the no-break space.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
  i += std::size_t(len);
  return cp;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty once Unicode white space is trimmed from both ends.
bool blank(std::string_view s) {
  // No step in the loop header, because decode moves i past the bytes it used.
  for (std::size_t i = 0; i < s.size();)
    if (!is_space(decode(s, i))) return false;
  return true;
}

}  // namespace

auto check_task(const model::ScheduledTask& task, model::Instant now) -> std::optional<TaskProblem> {
  using model::Agent;
  if (blank(task.name)) return TaskProblem::NoName;
  if (blank(task.prompt)) return TaskProblem::NoPrompt;
  if (task.agent == Agent::Shell || task.agent == Agent::Custom) return TaskProblem::AgentCannotTakePrompt;
  if (!schedule::next_run(task.rule, now)) return TaskProblem::NoFutureRun;
  if (task.auto_mode && task.agent != Agent::ClaudeCode && task.agent != Agent::Codex)
    return TaskProblem::AgentCannotUseAutoMode;
  // Must come before the range test, which dereferences the limit; a limit of 0 counts as present
  // but out of range.
  if (!task.max_minutes) return TaskProblem::NoTimeLimit;
  if (*task.max_minutes == 0 || *task.max_minutes > MAX_MINUTES) return TaskProblem::TimeLimitOutOfRange;
  return std::nullopt;
}

auto problem_text(TaskProblem p) -> std::string {
  const auto& t = TEXTS[std::size_t(p)];
  return std::string(platform::lang::tr(t.en, t.es));
}

}  // namespace tarnwick_core::scheduled
