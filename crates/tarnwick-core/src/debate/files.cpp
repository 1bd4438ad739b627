/*
 * Builds the file names and the texts of a debate: relative paths, the four briefs, and the
 * one-line prompts that point a participant to a brief. `brief_text` picks one builder, which
 * collects lines in the interface language and stops at the first error, and the lines then become
 * one text. The builders read the `Debate` record and change nothing; paths are only composed and
 * compared as text, without touching the disk. The record must be far enough along for its brief:
 * the reply brief lists filed round-one reports, and the round-two brief also needs the author's
 * answers. File names, field names, labels and section headings stay the same in both languages,
 * while the sentences around them are translated.
 */
#include <tarnwick_core/debate/files.hpp>

#include <fmt/format.h>

#include <filesystem>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::debate {
namespace {

using platform::lang::tr;

// Passed as a format argument, not translated, so both languages show the same names. Keep the
// names and their order equal to the lines of `example_finding`.
constexpr std::string_view FIELDS = "Plan, Evidencia, Problema, Corrección propuesta";

std::string tick(std::string_view text) { return fmt::format("`{}`", text); }

// `fmt::runtime` is needed because the format string is chosen while running, so the compiler
// can't check it. Both texts must take the same arguments in the same order; a placeholder without
// an argument throws `fmt::format_error`.
std::string say(std::string_view en, std::string_view es, auto&&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
}

// Takes `more` by value so that its strings can be moved out one by one; the order is kept.
void append(std::vector<std::string>& out, std::vector<std::string> more) {
  for (std::string& line : more) out.push_back(std::move(line));
}

// Two paths with the same components: "." inside a path and repeated or
// trailing separators do not count.
bool same_path(std::string_view a, std::string_view b) {
  // Splits a path into the components that count. "a/./b/" gives "a", "b" and so equals "a/b", but
  // "./a" keeps its leading "." and differs from "a". ".." is compared as plain text, not
  // resolved.
  auto parts = [](std::string_view text) {
    std::vector<std::string> out;
    bool first = true;
    for (const auto& part : std::filesystem::path(text)) {
      const std::string s = part.string();
      // A trailing separator shows up as an empty last component, which is dropped here together
      // with every "." after the first component.
      if (s.empty() || (s == "." && !first)) continue;
      out.push_back(s);
      first = false;
    }
    return out;
  };
  return parts(a) == parts(b);
}

// Every line gets a newline, the last one too, and an empty string in the list becomes a blank
// line.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

bool any_model(const Debate& d) {
  for (const ReviewerSpec& r : d.reviewers) {
    if (r.model) return true;
  }
  return false;
}

// These three return the path already in backticks, so the sentences that use them must not add
// their own.
std::string plan_ref(const Debate& d) { return tick(slashed(d.plan)); }
std::string reply_ref(const Debate& d) { return tick(slashed(reply_file(d.folder))); }
std::string resolution_ref(const Debate& d) { return tick(slashed(resolution_file(d.folder))); }

using Lines = std::expected<std::vector<std::string>, DebateError>;

// All reviewers read this same brief, so it gives the file name as a pattern and then lists the
// exact file of each one. A reviewer without a slug makes the whole brief fail.
Lines round_one_brief(const Debate& d) {
  std::vector<std::string> out;
  // Gives for example `docs/plans/debate-ab12cd34/r1-<agent>.md`; the placeholder follows the
  // interface language.
  const std::string file = tick(join(d.folder, fmt::format("r1-{}.md", agent_placeholder())));
  out.push_back(std::string(tr("# Review brief, round 1", "# Encargo de revisión, ronda 1")));
  out.push_back(say("Review the plan {} against the code of this repository.",
                     "Revisa el plan {} contra el código de este repositorio.", plan_ref(d)));
  out.push_back(std::string(tr("Look for errors, omissions and risks. Check each fact of the plan in the code.",
                               "Busca errores, omisiones y riesgos. Comprueba cada dato del plan en el código.")));
  out.push_back("");
  out.push_back(std::string(tr("## Your file", "## Tu archivo")));
  out.push_back(say("Write your report to {}. `{}` is the name of your CLI. The file of each reviewer:",
                     "Escribe tu informe en {}. `{}` es el nombre de tu CLI. El archivo de cada revisor:", file,
                     agent_placeholder()));
  // The pattern above isn't enough for a reviewer with a model, whose slug also carries the model:
  // agent "codex" with model "X.1" writes "r1-codex-x-1.md".
  for (const ReviewerSpec& r : d.reviewers) {
    auto report = report_file(d.folder, 0, r);
    if (!report) return std::unexpected(report.error());
    out.push_back(fmt::format("- {}: {}", r.label(), tick(*report)));
  }
  // `participant_line` names the file only for reviewers with a model, so this sentence is left
  // out when there are none.
  if (any_model(d)) {
    out.push_back(std::string(tr("If your first message names your file, write to that file.",
                                 "Si tu primer mensaje nombra tu archivo, escribe en ese archivo.")));
  }
  append(out, report_format(tr("Number them H1, H2, H3.", "Numera H1, H2, H3.")));
  append(out, rules(tr("your file", "tu archivo")));
  return out;
}

// One brief for all of round two, with one line per reviewer that `round_two` returns. That line
// names the findings to answer, so reviewers without a rejected Important finding don't appear.
Lines round_two_brief(const Debate& d) {
  std::vector<std::string> out;
  out.push_back(std::string(tr("# Review brief, round 2", "# Encargo de revisión, ronda 2")));
  out.push_back(say("The plan is {}. The author answered round 1 in {}.", "El plan es {}. El autor respondió a la ronda 1 en {}.",
                     plan_ref(d), reply_ref(d)));
  out.push_back(std::string(tr("Scope: only your Important findings that the author rejected. Do not add new findings.",
                               "Alcance: solo tus hallazgos Important que el autor rechazó. No añadas hallazgos nuevos.")));
  out.push_back(std::string(tr("Read the reason of the author and check it in the code.",
                               "Lee el motivo del autor y compruébalo en el código.")));
  out.push_back(std::string(tr("If you keep a finding, write it again with its number. If you withdraw it, leave it out.",
                               "Si mantienes un hallazgo, escríbelo otra vez con su número. Si lo retiras, no lo escribas.")));
  out.push_back("");
  out.push_back(std::string(tr("## Your file", "## Tu archivo")));
  for (const ReviewerSpec& r : d.round_two()) {
    auto line = round_two_line(d, r);
    if (!line) return std::unexpected(line.error());
    out.push_back(std::move(*line));
  }
  append(out, report_format(tr("Keep the number of round 1.", "Conserva el número de la ronda 1.")));
  append(out, rules(tr("your file", "tu archivo")));
  return out;
}

Lines reply_brief(const Debate& d) {
  std::vector<std::string> out;
  out.push_back(std::string(tr("# Reply brief", "# Encargo de respuesta")));
  out.push_back(say("You wrote the plan {}. The reviewers wrote these reports:",
                     "Escribiste el plan {}. Los revisores escribieron estos informes:", plan_ref(d)));
  // Round 0 only: the author replies to the first reports, the same ones `expected` takes its
  // findings from.
  auto files = filed_files(d, 0);
  if (!files) return std::unexpected(files.error());
  append(out, std::move(*files));
  out.push_back(std::string(tr("Check each finding against the code: read the file and the line that it cites.",
                               "Verifica cada hallazgo contra el código: lee el archivo y la línea que cita.")));
  out.push_back(say("Write your reply to {}.", "Escribe tu respuesta en {}.", reply_ref(d)));
  out.push_back(std::string(tr("Write one verdict for each finding of this list, and no other:",
                               "Escribe un veredicto por cada hallazgo de esta lista, y ninguno más:")));
  // The ids come from `expected`, so the list the author sees is the list the reply has to answer.
  // They are also kept in `ids` for the example below.
  const std::vector<FindingId> expected = d.expected();
  std::vector<std::string> ids;
  for (const FindingId& id : expected) {
    auto shown = slug_id(id);
    if (!shown) return std::unexpected(shown.error());
    ids.push_back(std::move(*shown));
    out.push_back(fmt::format("- `### {}`", ids.back()));
  }
  // With no findings the reply still has to exist: a file with just the end marker counts as
  // finished, with no answers.
  if (expected.empty()) {
    out.push_back(std::string(tr("- (none: write only the last line)", "- (ninguno: escribe solo la última línea)")));
  }
  out.push_back(std::string(tr("Do not change the plan yet. The user decides after the resolution.",
                               "No cambies el plan todavía. El usuario decide después de la resolución.")));
  out.push_back("");
  out.push_back(std::string(tr("## Format", "## Formato")));
  // The field names go in as an argument so that they stay in Spanish in the English text too.
  out.push_back(say("- One heading `### <agent> H<n>` per finding, as in the list. Under it, one line each: {}.",
                     "- Una cabecera `### <agente> H<n>` por hallazgo, como en la lista. Debajo, uno por línea: {}.",
                     "Veredicto, Evidencia, Motivo"));
  out.push_back(say("- `{}` is one of these words: aceptado, rechazado, parcial.",
                     "- `{}` es una de estas palabras: aceptado, rechazado, parcial.", "Veredicto"));
  out.push_back(std::string(tr("- Copy the field names and words exactly. Do not translate them. Do not use bold.",
                               "- Copia los nombres de campo y las palabras tal cual. No los traduzcas. No uses negrita.")));
  // The example uses the first real id, which shows the exact heading form. The check is required,
  // since `front()` on an empty vector is undefined.
  if (!ids.empty()) {
    out.push_back(std::string(tr("Example:", "Ejemplo:")));
    append(out, fenced({fmt::format("### {}", ids.front()), "- Veredicto: aceptado",
                        std::string(tr("- Evidencia: <file:line>", "- Evidencia: <archivo:línea>")),
                        std::string(tr("- Motivo: <text in one line>", "- Motivo: <texto en una línea>"))}));
  }
  // The author is the sole reader of this brief, so the rule names the real path; the review
  // briefs say "your file" because several reviewers share them.
  append(out, rules(reply_ref(d)));
  return out;
}

Lines resolution_brief(const Debate& d) {
  std::vector<std::string> out;
  out.push_back(std::string(tr("# Resolution brief", "# Encargo de resolución")));
  out.push_back(say("Read the plan {}, your reply {} and these reports:", "Lee el plan {}, tu respuesta {} y estos informes:",
                     plan_ref(d), reply_ref(d)));
  // 2 is not a round here: it asks `filed_files` for the reports of both rounds.
  auto files = filed_files(d, 2);
  if (!files) return std::unexpected(files.error());
  append(out, std::move(*files));
  out.push_back(say("Write the resolution to {}, with these four sections:",
                     "Escribe la resolución en {}, con estas cuatro secciones:", resolution_ref(d)));
  // The headings are arguments, so they are equal in both languages. `Resolution` has a count for
  // the first three sections; the proposed changes have none.
  out.push_back(say("- {}: the findings that you accept.", "- {}: los hallazgos que aceptas.", "`## Aceptados`"));
  out.push_back(say("- {}: the findings that you reject.", "- {}: los hallazgos que rechazas.", "`## Rechazados`"));
  out.push_back(say("- {}: the findings that you and the reviewer still disagree on.",
                     "- {}: los hallazgos en los que tú y el revisor siguen en desacuerdo.", "`## En disputa`"));
  out.push_back(say("- {}: each change, with the section or task of the plan.",
                     "- {}: cada cambio, con la sección o tarea del plan.", "`## Cambios propuestos al plan`"));
  out.push_back(std::string(tr("- Copy the headings exactly. Do not translate them. Leave a section empty if it has no finding.",
                               "- Copia las cabeceras tal cual. No las traduzcas. Deja vacía una sección sin hallazgos.")));
  out.push_back(std::string(tr("Name each finding as `<agent> H<n>`.", "Nombra cada hallazgo como `<agente> H<n>`.")));
  out.push_back(std::string(tr("Do not apply the changes to the plan. The user reads the resolution and decides.",
                               "No apliques los cambios al plan. El usuario lee la resolución y decide.")));
  append(out, rules(resolution_ref(d)));
  return out;
}

}  // namespace

