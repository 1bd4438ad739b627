/*
 * Serves the desktop control tools over JSON-RPC, one message per line, on two file descriptors.
 * Loop parses each line, picks the method or tool by name and decodes the arguments into a params
 * struct. Input actions run at once on the loop's thread; screenshots and accessibility trees run
 * on worker threads, and their results return through a channel and a wake pipe, so that one
 * thread writes the replies. The tools share the geometry of the last screenshot, which turns its
 * pixels into screen positions.
 */
#include <tarnwick_app/control/server.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <platform/base64.hpp>
#include <platform/channel.hpp>
#include <platform/files.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/control/ax.hpp>
#include <tarnwick_app/control/capture.hpp>
#include <tarnwick_app/control/perms.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/json/json_text.hpp>
#include <tarnwick_modes/control_cli.hpp>

namespace tarnwick::control::server {
namespace {

namespace json = tarnwick_core::json;
using json::Writer;

constexpr std::string_view INSTRUCTIONS =
    "Desktop control of this computer through Tarnwick. Call control_status first. If a permission is missing, call "
    "control_request_access and tell the user the exact step. Take a screenshot before any click: coordinates are "
    "pixels of the last screenshot.";

constexpr std::string_view SCHEMA_URI = "https://json-schema.org/draft/2020-12/schema";


// ---- schemas ---------------------------------------------------------------

void number_field(Writer& w, std::string_view name, std::optional<std::string_view> description = std::nullopt) {
  w.key(name);
  w.begin_object();
  w.key("type");
  w.string("number");
  w.key("format");
  w.string("double");
  if (description) {
    w.key("description");
    w.string(*description);
  }
  w.end_object();
}

// The written default of 0 lets a client leave the field out, which is why the schemas using it do
// not list dx and dy as required.
void int32_field(Writer& w, std::string_view name, std::optional<std::string_view> description) {
  w.key(name);
  w.begin_object();
  w.key("type");
  w.string("integer");
  w.key("format");
  w.string("int32");
  if (description) {
    w.key("description");
    w.string(*description);
  }
  w.key("default");
  w.u64(0);
  w.end_object();
}

void string_field(Writer& w, std::string_view name, std::optional<std::string_view> description = std::nullopt) {
  w.key(name);
  w.begin_object();
  w.key("type");
  w.string("string");
  if (description) {
    w.key("description");
    w.string(*description);
  }
  w.end_object();
}

// The type is a pair, integer or null, because the decoder of these fields takes an explicit null
// as well as an absent member.
void uint_field(Writer& w, std::string_view name, std::string_view description) {
  w.key(name);
  w.begin_object();
  w.key("type");
  w.begin_array();
  w.string("integer");
  w.string("null");
  w.end_array();
  w.key("format");
  w.string("uint");
  w.key("minimum");
  w.u64(0);
  w.key("description");
  w.string(description);
  w.end_object();
}

void required(Writer& w, std::initializer_list<std::string_view> names) {
  w.key("required");
  w.begin_array();
  for (auto n : names) w.string(n);
  w.end_array();
}

// The root of a record's schema up to its "properties" object, opened.
void open_root(Writer& w) {
  // Leaves two objects open, the root and "properties". The caller adds its fields, closes
  // "properties" with one end_object, writes "required" or "$defs" beside it, and closes the root
  // with a second one. A missing or extra end_object gives a broken schema.
  w.begin_object();
  w.key("$schema");
  w.string(SCHEMA_URI);
  w.key("type");
  w.string("object");
  w.key("properties");
  w.begin_object();
}

std::string empty_schema() { return R"({"type":"object","properties":{}})"; }

std::string point_schema() {
  Writer w;
  open_root(w);
  number_field(w, "x", "Pixels of the last screenshot.");
  number_field(w, "y");
  w.end_object();
  required(w, {"x", "y"});
  w.end_object();
  return json::compact(w.take());
}

std::string drag_schema() {
  Writer w;
  open_root(w);
  for (auto f : {"from_x", "from_y", "to_x", "to_y"}) number_field(w, f);
  w.end_object();
  required(w, {"from_x", "from_y", "to_x", "to_y"});
  w.end_object();
  return json::compact(w.take());
}

std::string scroll_schema() {
  Writer w;
  open_root(w);
  number_field(w, "x");
  number_field(w, "y");
  int32_field(w, "dx", "Lines; positive scrolls right.");
  int32_field(w, "dy", "Lines; positive scrolls down.");
  w.end_object();
  required(w, {"x", "y"});
  w.end_object();
  return json::compact(w.take());
}

std::string text_schema() {
  Writer w;
  open_root(w);
  string_field(w, "text");
  w.end_object();
  required(w, {"text"});
  w.end_object();
  return json::compact(w.take());
}

std::string key_schema() {
  Writer w;
  open_root(w);
  string_field(w, "key", R"("Return", "Escape", "cmd+c", "cmd+shift+t", "f5"...)");
  w.end_object();
  required(w, {"key"});
  w.end_object();
  return json::compact(w.take());
}

// Has no "required" list, since both limits have defaults that Loop::tree fills in.
std::string tree_schema() {
  Writer w;
  open_root(w);
  uint_field(w, "max_depth", "Default 8, at most 20.");
  uint_field(w, "max_nodes", "Default 400, at most 2000.");
  w.end_object();
  w.end_object();
  return json::compact(w.take());
}

// Writes one alternative of the batch "oneOf". The "const" on "action" is what tells the
// alternatives apart, so each tag must be unique and must be a name that input::read_action
// accepts. The numbers and the string become required, while dx and dy stay optional.
void action_variant(Writer& w, std::string_view tag, std::initializer_list<std::string_view> numbers, bool scroll_amounts,
                    std::optional<std::string_view> string_name, std::optional<std::string_view> description) {
  w.begin_object();
  w.key("type");
  w.string("object");
  w.key("properties");
  w.begin_object();
  w.key("action");
  w.begin_object();
  w.key("type");
  w.string("string");
  w.key("const");
  w.string(tag);
  w.end_object();
  for (auto n : numbers) number_field(w, n);
  if (scroll_amounts) {
    int32_field(w, "dx", std::nullopt);
    int32_field(w, "dy", std::nullopt);
  }
  if (string_name) string_field(w, *string_name);
  w.end_object();
  w.key("required");
  w.begin_array();
  w.string("action");
  for (auto n : numbers) w.string(n);
  if (string_name) w.string(*string_name);
  w.end_array();
  if (description) {
    w.key("description");
    w.string(*description);
  }
  w.end_object();
}

// The action alternatives stand once under "$defs" and the array items point to them by "$ref".
// The first end_object after the description closes "actions" and the next closes "properties", so
// "required" and "$defs" land in the root.
std::string batch_schema() {
  Writer w;
  open_root(w);
  w.key("actions");
  w.begin_object();
  w.key("type");
  w.string("array");
  w.key("items");
  w.begin_object();
  w.key("$ref");
  w.string("#/$defs/Action");
  w.end_object();
  w.key("description");
  w.string(
      "At most 50 actions; each one has an \"action\" field: click, double_click, right_click,\n"
      "drag, scroll, type_text or key, with the fields of that tool.");
  w.end_object();
  w.end_object();
  required(w, {"actions"});
  w.key("$defs");
  w.begin_object();
  w.key("Action");
  w.begin_object();
  w.key("oneOf");
  w.begin_array();
  action_variant(w, "click", {"x", "y"}, false, std::nullopt, std::nullopt);
  action_variant(w, "double_click", {"x", "y"}, false, std::nullopt, std::nullopt);
  action_variant(w, "right_click", {"x", "y"}, false, std::nullopt, std::nullopt);
  action_variant(w, "drag", {"from_x", "from_y", "to_x", "to_y"}, false, std::nullopt, std::nullopt);
  action_variant(w, "scroll", {"x", "y"}, true, std::nullopt,
                 "Positive `dy` scrolls down, positive `dx` scrolls right, in lines.");
  action_variant(w, "type_text", {}, false, "text", std::nullopt);
  action_variant(w, "key", {}, false, "key", R"(A key with optional modifiers, such as "Return", "cmd+c" or "cmd+shift+t".)");
  w.end_array();
  w.key("description");
  w.string("One input action. `x` and `y` are pixels of the last screenshot.");
  w.end_object();
  w.end_object();
  w.end_object();
  return json::compact(w.take());
}

// "anyOf" with a null alternative makes an explicit null valid, with the same meaning as leaving
// the member out: every missing permission.
std::string access_schema() {
  Writer w;
  open_root(w);
  w.key("permission");
  w.begin_object();
  w.key("anyOf");
  w.begin_array();
  w.begin_object();
  w.key("$ref");
  w.string("#/$defs/PermissionParam");
  w.end_object();
  w.begin_object();
  w.key("type");
  w.string("null");
  w.end_object();
  w.end_array();
  w.key("description");
  w.string("One permission; without it, every missing permission.");
  w.end_object();
  w.end_object();
  w.key("$defs");
  w.begin_object();
  w.key("PermissionParam");
  w.begin_object();
  w.key("type");
  w.string("string");
  w.key("enum");
  w.begin_array();
  w.string("screen_recording");
  w.string("accessibility");
  w.end_array();
  w.end_object();
  w.end_object();
  w.end_object();
  return json::compact(w.take());
}

// ---- decoding --------------------------------------------------------------

constexpr std::array<std::string_view, 2> PERMISSION_NAMES = {"screen_recording", "accessibility"};

// Shared body of the decode functions. Absent arguments and a literal null both read as an empty
// object, so a tool without required fields accepts them, while a tool with required ones reports
// what is missing. `read` gets the index of the field in the layout's name list and must consume
// exactly that value from the reader. The first reader error becomes the message for the client.
template <class T, class Read>
std::expected<T, std::string> decode_with(std::string_view arguments, const json::StructShape& layout, Read&& read) {
  std::string_view text = arguments.empty() ? std::string_view("{}") : arguments;
  if (text == "null") text = "{}";
  json::Reader r(text);
  T out{};
  json::read_struct(r, layout, [&](std::size_t i) { read(r, out, i); });
  if (r.ok()) r.finish();
  if (!r.ok()) return std::unexpected("failed to deserialize parameters: " + r.error().message);
  return out;
}

// The order of names in these lists is a contract: the decoders below choose the struct member by
// index, and the bit masks count from the first name. Moving a name means changing its decoder
// too.
constexpr std::string_view POINT_FIELDS[] = {"x", "y"};
constexpr std::string_view DRAG_FIELDS[] = {"from_x", "from_y", "to_x", "to_y"};
constexpr std::string_view SCROLL_FIELDS[] = {"x", "y", "dx", "dy"};
constexpr std::string_view TEXT_FIELDS[] = {"text"};
constexpr std::string_view KEY_FIELDS[] = {"key"};
constexpr std::string_view TREE_FIELDS[] = {"max_depth", "max_nodes"};
constexpr std::string_view BATCH_FIELDS[] = {"actions"};
constexpr std::string_view ACCESS_FIELDS[] = {"permission"};

}  // namespace

template <>
std::expected<PointParams, std::string> decode(std::string_view a) {
  // The mask 0b11 covers both names, x and y, the same two that point_schema lists as required.
  return decode_with<PointParams>(a, {"PointParams", POINT_FIELDS, 0b11, 2},
                                  [](json::Reader& r, PointParams& p, std::size_t i) { (i == 0 ? p.x : p.y) = r.read_f64(); });
}
template <>
std::expected<DragParams, std::string> decode(std::string_view a) {
  return decode_with<DragParams>(a, {"DragParams", DRAG_FIELDS, 0b1111, 4}, [](json::Reader& r, DragParams& p, std::size_t i) {
    // Pointers in the order of DRAG_FIELDS, so index 2 ("to_x") writes p.to_x.
    double* f[] = {&p.from_x, &p.from_y, &p.to_x, &p.to_y};
    *f[i] = r.read_f64();
  });
}
template <>
std::expected<ScrollParams, std::string> decode(std::string_view a) {
  // Four names but a mask of 0b11: x and y are required, as in scroll_schema, and an absent dx or
  // dy keeps the value the struct starts with.
  return decode_with<ScrollParams>(a, {"ScrollParams", SCROLL_FIELDS, 0b11, 2},
                                   [](json::Reader& r, ScrollParams& p, std::size_t i) {
                                     // Indexes 0 and 1 are coordinates read as doubles; 2 and 3
                                     // are whole lines read as 32-bit integers.
                                     if (i < 2) (i == 0 ? p.x : p.y) = r.read_f64();
                                     else (i == 2 ? p.dx : p.dy) = r.read_i32();
                                   });
}
template <>
std::expected<TextParams, std::string> decode(std::string_view a) {
  return decode_with<TextParams>(a, {"TextParams", TEXT_FIELDS, 0b1, 1},
                                 [](json::Reader& r, TextParams& p, std::size_t) { p.text = r.read_string(); });
}
template <>
std::expected<KeyParams, std::string> decode(std::string_view a) {
  return decode_with<KeyParams>(a, {"KeyParams", KEY_FIELDS, 0b1, 1},
                                [](json::Reader& r, KeyParams& p, std::size_t) { p.key = r.read_string(); });
}
template <>
std::expected<TreeParams, std::string> decode(std::string_view a) {
  // An absent or null limit stays unset here. Defaults and upper bounds are applied later, in
  // Loop::tree, so that a value out of range gets its own message.
  return decode_with<TreeParams>(a, {"TreeParams", TREE_FIELDS, 0, 0}, [](json::Reader& r, TreeParams& p, std::size_t i) {
    auto v = json::read_optional(r, [](json::Reader& rr) { return rr.read_u64(); });
    (i == 0 ? p.max_depth : p.max_nodes) = v;
  });
}
template <>
std::expected<BatchParams, std::string> decode(std::string_view a) {
  return decode_with<BatchParams>(a, {"BatchParams", BATCH_FIELDS, 0b1, 1}, [](json::Reader& r, BatchParams& p, std::size_t) {
    // The count is not checked here; ControlServer::batch refuses an empty or too long list.
    p.actions = json::read_list(r, [](json::Reader& rr) { return input::read_action(rr); });
  });
}
template <>
std::expected<AccessParams, std::string> decode(std::string_view a) {
  return decode_with<AccessParams>(a, {"AccessParams", ACCESS_FIELDS, 0, 0}, [](json::Reader& r, AccessParams& p, std::size_t) {
    // Null is consumed and leaves the permission unset, which control_request_access takes as a
    // request for both.
    if (r.take_null()) return;
    // The index in PERMISSION_NAMES is cast straight to the enum, so the names must stand in the
    // order of PermissionParam's values.
    if (auto i = json::read_variant(r, PERMISSION_NAMES, "enum PermissionParam")) p.permission = PermissionParam(*i);
  });
}

// Revisions are year-month-day texts, so comparing them as strings orders them by time. A known
// revision below the bound is echoed back. A request at or past the bound gets the fallback even
// when REVISIONS lists it, and so does an unknown one.
std::string_view negotiate(std::string_view requested) {
  constexpr std::string_view handshake_less = "2026-07-28";
  if (requested < handshake_less)
    for (auto known : REVISIONS)
      if (known == requested) return known;
  return "2025-11-25";
}

// Built on the first call and kept for the life of the process, so references and pointers into it
// stay valid. Each name must also have a branch in Loop::call, or the tool is listed but answered
// with "tool not found". The bounds named in the texts and schemas are plain words here and must
// be kept in step with the constants in logic.
const std::vector<ToolInfo>& tool_infos() {
  static const std::vector<ToolInfo> tools = [] {
    const std::string empty = empty_schema(), point = point_schema();
    return std::vector<ToolInfo>{
        {"screenshot",
         "Capture the main display. The long side is at most 1568 px. Returns a PNG and the size and scale; the input "
         "tools take coordinates in pixels of this screenshot.",
         empty},
        {"click", "Left click at a point of the last screenshot.", point},
        {"double_click", "Double click at a point of the last screenshot.", point},
        {"right_click", "Right click at a point of the last screenshot.", point},
        {"drag", "Drag with the left button between two points of the last screenshot.", drag_schema()},
        {"scroll", "Scroll at a point of the last screenshot. dy > 0 scrolls down, dx > 0 scrolls right, in lines.",
         scroll_schema()},
        {"type_text", "Type text into the focused element.", text_schema()},
        {"key", R"(Press a key with optional modifiers, such as "Return" or "cmd+c".)", key_schema()},
        {"accessibility_tree",
         "The accessibility tree of the app in front, with limited depth and node count. Frames are in pixels of the "
         "last screenshot.",
         tree_schema()},
        {"batch",
         "Run input actions in order. It stops at the first failure and reports which step failed and which did not "
         "run.",
         batch_schema()},
        {"control_status",
         "The state of the permissions of this computer and of the stop, with the exact step for the user per missing "
         "permission. It runs no action. Call it before the first action.",
         empty},
        {"control_request_access",
         "Ask the user for a missing permission of this computer: checks it again and tells the exact step that turns "
         "it on. Without `permission`, every missing permission.",
         access_schema()},
    };
  }();
  return tools;
}

// Sorts pointers by name, so the listing has a fixed order whatever the order in tool_infos, which
// itself stays as written. The finished text is cached, since the tools do not change while the
// process runs.
const std::string& tools_list_json() {
  static const std::string text = [] {
    std::vector<const ToolInfo*> sorted;
    for (const auto& t : tool_infos()) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(), [](const ToolInfo* a, const ToolInfo* b) { return a->name < b->name; });
    std::string out = R"({"tools":[)";
    for (const ToolInfo* t : sorted) {
      if (t != sorted.front()) out += ',';
      out += R"({"name":)";
      json::append_quoted(out, t->name);
      out += R"(,"description":)";
      json::append_quoted(out, t->description);
      out += R"(,"inputSchema":)";
      // The schema is already JSON and goes in as it is; quoting it like the name would turn it
      // into a string.
      out += t->schema;
      out += '}';
    }
    out += "]}";
    return out;
  }();
  return text;
}

