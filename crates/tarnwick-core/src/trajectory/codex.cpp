/*
 * Turns the text of a Codex rollout into steps in one pass over its lines. A call record appends a
 * step with its full text and, when it has an id that outputs can refer to, notes the step's
 * position under that id. A later output record looks the id up and sets the step's status and
 * duration in place, so an output counts only after its call and one with an unknown id is
 * dropped. The helpers before that pass pick readable text out of a call's arguments and look for
 * signs of failure in an output.
 */
#include <tarnwick_core/trajectory/codex.hpp>

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <unordered_map>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::trajectory::codex {
namespace {

using nlohmann::json;

// Parses one line; a discarded value when it is not JSON (or nests too deep
// to be read safely).
json parse_line(std::string_view line) {
  if (tarnwick_core::json::too_deep(line)) return json(json::value_t::discarded);
  // With the last argument false the parser does not throw on bad text. The discarded value it
  // gives is no object, so a caller's is_object test turns it away too.
  return json::parse(line, nullptr, false);
}

// The pointer leads into the object itself and is good only while that object lives. Null stands
// for a missing key and for a value of another type alike.
const std::string* string_at(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A word list that hands a script to a shell ("bash", "-lc", script): the
// script is the command. Read as the words joined, every command Codex runs
// through its shell tool would read as a shell start to the danger check.
const std::string* shell_script(const json& words) {
  // The type tests must come first, because get_ref throws on a value that is not a string. A list
  // of any other length is left to be joined as plain words.
  if (words.size() != 3 || !words[0].is_string() || !words[1].is_string() || !words[2].is_string()) return nullptr;
  const std::string& flag = words[1].get_ref<const std::string&>();
  if (flag != "-c" && flag != "-lc") return nullptr;
  std::string_view shell = words[0].get_ref<const std::string&>();
  // Only the last part of a path is compared, so "/usr/bin/bash" counts as "bash".
  if (const std::size_t slash = shell.rfind('/'); slash != std::string_view::npos) shell.remove_prefix(slash + 1);
  for (std::string_view known : {"bash", "sh", "zsh", "dash"})
    if (shell == known) return words[2].get_ptr<const std::string*>();
  return nullptr;
}

// The text a value gives: a non-blank string itself, a shell's script, or
// an array's strings joined by one space (when it holds one at least).
std::optional<std::string> gives_text(const json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // A blank string counts as no text, which lets arguments_text go on to the next key.
    if (blank(s)) return std::nullopt;
    return s;
  }
  if (!value.is_array()) return std::nullopt;
  if (const std::string* script = shell_script(value)) return *script;
  std::string joined;
  // A flag rather than a test for empty text, so that an empty first word still gets its
  // separator: ["", "a"] gives " a".
  bool any = false;
  for (const json& element : value) {
    // Other kinds of element are passed over: ["head", 5, "a"] gives "head a".
    if (!element.is_string()) continue;
    if (any) joined += ' ';
    joined += element.get_ref<const std::string&>();
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

// The signed 64-bit number of a whole text: an optional sign, then digits only.
std::optional<std::int64_t> whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  // from_chars takes a minus sign but no plus, so a plus is stepped over here. "+-5" never gets
  // this far, since the digit loop refuses the second sign.
  const char* begin = text.front() == '+' ? text.data() + 1 : text.data();
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
  // A number too large for 64 bits ends here as none, not as a clamped value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The exit code a line carries.
std::optional<std::int64_t> exit_code(std::string_view line) {
  for (std::string_view prefix : {"Exit code: ", "Exit code ", "Process exited with code "}) {
    // The first prefix that fits decides, and the rest of the line must be a number and nothing
    // else: "Exit code 1 (killed)" gives none.
    if (line.starts_with(prefix)) return whole_number(platform::text::trim(line.substr(prefix.size())));
  }
  return std::nullopt;
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string unreadable_text() {
  return std::string(platform::lang::tr("this rollout line could not be read", "no se pudo leer esta línea del rollout"));
}

}  // namespace

std::string arguments_text(std::string_view arguments) {
  // The arguments are JSON held inside a string, so they need a parse of their own; text that is
  // not an object comes back as it is.
  const json value = parse_line(arguments);
  if (!value.is_object()) return std::string(arguments);
  for (const char* key : {"cmd", "command", "file_path", "path", "pattern", "query", "url", "prompt", "description", "code"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    // A preferred key without usable text does not end the search: {"cmd": " ", "path": "a"} gives
    // "a".
    if (auto text = gives_text(*it)) return *text;
  }
  // This JSON type keeps its keys sorted, so the first value means first by key name: {"y": "1",
  // "x": "2"} gives "2".
  for (const auto& [key, v] : value.items()) {
    if (auto text = gives_text(v)) return *text;
  }
  return std::string(arguments);
}

std::string input_summary(std::string_view input) {
  std::string out;
  bool found = false;
  for_each_line(input, [&](std::string_view line) {
    // for_each_line cannot be stopped early, so the lines after the match are let through unread.
    if (found) return;
    const std::string_view trimmed = agent_text::trim(line);
    if (trimmed.empty() || trimmed == "*** Begin Patch") return;
    out = one_line(trimmed);
    found = true;
  });
  return out;
}

bool failed(std::string_view output) {
  // An output that is a JSON object is judged by its metadata's exit code alone; other output is
  // judged by its leading lines.
  const json value = parse_line(output);
  if (value.is_object()) {
    auto meta = value.find("metadata");
    if (meta == value.end() || !meta->is_object()) return false;
    auto code = meta->find("exit_code");
    if (code == meta->end()) return false;
    // is_number_integer also holds for unsigned values, and the parser stores non-negative numbers
    // as unsigned. This branch therefore sees the negative codes, such as -1.
    if (code->is_number_integer() && !code->is_number_unsigned()) return code->get<std::int64_t>() != 0;
    if (code->is_number_unsigned()) {
      const auto u = code->get<std::uint64_t>();
      return u <= std::uint64_t(INT64_MAX) && u != 0;
    }
    return false;
  }
  const std::string_view first = first_line(output);
  for (std::string_view mark : {"Script failed", "Script terminated", "apply_patch verification failed"}) {
    if (first.starts_with(mark)) return true;
  }
  // A code on the first line settles the matter, zero included.
  if (auto code = exit_code(first)) return *code != 0;
  // Without an "Output:" line there is no header to search, and codes further down are the
  // command's own text. The test also guarantees the newline that the next statement steps past.
  if (output.find("\nOutput:") == std::string_view::npos) return false;
  std::string_view rest = output.substr(std::min(output.size(), output.find('\n') + 1));
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The header ends here. In "Wall time: 1\nProcess exited with code 0\nOutput:\nExit code 1"
    // the 0 is found first, and without a code in the header the printed "Exit code 1" must not
    // count.
    if (line == "Output:") break;
    if (auto code = exit_code(line)) return *code != 0;
  }
  return false;
}

std::vector<std::pair<Step, std::string>> parse(std::string_view rollout) {
  std::vector<std::pair<Step, std::string>> out;
  // Holds positions, not pointers, because the steps move in memory when the vector grows.
  std::unordered_map<std::string, std::size_t> index;
  for_each_line(rollout, [&](std::string_view line) {
    const json value = parse_line(line);
    if (value.is_discarded()) {
      // An unreadable line still takes a place, with an empty text, so a gap in the record stays
      // visible.
      out.emplace_back(Step{"?", unreadable_text(), Status::Unreadable, std::nullopt, std::nullopt, {}}, std::string());
      return;
    }
    if (!value.is_object()) return;
    const std::string* type = string_at(value, "type");
    if (!type || *type != "response_item") return;
    auto payload_it = value.find("payload");
    if (payload_it == value.end() || !payload_it->is_object()) return;
    const json& payload = *payload_it;
    std::optional<model::Instant> time;
    if (const std::string* stamp = string_at(value, "timestamp")) time = record_time(*stamp);
    const std::string* kind = string_at(payload, "type");
    if (!kind) return;
    if (*kind == "function_call" || *kind == "custom_tool_call") {
      const std::string* call_id = string_at(payload, "call_id");
      // A repeated id keeps the first call, and a call without an id is left out.
      if (!call_id || index.contains(*call_id)) return;
      const std::string* name = string_at(payload, "name");
      std::string tool = name ? *name : "?";
      if (const std::string* ns = string_at(payload, "namespace")) tool = *ns + "__" + tool;
      std::string summary, full;
      if (const std::string* arguments = string_at(payload, "arguments")) {
        full = arguments_text(*arguments);
        summary = one_line(full);
      } else if (const std::string* input = string_at(payload, "input")) {
        summary = input_summary(*input);
        full = *input;
      }
      // The position is taken before the append, when size() is still the index the new step will
      // get.
      index.emplace(*call_id, out.size());
      out.emplace_back(Step{std::move(tool), std::move(summary), Status::Running, time, std::nullopt, {}}, std::move(full));
    } else if (*kind == "local_shell_call") {
      // The shell tool some models call directly: its command is a word
      // list under "action"; its output comes back under the call's id.
      const std::string* call_id = string_at(payload, "call_id");
      // Unlike the calls above, one without an id is kept; no output can reach it, so it stays
      // Running.
      if (call_id && index.contains(*call_id)) return;
      std::string full;
      if (auto action = payload.find("action"); action != payload.end() && action->is_object())
        if (auto command = action->find("command"); command != action->end())
          full = gives_text(*command).value_or("");
      if (call_id) index.emplace(*call_id, out.size());
      // one_line reads the text before it is moved, since the move takes place only inside
      // emplace_back, after its arguments are built.
      out.emplace_back(Step{"local_shell", one_line(full), Status::Running, time, std::nullopt, {}}, std::move(full));
    } else if (*kind == "web_search_call") {
      // A search carries its state in its own record and is not entered in the index, so no output
      // changes it and it has no duration.
      const std::string* status = string_at(payload, "status");
      const Status s = !status ? Status::Running : *status == "completed" ? Status::Ok
                                               : *status == "failed"      ? Status::Failed
                                                                          : Status::Running;
      std::string query;
      const json::json_pointer at("/action/query");
      if (payload.contains(at) && payload.at(at).is_string()) query = payload.at(at).get<std::string>();
      out.emplace_back(Step{"web_search", one_line(query), s, time, std::nullopt, {}}, std::move(query));
    } else if (*kind == "function_call_output" || *kind == "custom_tool_call_output") {
      const std::string* call_id = string_at(payload, "call_id");
      if (!call_id) return;
      auto found = index.find(*call_id);
      if (found == index.end()) return;
      std::string text;
      // The output is a string or a list of parts, of which the first part's text is read. Any
      // other shape leaves the text empty, which counts as Ok.
      if (auto o = payload.find("output"); o != payload.end()) {
        if (o->is_string()) text = o->get<std::string>();
        else if (o->is_array() && !o->empty() && o->front().is_object()) {
          if (const std::string* t = string_at(o->front(), "text")) text = *t;
        }
      }
      Step& step = out[found->second].first;
      // A second output under the same id overwrites the status and duration of the first.
      step.status = failed(text) ? Status::Failed : Status::Ok;
      step.duration_ms = duration_between(step.started, time);
    }
  });
  return out;
}

std::vector<Step> parse_codex(std::string_view rollout) {
  std::vector<Step> out;
  for (auto& [step, full] : parse(rollout)) out.push_back(std::move(step));
  return out;
}

std::vector<std::string> full_commands(std::string_view rollout) {
  std::vector<std::string> out;
  for (auto& [step, full] : parse(rollout)) out.push_back(std::move(full));
  return out;
}

}  // namespace tarnwick_core::trajectory::codex