// Used both in the file pattern and in the sentence that explains it, so the two show the same
// word.
std::string_view agent_placeholder() { return tr("<agent>", "<agente>"); }

// These names don't depend on the language. `participant_line` compares paths with the round-two
// name to tell the rounds apart.
std::string_view brief_file(Brief brief) {
  switch (brief) {
    case Brief::RoundOne: return "encargo-r1.md";
    case Brief::RoundTwo: return "encargo-r2.md";
    case Brief::Reply: return "encargo-respuesta.md";
    case Brief::Resolution: return "encargo-resolucion.md";
  }
  // Reached only with a value outside the enum, since the switch covers all four briefs.
  return "encargo-r1.md";
}

// Follows the rules of `std::filesystem::path`: an absolute `name` replaces `folder`, and an empty
// `folder` gives `name` alone. The result uses forward slashes on every platform.
std::string join(std::string_view folder, std::string_view name) {
  return (std::filesystem::path(folder) / std::filesystem::path(name)).generic_string();
}

// Session "ab12cd34-77" gives "docs/plans/debate-ab12cd34". The error of `short_id` is passed on
// when the id doesn't start with 8 ASCII letters or digits.
std::expected<std::string, DebateError> debate_dir(std::string_view session_id) {
  auto id = short_id(session_id);
  if (!id) return std::unexpected(id.error());
  return join("docs/plans", "debate-" + *id);
}