namespace {

// Adds its members to an object the caller has already opened and will close. Both the
// "initialize" and the "server/discover" answers use it, so the two describe the server alike.
void write_identity(Writer& w) {
  w.key("capabilities");
  w.begin_object();
  w.key("tools");
  w.begin_object();
  w.end_object();
  w.end_object();
  w.key("serverInfo");
  w.begin_object();
  w.key("name");
  w.string("tarnwick-control");
  w.key("version");
  w.string("0.1.0");
  w.end_object();
  w.key("instructions");
  w.string(INSTRUCTIONS);
}

}  // namespace

std::string info_json(std::string_view revision) {
  Writer w;
  w.begin_object();
  w.key("protocolVersion");
  w.string(revision);
  write_identity(w);
  w.end_object();
  return json::compact(w.take());
}

// ---- the server object -----------------------------------------------------

ControlServer::ControlServer(std::filesystem::path state_dir, SimulatorFactory simulators)
    : state_dir_(std::move(state_dir)), simulators_(std::move(simulators)) {}

// The state is asked for anew on each call and not cached, so a stop made while the server runs is
// seen by the next check. An error means that the state could not be told, and callers then refuse
// to act.
std::expected<bool, std::string> ControlServer::stopped() const { return control_cli::stopped(state_dir_); }

