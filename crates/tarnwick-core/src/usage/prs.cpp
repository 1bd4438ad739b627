/*
 * Asks GitHub, through the gh command line, for the pull requests the user merged between two
 * instants and turns the answer into a PrsWeek or a typed PrsError. merged_prs builds the
 * arguments with gh_args, runs the child and hands its exit state and output to interpret_output,
 * which passes a clean exit on to parse_gh_output. Parsing collects raw nodes first and converts
 * their dates only once the whole reply has proved to be well formed. Nothing is kept between
 * calls. The wording shown to the user is chosen later, when PrsError::text is called, so it
 * follows the interface language at that moment.
 */
#include <tarnwick_core/usage/prs.hpp>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/rfc3339.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::usage::prs {

namespace {

using platform::lang::tr;
using namespace std::chrono;

// Shifts the instant by its offset to get the local wall clock, then writes that clock with the
// offset as suffix, so the text still names the same instant. The sign is split off first because
// division and remainder of a negative offset would put minus signs inside the digits: -12600 s
// becomes '-' and 12600, giving 3 hours and 1800 / 60 = 30 minutes, "-03:30". Odd seconds in an
// offset are dropped.
std::string format_bound(Bound b) {
  auto local = b.at + b.offset;
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{local - day};
  long off = b.offset.count();
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count(), sign,
                     off / 3600, (off % 3600) / 60);
}

// A pull request as the reply spells it; merged_at stays text here and becomes an instant in
// parse_gh_output.
struct Node {
  std::string title, url, merged_at, repository;
  std::uint64_t additions = 0, deletions = 0, changed_files = 0;
};

// The position of a name in these arrays is the index the read callbacks branch on, so reordering
// one means changing its callback too.
constexpr std::string_view NODE_FIELDS[] = {"title", "url", "mergedAt", "additions", "deletions", "changedFiles", "repository"};
constexpr json::StructShape NODE_SPEC{"Node", NODE_FIELDS, 0b111'1111, 7};
constexpr std::string_view REPO_FIELDS[] = {"nameWithOwner"};
constexpr json::StructShape REPO_SPEC{"Repository", REPO_FIELDS, 0b1, 1};
constexpr std::string_view SEARCH_FIELDS[] = {"issueCount", "nodes"};
constexpr json::StructShape SEARCH_SPEC{"Search", SEARCH_FIELDS, 0b11, 2};
constexpr std::string_view DATA_FIELDS[] = {"search"};
constexpr json::StructShape DATA_SPEC{"Data", DATA_FIELDS, 0b1, 1};
constexpr std::string_view ERROR_FIELDS[] = {"message"};
constexpr json::StructShape ERROR_SPEC{"ApiError", ERROR_FIELDS, 0b1, 1};
constexpr std::string_view RESPONSE_FIELDS[] = {"data", "errors"};
// Unlike the other shapes, this one sets no bits: a reply may carry only one of the two members,
// and parse_gh_output checks for `data` itself.
constexpr json::StructShape RESPONSE_SPEC{"Response", RESPONSE_FIELDS, 0, 0};

Node read_node(json::Reader& r) {
  Node n;
  json::read_struct(r, NODE_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: n.title = r.read_string(); break;
      case 1: n.url = r.read_string(); break;
      case 2: n.merged_at = r.read_string(); break;
      case 3: n.additions = r.read_u64(); break;
      case 4: n.deletions = r.read_u64(); break;
      case 5: n.changed_files = r.read_u64(); break;
      // Index 6, `repository`, is a nested object; its single field is flattened into the node.
      default:
        json::read_struct(r, REPO_SPEC, [&](std::size_t) { n.repository = r.read_string(); });
        break;
    }
  });
  return n;
}

}  // namespace

// The inline fragment is needed because a search of type ISSUE yields a union; the is:pr term in
// gh_args keeps out plain issues, which would come back without these fields.
const std::string_view QUERY =
    "query($q: String!) { search(query: $q, type: ISSUE, first: 100) { issueCount nodes { ... on PullRequest { title "
    "url mergedAt additions deletions changedFiles repository { nameWithOwner } } } } }";