// `Round` counts from 0 and file names from 1, so round 0 of "codex" gives "r1-codex.md". It fails
// only when the reviewer has no slug.
std::expected<std::string, DebateError> report_file(std::string_view folder, Round round, const ReviewerSpec& reviewer) {
  auto slug = reviewer.slug();
  if (!slug) return std::unexpected(slug.error());
  return join(folder, fmt::format("r{}-{}.md", round + 1, *slug));
}

std::string resolution_file(std::string_view folder) { return join(folder, RESOLUTION_FILE); }
std::string reply_file(std::string_view folder) { return join(folder, REPLY_FILE); }
std::string topic_file(std::string_view folder) { return join(folder, TOPIC_FILE); }

// The chosen reviewers come first, so a slug with a model finds its full spec; those without a
// slug are skipped. A bare agent slug that matches none of them still gives a spec without a
// model, so the result may be someone who isn't in `reviewers`. With only "codex-x-1" chosen,
// "codex" returns such a spec.
std::optional<ReviewerSpec> reviewer_of(std::string_view text, std::span<const ReviewerSpec> reviewers) {
  for (const ReviewerSpec& r : reviewers) {
    auto slug = r.slug();
    if (slug && *slug == text) return r;
  }
  if (auto agent = agent_from_slug(text)) return ReviewerSpec{*agent, std::nullopt};
  return std::nullopt;
}