// Returns a copy taken under the lock, so the caller can go on using it while a newer screenshot
// is stored. It is empty until the first screenshot has been stored.
std::optional<logic::Geometry> ControlServer::last_geometry() const {
  std::lock_guard hold(geometry_lock_);
  return geometry_;
}

void ControlServer::store_geometry(const logic::Geometry& g) {
  std::lock_guard hold(geometry_lock_);
  geometry_ = g;
}

void exit_stopped() {
  (void)platform::files::write_all(2, "tarnwick control: the user stopped the computer control; the server ends\n");
  // Ends the process without running destructors, so it does not wait for a capture or tree walk
  // still on a worker thread. The request being handled gets no reply.
  std::_Exit(0);
}

// Runs one input action. The stop is checked before a simulator is made, and a check that fails is
// reported without acting. Failures come back as a tool result marked as an error, not as a
// JSON-RPC error.
ToolResult ControlServer::run_action(const input::Action& action) {
  auto is = stopped();
  if (!is) return ToolResult::text(is.error(), true);
  if (*is) exit_stopped();
  const auto g = last_geometry();
  auto sim = simulators_();
  if (!sim) return ToolResult::text(sim.error(), true);
  auto done = input::perform(**sim, g, action);
  // Destroys the simulator before the result is built, so it is gone by the time the client reads
  // the reply.
  sim->reset();
  if (!done) return ToolResult::text(done.error(), true);
  return ToolResult::text("done");
}