std::string PrsError::text() const {
  // This local hides the member of the same name, so every message and sign test below works on
  // the text in the chosen language.
  const std::string& detail = !detail_es.empty() && platform::lang::spanish() ? detail_es : this->detail;
  // What gh says when nobody is signed in, or when GitHub cannot be reached.
  auto says = [&](std::initializer_list<std::string_view> signs) {
    // A plain, case-sensitive substring search; one matching sign is enough.
    return std::any_of(signs.begin(), signs.end(), [&](std::string_view s) { return detail.find(s) != std::string::npos; });
  };
  switch (kind) {
    case Kind::Missing:
      return std::string(tr("GitHub's command line (gh) is not installed: install the gh package, sign in with "
                            "\"gh auth login\" and open the dashboard again to see your merged pull requests",
                            "La línea de comandos de GitHub (gh) no está instalada: instala el paquete gh, inicia sesión con "
                            "\"gh auth login\" y vuelve a abrir el panel para ver tus pull requests fusionados"));
    case Kind::Spawn: return fmt::format(fmt::runtime(tr("could not run gh: {}", "no se pudo ejecutar gh: {}")), detail);
    case Kind::Failed:
      if (says({"gh auth login", "not logged", "authentication required"}))
        return std::string(tr("Not signed in to GitHub: run \"gh auth login\" in a terminal, then open the dashboard again",
                              "No has iniciado sesión en GitHub: ejecuta \"gh auth login\" en una terminal y vuelve a abrir "
                              "el panel"));
      if (says({"error connecting to", "dial tcp", "no such host", "network is unreachable", "Could not resolve"}))
        return fmt::format(fmt::runtime(tr("GitHub cannot be reached (is this computer offline?): {}",
                                           "No se puede llegar a GitHub (¿este ordenador está sin conexión?): {}")),
                           detail);
      return fmt::format(fmt::runtime(tr("gh failed: {}", "gh falló: {}")), detail);
    case Kind::BadResponse: return fmt::format(fmt::runtime(tr("invalid gh response: {}", "respuesta de gh inválida: {}")), detail);
    case Kind::Api: return fmt::format(fmt::runtime(tr("GitHub returned errors: {}", "GitHub devolvió errores: {}")), detail);
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return detail;
}

// Each element is one whole argument, so the spaces and colons in the search need no quoting. The
// second -f fills the query's $q variable.
std::vector<std::string> gh_args(Bound from, Bound to) {
  return {"api", "graphql", "-f", "query=" + std::string(QUERY), "-f",
          "q=is:pr is:merged author:@me merged:" + format_bound(from) + ".." + format_bound(to)};
}

std::expected<PrsWeek, PrsError> merged_prs(Bound from, Bound to, seconds limit) {
  host::Command gh = host::command("gh");
  for (auto& arg : gh_args(from, to)) gh.argv.push_back(std::move(arg));
  // A hung gh would otherwise keep the loader busy and the window redrawing.
  gh.timeout = limit;
  auto ran = platform::process::run(gh);
  if (!ran) {
    switch (ran.error().kind) {
      case platform::process::ErrorKind::NotFound: return std::unexpected(PrsError{PrsError::Kind::Missing, std::strerror(ENOENT)});
      case platform::process::ErrorKind::TimedOut:
        return std::unexpected(PrsError{PrsError::Kind::Failed, fmt::format("timed out after {} s", limit.count()),
                                        fmt::format("se agotó el tiempo tras {} s", limit.count())});
      case platform::process::ErrorKind::SpawnFailed: break;
    }
    return std::unexpected(PrsError{PrsError::Kind::Spawn, ran.error().detail});
  }
  return interpret_output(ran->exit_code, ran->signal, ran->out, ran->err);
}

std::expected<PrsWeek, PrsError> interpret_output(int exit_code, int signal, std::string_view out, std::string_view err) {
  // Either sign of failure discards standard output; gh's own error text is preferred, and the
  // exit number is used only when that text is blank.
  if (signal != 0 || exit_code != 0) {
    std::string text(platform::text::trim(platform::utf8::lossy(err)));
    if (!text.empty()) return std::unexpected(PrsError{PrsError::Kind::Failed, std::move(text)});
    // A signal has no exit code: its number stands in its place.
    if (signal)
      return std::unexpected(PrsError{PrsError::Kind::Failed, fmt::format("exit code {} (signal)", signal),
                                      fmt::format("código de salida {} (señal)", signal)});
    return std::unexpected(PrsError{PrsError::Kind::Failed, fmt::format("exit code {}", exit_code),
                                    fmt::format("código de salida {}", exit_code)});
  }
  return parse_gh_output(platform::utf8::lossy(out));
}

std::expected<PrsWeek, PrsError> parse_gh_output(std::string_view text) {
  json::Reader r(text);
  std::optional<std::pair<std::uint64_t, std::vector<Node>>> data;
  std::vector<std::string> errors;
  json::read_struct(r, RESPONSE_SPEC, [&](std::size_t i) {
    // A null member counts as absent, so `"data": null` beside a list of errors ends as Api with
    // GitHub's messages rather than as BadResponse.
    if (r.take_null()) return;
    if (i == 1) {
      if (!r.begin_array("a sequence")) return;
      while (r.ok() && r.next_element()) {
        std::string message;
        json::read_struct(r, ERROR_SPEC, [&](std::size_t) { message = r.read_string(); });
        errors.push_back(std::move(message));
      }
      return;
    }
    std::pair<std::uint64_t, std::vector<Node>> search;
    json::read_struct(r, DATA_SPEC, [&](std::size_t) {
      json::read_struct(r, SEARCH_SPEC, [&](std::size_t j) {
        if (j == 0) {
          search.first = r.read_u64();
          return;
        }
        if (!r.begin_array("a sequence")) return;
        while (r.ok() && r.next_element()) search.second.push_back(read_node(r));
      });
    });
    // Set only after the object was read, which lets an empty search result be told apart from no
    // data at all.
    data = std::move(search);
  });
  r.finish();
  // Must come before the collected values are used, since a reader that failed midway leaves them
  // partly filled.
  if (!r.ok()) return std::unexpected(PrsError{PrsError::Kind::BadResponse, r.error().text()});
  // Errors win even when data came with them, so a partial answer is not shown as a full week.
  // Messages "a" and "b" become "a; b".
  if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    return std::unexpected(PrsError{PrsError::Kind::Api, std::move(joined)});
  }
  if (!data) return std::unexpected(PrsError{PrsError::Kind::BadResponse, "missing `data`", "falta `data`"});
  PrsWeek week;
  // Can exceed the number of rows: with 250 matches the total is 250 while the query returns at
  // most 100 nodes.
  week.total = data->first;
  for (Node& n : data->second) {
    auto at = parse_rfc3339(n.merged_at);
    // One unreadable date rejects the whole week instead of dropping its row.
    if (!at) return std::unexpected(PrsError{PrsError::Kind::BadResponse, fmt::format("mergedAt `{}`: {}", n.merged_at, at.error())});
    week.prs.push_back(MergedPr{std::move(n.title), std::move(n.url), std::move(n.repository), *at, n.additions, n.deletions,
                                n.changed_files});
  }
  return week;
}

std::expected<sys_seconds, std::string> parse_rfc3339(std::string_view s) {
  const auto at = platform::rfc3339::parse(s);
  if (!at) return std::unexpected(std::string("not an RFC 3339 date and time"));
  // Fractions are cut towards the past: 12:00:00.9 becomes 12:00:00.
  return std::chrono::floor<std::chrono::seconds>(*at);
}

}  // namespace tarnwick_core::usage::prs