std::expected<std::string, DebateError> brief_text(const Debate& debate, Brief brief) {
  // Starts as a value with no lines, so a `brief` outside the enum would give an empty text, not
  // an error.
  Lines lines;
  switch (brief) {
    case Brief::RoundOne: lines = round_one_brief(debate); break;
    case Brief::RoundTwo: lines = round_two_brief(debate); break;
    case Brief::Reply: lines = reply_brief(debate); break;
    case Brief::Resolution: lines = resolution_brief(debate); break;
  }
  // An error drops the lines gathered so far; a half-built brief is not returned.
  if (!lines) return std::unexpected(lines.error());
  return joined(*lines);
}

std::string brief_line(std::string_view path) {
  return say("Read {} and follow its instructions.", "Lee {} y sigue sus instrucciones.", slashed(path));
}

// The topic file is the one path the participant has to write instead of read, so it gets its own
// sentence. `same_path` lets a differently spelled path, such as one with a doubled separator,
// still match.
std::string line_text(const Debate& debate, std::string_view path) {
  if (same_path(path, topic_file(debate.folder))) {
    return say("Write in {} the decision you want to debate: the context, the options and your position. Do not change "
                "other files.",
                "Escribe en {} la decisión que quieres debatir: el contexto, las opciones y tu postura. No cambies otros "
                "archivos.",
                slashed(path));
  }
  return brief_line(path);
}