// Runs the actions in order with one simulator and stops at the first failure. Actions already
// done are not undone.
ToolResult ControlServer::batch(const BatchParams& params) {
  const std::size_t total = params.actions.size();
  if (total < 1 || total > logic::BATCH_LIMIT)
    return ToolResult::text(fmt::format("batch needs between 1 and {} actions", logic::BATCH_LIMIT), true);
  // Read once for the whole batch, so every step is scaled by the same screenshot.
  const auto g = last_geometry();
  auto is = stopped();
  if (!is) return ToolResult::text(is.error(), true);
  if (*is) exit_stopped();
  auto sim = simulators_();
  if (!sim) return ToolResult::text(sim.error(), true);
  // Starts out as full success: no error, and both counters at the total. A failure lowers them.
  logic::BatchReport report{total, std::nullopt, total, total};
  for (std::size_t i = 0; i < total; ++i) {
    // Checked again before each step, so a stop made in the middle of a batch takes effect before
    // the next action and not after the last one.
    auto step_stopped = stopped();
    std::expected<void, std::string> step;
    if (!step_stopped) step = std::unexpected(step_stopped.error());
    else if (*step_stopped) exit_stopped();
    else step = input::perform(**sim, g, params.actions[i]);
    if (!step) {
      // The index of the failed step is also the number of steps done: if the third of 5 actions
      // fails, i is 2, two steps were done, and the two after it did not run.
      report.failed_index = report.done = i;
      report.error = step.error();
      break;
    }
  }
  sim->reset();
  return ToolResult::text(report.text(), report.error.has_value());
}

// Unlike the action tools, this one reports a stop instead of ending the process, so that a client
// can learn of it.
ToolResult ControlServer::control_status() {
  auto is = stopped();
  if (!is) return ToolResult::text(is.error(), true);
  logic::Status s = perms::granted_now();
  s.stopped = *is;
  return ToolResult::text(logic::status_json(s));
}

// Collects the permissions that are missing, limited to the one asked for if there is one, and
// writes one line for each.
ToolResult ControlServer::control_request_access(const AccessParams& params) {
  std::vector<logic::Permission> asked;
  for (logic::Permission p : logic::PERMISSIONS) {
    // Two separate enums are compared by number, so PermissionParam and logic::Permission must
    // give the same values to the same permissions.
    if (params.permission && int(*params.permission) != int(p)) continue;
    if (!perms::granted(p)) asked.push_back(p);
  }
  if (asked.empty()) return ToolResult::text("Nothing to request: the permissions are already granted.");
  std::string lines;
  for (logic::Permission p : asked) {
    if (!lines.empty()) lines += '\n';
    // prompt probes once more, so the line can already say that the permission is granted if the
    // user turned it on since the check above.
    lines += perms::request_line(p, perms::prompt(p));
  }
  return ToolResult::text(lines);
}

// ---- the JSON-RPC loop -----------------------------------------------------

namespace {

// Writes the result by hand in the shape of a tool result. For an image, c.text holds the base64
// data. The last literal also closes the outer object.
std::string result_json(const ToolResult& r) {
  std::string out = R"({"content":[)";
  for (std::size_t i = 0; i < r.content.size(); ++i) {
    const Content& c = r.content[i];
    if (i) out += ',';
    if (c.kind == Content::Kind::Text) {
      out += R"({"type":"text","text":)";
      json::append_quoted(out, c.text);
    } else {
      out += R"({"type":"image","data":)";
      json::append_quoted(out, c.text);
      out += R"(,"mimeType":)";
      json::append_quoted(out, c.mime_type);
    }
    out += '}';
  }
  out += R"(],"isError":)";
  out += r.is_error ? "true}" : "false}";
  return out;
}

// One message as read: its members as raw JSON texts.
struct Message {
  // Kept as raw text so that the reply echoes it exactly: 7 stays a number and "7" stays a string.
  std::optional<std::string> id;  ///< raw JSON of the id
  std::optional<std::string> method;
  std::string params;  ///< raw JSON, empty when absent
  bool is_response = false;
};

// Cuts the text between two reader positions out of the line. The first mark is taken before the
// value, so white space may come first and is dropped: " 7" becomes "7".
std::string_view raw_between(std::string_view line, const json::Reader::Mark& from, const json::Reader::Mark& to) {
  std::string_view raw = line.substr(from.pos, to.pos - from.pos);
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t' || raw.front() == '\r' || raw.front() == '\n'))
    raw.remove_prefix(1);
  return raw;
}

enum class Parsed { Ok, NotJson, NotRequest };

// Sorts a line into three cases that get different error codes. NotJson fills `problem`. On any
// result but Ok the caller must not use `m`, which may be half filled.
Parsed parse_message(std::string_view line, Message& m, std::string& problem) {
  json::Reader r(line);
  if (r.peek() != json::Kind::Object) {
    // A second reader tells valid JSON of the wrong kind from broken text: "[1]" is NotRequest,
    // "[1" is NotJson.
    json::Reader check(line);
    check.skip_value();
    if (check.ok()) check.finish();
    if (!check.ok()) {
      problem = check.error().text();
      return Parsed::NotJson;
    }
    return Parsed::NotRequest;
  }
  r.begin_object("a message");
  std::string key;
  while (r.next_key(key)) {
    const auto before = r.mark();
    // A method that is not a string falls to the last branch and is skipped, so the message counts
    // as having none.
    if (key == "method" && r.peek() == json::Kind::String) {
      m.method = r.read_string();
    } else if (key == "id") {
      const json::Kind k = r.peek();
      r.skip_value();
      // An id of another kind, null included, stays unset, and a message with a method is then
      // taken for a notification and gets no answer.
      if (k == json::Kind::String || k == json::Kind::Number) m.id = std::string(raw_between(line, before, r.mark()));
    } else if (key == "params") {
      r.skip_value();
      m.params = std::string(raw_between(line, before, r.mark()));
    } else {
      if (key == "result" || key == "error") m.is_response = true;
      r.skip_value();
    }
  }
  if (r.ok()) r.finish();
  if (!r.ok()) {
    problem = r.error().text();
    return Parsed::NotJson;
  }
  return Parsed::Ok;
}

// The members of `tools/call` params: the name and the raw arguments.
std::optional<std::pair<std::string, std::string>> call_params(std::string_view params) {
  // Returns nothing when the params are absent, are not an object, or carry no string name; the
  // caller answers each of these with "tool not found". Absent arguments come back as an empty
  // string, which decode_with reads as an empty object.
  if (params.empty()) return std::nullopt;
  json::Reader r(params);
  if (!r.begin_object("params")) return std::nullopt;
  std::optional<std::string> name;
  std::string arguments;
  std::string key;
  while (r.next_key(key)) {
    const auto before = r.mark();
    if (key == "name" && r.peek() == json::Kind::String) {
      name = r.read_string();
    } else if (key == "arguments") {
      r.skip_value();
      arguments = std::string(raw_between(params, before, r.mark()));
    } else {
      r.skip_value();
    }
  }
  if (!r.ok() || !name) return std::nullopt;
  return std::pair{*name, arguments};
}

// Returns at the first string "protocolVersion" and does not read the rest. An empty result leads
// negotiate to its fallback.
std::string requested_revision(std::string_view params) {
  if (params.empty()) return {};
  json::Reader r(params);
  if (!r.begin_object("params")) return {};
  std::string key;
  while (r.next_key(key)) {
    if (key == "protocolVersion" && r.peek() == json::Kind::String) return r.read_string();
    r.skip_value();
  }
  return {};
}

// A named thread that runs the jobs given to it in turn.
class Pool {
 public:
  // The thread uses `this`, so a Pool must stay at its address. It waits for at most 200 ms at a
  // time, because otherwise an idle thread would not look at stop_ again. If the thread cannot
  // start, worker_ stays empty and ok() is false.
  explicit Pool(std::string_view name) {
    auto started = platform::worker::Worker::start(name, [this] {
      while (!stop_.load()) {
        if (auto job = jobs_.recv_for(std::chrono::milliseconds(200))) (*job)();
      }
    });
    if (started) worker_.emplace(std::move(*started));
  }
  ~Pool() {
    // Must be set before the worker is released, or its loop would go on. A job in progress runs
    // to its end, but queued ones are dropped, as the flag is read before each job.
    stop_ = true;
    worker_.reset();
  }
  bool ok() const { return worker_.has_value(); }
  void run(std::function<void()> job) { jobs_.send(std::move(job)); }