std::expected<std::string, DebateError> participant_line(const Debate& debate, const std::optional<ReviewerSpec>& reviewer,
                                                         std::string_view path) {
  std::string line = line_text(debate, path);
  // The author and reviewers on the default model get the plain line; for the latter, the name of
  // their CLI is enough to find the file in the brief.
  if (!reviewer || !reviewer->model) return line;
  // Only the round-two brief selects round index 1; any other path makes the line name the "r1-"
  // file.
  const bool second = same_path(path, join(debate.folder, brief_file(Brief::RoundTwo)));
  auto report = report_file(debate.folder, second ? 1 : 0, *reviewer);
  if (!report) return std::unexpected(report.error());
  return line + " " + say("Your file is {}.", "Tu archivo es {}.", tick(*report));
}

// `target` is inserted as it comes, either words such as "your file" or a path already in
// backticks. The empty first line separates the heading from the text before it. The rule about
// the last line matters because a file without the end marker at its end is taken as unfinished.
std::vector<std::string> rules(std::string_view target) {
  return {
      "",
      std::string(tr("## Rules", "## Reglas")),
      say("- Write only to {}. Do not create or modify any other file: not the plan, not another plan, not the code.",
           "- Escribe solo en {}. No crees ni modifiques ningún otro archivo: ni el plan, ni otro plan, ni el código.", target),
      std::string(tr("- Do not run commands that change the repository.", "- No ejecutes comandos que cambien el repositorio.")),
      say("- Write `{}` as the last line, only when the file is complete. The app reads the file only after that line.",
           "- Escribe `{}` como última línea, solo cuando el archivo esté completo. La app lee el archivo solo después de esa "
           "línea.",
           END_MARKER),
  };
}

// The end marker goes inside the fence, so each example shows a complete file down to its last
// line.
std::vector<std::string> fenced(const std::vector<std::string>& lines) {
  std::vector<std::string> out{"```"};
  out.insert(out.end(), lines.begin(), lines.end());
  out.push_back(std::string(END_MARKER));
  out.push_back("```");
  return out;
}

// Only the placeholders in angle brackets are translated. The heading form, labels and field names
// are fixed words that the agent is told to copy exactly.
std::vector<std::string> example_finding(std::uint32_t number, Label label) {
  return {
      fmt::format("### H{} [{}] {}", number, label == Label::Important ? "Important" : "Nit", tr("<title>", "<título>")),
      fmt::format("- Plan: {}", tr("<section or task of the plan>", "<sección o tarea del plan>")),
      fmt::format("- Evidencia: {}", tr("<file:line>", "<archivo:línea>")),
      fmt::format("- Problema: {}", tr("<text in one line>", "<texto en una línea>")),
      fmt::format("- Corrección propuesta: {}", tr("<text in one line>", "<texto en una línea>")),
  };
}