 private:
  std::atomic<bool> stop_{false};
  platform::channel::Channel<std::function<void()>> jobs_;
  // Declared last, so that it is destroyed before the flag and the channel its thread uses.
  std::optional<platform::worker::Worker> worker_;
};

class Loop {
 public:
  Loop(const std::filesystem::path& state_dir, int in, int out) : server_(state_dir), in_(in), out_(out) {}

  // Reads, handles and answers until the input ends or an error occurs. Each round handles the
  // complete lines held in `pending`, then sleeps in poll until there is input to read or a worker
  // has finished.
  std::expected<void, std::string> run() {
    // Non-blocking on both ends: drain_done reads until the pipe is empty, and a worker must not
    // hang on a full one.
    if (::pipe2(wake_.fd, O_CLOEXEC | O_NONBLOCK) != 0)
      return std::unexpected(fmt::format("could not start the runtime: {}", std::strerror(errno)));
    if (!capture_.ok() || !walk_.ok()) return std::unexpected(std::string("could not start the runtime: no worker thread"));
    // Bytes read and not yet handled. While MAX_WAITING replies are still
    // being made or written, no further line is handled and nothing more is
    // read: a client that does not read its replies holds the rest of its
    // requests in its own pipe, not in this process.
    std::string pending;
    // How many leading bytes of `pending` are known to hold no newline: each
    // byte is looked at once, however long the line it belongs to.
    std::size_t searched = 0;
    bool discarding = false;  // inside a line found too long
    bool ended = false;       // the input has ended
    char chunk[1 << 16];
    const std::string too_long = fmt::format("the message is longer than {} bytes and was not read", LINE_LIMIT);
    for (;;) {
      std::size_t at = 0;
      // Tested before every line, because handle_line can raise waiting_ by offloading a request.
      while (waiting_ < MAX_WAITING) {
        // Starts past the bytes already searched: with "ab" held and "c\n" added, the search
        // begins at index 2 and finds index 3.
        const std::size_t nl = pending.find('\n', std::max(at, searched));
        if (nl == std::string::npos) break;
        // A line can pass the limit and still have its newline here, when both arrive in the same
        // read. It is refused and skipped whole.
        if (nl - at > LINE_LIMIT) error_reply("null", -32600, too_long);
        else handle_line(std::string_view(pending).substr(at, nl - at));
        at = nl + 1;
      }
      pending.erase(0, at);
      // The handled bytes were cut off the front, so the count moves back by as many, down to zero
      // at the least.
      searched = searched > at ? searched - at : 0;
      // True when the loop above stopped because of the waiting limit while a complete line was
      // still held. That line was not searched through, so `searched` must not jump over it.
      const bool whole_line = pending.find('\n', searched) != std::string::npos;
      if (!whole_line) searched = pending.size();
      // The line has no end yet and is already too long. One error goes out, the buffer and its
      // memory are given up, and the rest of the line is dropped as it arrives.
      if (!whole_line && pending.size() > LINE_LIMIT) {
        if (!discarding) error_reply("null", -32600, too_long);
        discarding = true;
        pending.clear();
        pending.shrink_to_fit();
        searched = 0;
      }
      // After the input has ended, complete lines held back by the limit are still handled as
      // replies go out.
      if (ended && !whole_line) break;
      const bool reading = !ended && waiting_ < MAX_WAITING;
      // poll ignores an entry with a negative descriptor, so while reading is paused only the wake
      // pipe can end the wait.
      pollfd fds[2] = {{reading ? in_ : -1, POLLIN, 0}, {wake_.fd[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fmt::format("the MCP server stopped with an error: {}", std::strerror(errno)));
      }
      // Writes the finished replies first. This lowers waiting_, and the next round can then take
      // up held lines or read again.
      if (fds[1].revents) drain_done();
      if (!reading || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        ended = true;
        continue;
      }
      if (n == 0) {
        ended = true;
        continue;
      }
      if (discarding) {
        // The rest of a line too long is dropped as it comes.
        std::string_view got(chunk, std::size_t(n));
        const std::size_t nl = got.find('\n');
        // The newline has not come yet, so this whole chunk belongs to the dropped line. Once it
        // comes, only the bytes after it are kept.
        if (nl == std::string_view::npos) continue;
        discarding = false;
        pending.append(got.substr(nl + 1));
        continue;
      }
      pending.append(chunk, std::size_t(n));
    }
    return {};
  }

 private:
  // Closed after the pools have ended: their jobs write to it.
  struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
      for (int f : fd)
        if (f >= 0) ::close(f);
    }
  };

  // The newline ends the message, so `json` must not hold a raw one. Callers pass compact JSON, in
  // which line breaks inside strings are escaped.
  void send(const std::string& json) {
    std::string line = json;
    line += '\n';
    (void)platform::files::write_all(out_, line);
  }

  // Both the id and the result go in as raw JSON. The doubled braces are fmt's way to write a
  // single one.
  void result_reply(const std::string& id, const std::string& result) {
    send(fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{}}})", id, result));
  }

  // `id` is raw JSON too, and is the word null when the id of the message could not be read. Only
  // the message text is quoted.
  void error_reply(const std::string& id, int code, std::string_view message) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":)";
    json::append_quoted(line, message);
    line += "}}";
    send(line);
  }

  // Runs `job` on `pool`; its answer is written from the main thread.
  void offload(Pool& pool, std::function<std::function<void()>()> job) {
    // Counted before the job is queued, and on the loop's thread like the matching decrement, so
    // the plain counter needs no lock.
    ++waiting_;
    pool.run([this, job = std::move(job)] {
      // The answer is queued before the byte is written, so a wake-up always finds it there. The
      // job itself must not write replies or touch waiting_; it returns a function that does its
      // part on the loop's thread.
      done_.send(job());
      // The result of the write can be ignored: if the pipe is full, it holds bytes that will wake
      // the loop anyway.
      const char byte = 1;
      (void)!::write(wake_.fd[1], &byte, 1);
    });
  }

  // Empties the pipe first and the channel second. An answer that arrives in between leaves its
  // byte for the next poll; the other way round, that byte could be eaten and its answer left
  // lying.
  void drain_done() {
    char sink[64];
    while (::read(wake_.fd[0], sink, sizeof sink) > 0) {
    }
    while (auto then = done_.try_recv()) {
      (*then)();
      // Lowered after the reply is written, so the limit also covers replies a slow client has not
      // taken yet.
      --waiting_;
    }
  }

  void handle_line(std::string_view line) {
    // A line of white space only (a blank line between messages) is nothing.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    Message m;
    std::string problem;
    // The codes are those of JSON-RPC 2.0: -32700 for text that is not JSON, -32600 for JSON that
    // is not a request.
    switch (parse_message(line, m, problem)) {
      case Parsed::NotJson: error_reply("null", -32700, "Parse error: " + problem); return;
      case Parsed::NotRequest: error_reply("null", -32600, "Invalid Request: a message is a JSON object"); return;
      case Parsed::Ok: break;
    }
    if (m.is_response && !m.method) return;  // we send no requests
    if (!m.method) {
      error_reply(m.id.value_or("null"), -32600, "Invalid Request: the message has no method");
      return;
    }
    // The order of these checks matters: a message without a method has already been answered with
    // an error, so what ends here is a valid notification.
    if (!m.id) return;  // a notification: initialized, cancelled
    dispatch(*m.id, *m.method, m.params);
  }

  // Answers a request by method name. The list methods for prompts, resources and completions give
  // empty results instead of errors, so a client that asks for them can go on.
  void dispatch(const std::string& id, const std::string& method, const std::string& params) {
    if (method == "initialize") return result_reply(id, info_json(negotiate(requested_revision(params))));
    if (method == "ping") return result_reply(id, "{}");
    if (method == "server/discover") {
      Writer w;
      w.begin_object();
      w.key("supportedVersions");
      w.begin_array();
      for (auto v : REVISIONS) w.string(v);
      w.end_array();
      write_identity(w);
      w.end_object();
      return result_reply(id, json::compact(w.take()));
    }
    if (method == "tools/list") return result_reply(id, tools_list_json());
    if (method == "prompts/list") return result_reply(id, R"({"prompts":[]})");
    if (method == "resources/list") return result_reply(id, R"({"resources":[]})");
    if (method == "resources/templates/list") return result_reply(id, R"({"resourceTemplates":[]})");
    if (method == "completion/complete") return result_reply(id, R"({"completion":{"values":[]}})");
    if (method == "tools/call") return call(id, params);
    error_reply(id, -32601, method);
  }

  template <class T, class F>
  void with_args(const std::string& id, const std::string& arguments, F&& body) {
    auto decoded = decode<T>(arguments);
    if (!decoded) return result_reply(id, result_json(ToolResult::text(decoded.error(), true)));
    body(*decoded);
  }

  void reply_tool(const std::string& id, const ToolResult& r) { result_reply(id, result_json(r)); }

  // Each branch sends one reply or, for a screenshot or tree, queues the work that will. The names
  // must match those in tool_infos.
  void call(const std::string& id, const std::string& params) {
    auto p = call_params(params);
    if (!p) return error_reply(id, -32602, "tool not found");
    const auto& [name, args] = *p;
    // Runs on the loop's thread and blocks it until the action is done, so actions happen in the
    // order they were sent.
    auto act = [&](const input::Action& a) { reply_tool(id, server_.run_action(a)); };
    if (name == "screenshot") return screenshot(id);
    if (name == "click") return with_args<PointParams>(id, args, [&](auto& a) { act(input::Click{a.x, a.y}); });
    if (name == "double_click") return with_args<PointParams>(id, args, [&](auto& a) { act(input::DoubleClick{a.x, a.y}); });
    if (name == "right_click") return with_args<PointParams>(id, args, [&](auto& a) { act(input::RightClick{a.x, a.y}); });
    if (name == "drag")
      return with_args<DragParams>(id, args, [&](auto& a) { act(input::Drag{a.from_x, a.from_y, a.to_x, a.to_y}); });
    if (name == "scroll") return with_args<ScrollParams>(id, args, [&](auto& a) { act(input::Scroll{a.x, a.y, a.dx, a.dy}); });
    if (name == "type_text") return with_args<TextParams>(id, args, [&](auto& a) { act(input::TypeText{a.text}); });
    if (name == "key") return with_args<KeyParams>(id, args, [&](auto& a) { act(input::Key{a.key}); });
    if (name == "accessibility_tree") return with_args<TreeParams>(id, args, [&](auto& a) { tree(id, a); });
    if (name == "batch") return with_args<BatchParams>(id, args, [&](auto& a) { reply_tool(id, server_.batch(a)); });
    if (name == "control_status") return reply_tool(id, server_.control_status());
    if (name == "control_request_access")
      return with_args<AccessParams>(id, args, [&](auto& a) { reply_tool(id, server_.control_request_access(a)); });
    error_reply(id, -32602, "tool not found");
  }

  // Sets `failed` when the stop state could not be read; the error reply has then been sent and
  // the caller must just return. If the user has stopped the control, it does not return.
  void stop_check_or_exit(const std::string& id, bool& failed) {
    auto is = server_.stopped();
    failed = false;
    if (!is) {
      reply_tool(id, ToolResult::text(is.error(), true));
      failed = true;
      return;
    }
    if (*is) exit_stopped();
  }

  // Captures on the capture thread and answers later, so other requests can be answered before it.
  // Clients match replies by id.
  void screenshot(const std::string& id) {
    bool failed = false;
    stop_check_or_exit(id, failed);
    if (failed) return;
    offload(capture_, [this, id]() -> std::function<void()> {
      std::expected<capture::Shot, std::string> shot;
      // An exception must become an answer here: if it left the job, no answer would be queued and
      // waiting_ would stay raised.
      try {
        shot = capture::capture_main();
      } catch (const std::exception& e) {
        shot = std::unexpected(std::string("the control work stopped: ") + e.what());
      }
      if (!shot) return [this, id, error = shot.error()] { reply_tool(id, ToolResult::text(error, true)); };
      // Encoded on the worker thread, since a large image would otherwise hold up the loop.
      std::string data = platform::base64::encode(std::string_view(reinterpret_cast<const char*>(shot->png.data()), shot->png.size()));
      return [this, id, geometry = shot->geometry, data = std::move(data)]() mutable {
        // Stored on the loop's thread just before the reply goes out. A client that waits for the
        // picture before it clicks thus has its coordinates scaled by that picture, while an
        // action sent earlier still uses the previous geometry.
        server_.store_geometry(geometry);
        ToolResult r;
        r.content.push_back({Content::Kind::Image, std::move(data), "image/png"});
        r.content.push_back({Content::Kind::Text, logic::screenshot_text(geometry), {}});
        reply_tool(id, r);
      };
    });
  }

  // Checks the limits before queuing any work. Values above the maximum are refused, not lowered.
  // A depth of 0 passes this check, but 0 nodes does not.
  void tree(const std::string& id, const TreeParams& p) {
    bool failed = false;
    stop_check_or_exit(id, failed);
    if (failed) return;
    const std::uint64_t depth = p.max_depth.value_or(logic::DEFAULT_DEPTH);
    if (depth > logic::MAX_DEPTH)
      return reply_tool(id, ToolResult::text(fmt::format("max_depth must be at most {}", logic::MAX_DEPTH), true));
    const std::uint64_t nodes = p.max_nodes.value_or(logic::DEFAULT_NODES);
    if (nodes == 0 || nodes > logic::MAX_NODES)
      return reply_tool(id, ToolResult::text(fmt::format("max_nodes must be between 1 and {}", logic::MAX_NODES), true));
    // Copied when the request is handled, so frames refer to the screenshot known at that moment
    // even if another one is stored during the walk.
    const auto geometry = server_.last_geometry();
    offload(walk_, [this, id, depth, nodes, geometry]() -> std::function<void()> {
      std::expected<std::string, std::string> out;
      try {
        out = ax::tree(depth, nodes, geometry);
      } catch (const std::exception& e) {
        out = std::unexpected(std::string("the control work stopped: ") + e.what());
      }
      ToolResult r = out ? ToolResult::text(std::move(*out)) : ToolResult::text(out.error(), true);
      return [this, id, r = std::move(r)] { reply_tool(id, r); };
    });
  }

  // Members are destroyed from last to first, so both pools end before the channel and the pipe
  // their jobs write to. Keep the pools at the end.
  ControlServer server_;
  int in_, out_;
  Pipe wake_;
  platform::channel::Channel<std::function<void()>> done_;
  std::size_t waiting_ = 0;  ///< offloaded requests whose reply is not written yet
  // Each kind of work has its own thread, so a slow tree walk does not delay a screenshot. Two
  // jobs of one kind run one after the other.
  Pool capture_{"tarnwick-capture"};
  Pool walk_{"tarnwick-ax"};
};

}  // namespace

// Blocks until the input ends, which counts as success, or until starting or polling fails. A stop
// by the user does not return here but ends the process.
std::expected<void, std::string> serve(const std::filesystem::path& state_dir, int in, int out) {
  Loop loop(state_dir, in, out);
  return loop.run();
}

}  // namespace tarnwick::control::server