// `note` is the numbering rule, the one part that differs between rounds: round one numbers from
// H1, round two keeps the old numbers. Both rounds share everything else.
std::vector<std::string> report_format(std::string_view note) {
  std::vector<std::string> out{
      "",
      std::string(tr("## Format", "## Formato")),
      say("- One heading `### H<n> [Important|Nit] <title>` per finding. {}",
           "- Una cabecera `### H<n> [Important|Nit] <título>` por hallazgo. {}", note),
      std::string(tr("- `Important`: a serious failure or a loss of data. `Nit`: any other issue.",
                     "- `Important`: un fallo serio o una pérdida de datos. `Nit`: cualquier otro problema.")),
      say("- Under each heading, these fields, one line each, in this order: {}.",
           "- Debajo de cada cabecera, estos campos, uno por línea, en este orden: {}.", FIELDS),
      std::string(tr("- Copy the field names and labels exactly. Do not translate them. Do not use bold.",
                     "- Copia los nombres de campo y las etiquetas tal cual. No los traduzcas. No uses negrita.")),
      std::string(tr("- Each `Evidencia` cites a file and a line.", "- Cada `Evidencia` cita un archivo y una línea.")),
      std::string(tr("Example:", "Ejemplo:")),
  };
  // One finding of each label, with a blank line between them, goes into a single fence, so the
  // end marker appears once, after the last finding.
  std::vector<std::string> example = example_finding(1, Label::Important);
  example.push_back("");
  append(example, example_finding(2, Label::Nit));
  append(out, fenced(example));
  out.push_back(std::string(tr("If you have no findings, write only these two lines:",
                               "Si no tienes hallazgos, escribe solo estas dos líneas:")));
  // The fence adds the end marker, which makes the two lines that the sentence above announces.
  append(out, fenced({std::string(NO_FINDINGS)}));
  return out;
}

// `round` 0 or 1 keeps the reports of that round, and 2 keeps all. Lines follow the filing order,
// and the list is empty when nothing matches.
std::expected<std::vector<std::string>, DebateError> filed_files(const Debate& debate, int round) {
  std::vector<std::string> out;
  for (const Filed& f : debate.filed) {
    if (round != 2 && f.round != round) continue;
    auto report = report_file(debate.folder, f.round, f.reviewer);
    if (!report) return std::unexpected(report.error());
    out.push_back(fmt::format("- {}", tick(*report)));
  }
  return out;
}

// Needs the author's answers: without them the line is still built, but its list of findings is
// empty.
std::expected<std::string, DebateError> round_two_line(const Debate& debate, const ReviewerSpec& reviewer) {
  auto first = report_file(debate.folder, 0, reviewer);
  if (!first) return std::unexpected(first.error());
  auto second = report_file(debate.folder, 1, reviewer);
  if (!second) return std::unexpected(second.error());
  std::string ids;
  if (debate.answers) {
    for (const Answer& a : *debate.answers) {
      // `label_of` looks in the round-one report and may give none, which doesn't equal Important,
      // so an unknown finding is skipped. If H1 is Important and rejected, H2 a rejected Nit and
      // H3 Important but partial, only H1 is listed.
      if (a.id.reviewer != reviewer || a.verdict != Verdict::Rejected || debate.label_of(a.id) != Label::Important) continue;
      auto shown = slug_id(a.id);
      if (!shown) return std::unexpected(shown.error());
      // The comma goes before every id but the first, giving "`codex H1`, `codex H3`" in the order
      // of the answers.
      if (!ids.empty()) ids += ", ";
      ids += tick(*shown);
    }
  }
  return say("- {}: your report was {}. Answer {}. Write to {}.", "- {}: tu informe fue {}. Responde a {}. Escribe en {}.",
              reviewer.label(), tick(*first), ids, tick(*second));
}

// Applied where the plan, reply, resolution or brief path is put into a text. Comparisons in
// `same_path` use the path as given, and report paths go into the briefs without this step.
std::string slashed(std::string_view path) { return platform::utf8::lossy(path); }

}  // namespace tarnwick_core::debate
