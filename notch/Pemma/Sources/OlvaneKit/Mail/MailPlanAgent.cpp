/*
 * Takes a decoded mail plan from preparation through a countdown to execution, with its state kept
 * per id in runs_. show stores an empty run and has the mail controller prepare it: Preparer looks
 * up the messages, saves attachments, cuts PDFs and builds the mails, leaving notes for what it
 * could not find or refused. start accepts only a prepared or cancelled run and counts down
 * through tick; execute then lays out the steps, and next performs them one at a time, each
 * callback starting the following one. Callbacks hold a weak reference to alive_ and check it
 * before they touch the agent, which may be gone by then.
 */
#include "MailPlanAgent.hpp"

#include <algorithm>
#include <cctype>

#include "MailAgent.hpp"
#include "../Shared/MainQueue.hpp"
#include "../Shared/Uuid.hpp"
#include "MailAddress.hpp"
#include "MailBackend.hpp"
#include "MailController.hpp"
#include "MailPdf.hpp"
#include "MailPlanScripts.hpp"
#include "MailTriageStore.hpp"

namespace fs = std::filesystem;

namespace pemma {

namespace MailPlanPreparation {

namespace {

// What one preparation asked of the servers, for the controller's
// refused-sign-in state: a refusal wins, then any answer.
struct Outcomes {
  // Both flags only ever turn on, so one denied call marks the whole preparation, however many
  // calls succeed after it.
  bool denied = false, answered = false;
  void note(const MailResult& r) {
    denied |= r.outcome == MailOutcome::denied;
    answered |= r.outcome == MailOutcome::success;
  }
};

// Empty lines are dropped, a trailing newline included: "a\n\nb\n" gives "a" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Gives the resolved path only if it lies below home and no part of it under home starts with a
// dot. Both sides are resolved first, so links and ".." are followed before the comparison. With
// home /h/a, the path /h/a/x/../../b becomes /h/b, which is "../b" seen from home, and its first
// part is refused. The same test refuses hidden files and folders; home itself gives "." and is
// refused too.
std::optional<fs::path> inHome(const fs::path& path, const fs::path& home) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  const fs::path base = fs::weakly_canonical(home, ec);
  if (ec) return std::nullopt;
  const fs::path rel = real.lexically_relative(base);
  if (rel.empty() || rel == ".") return std::nullopt;
  for (const auto& part : rel) {
    const std::string s = part.string();
    if (s.empty() || s.front() == '.') return std::nullopt;
  }
  return real;
}

// The visitor for the plan's actions, with one call operator for each type in the variant. It
// holds references, so the backend, the context and the run must outlive it, and its results
// gather in the run.
struct Preparer {
  MailBackend& backend;
  const Context& context;
  MailPlanRun& run;
  Outcomes outcomes;

  std::optional<MailMessage> message(std::int64_t n) {
    // The range is checked before the cast, which would otherwise wrap: 4294967297 would become 1
    // and pick a different message.
    if (n >= INT32_MIN && n <= INT32_MAX)
      if (auto it = context.numbered.find(static_cast<int>(n)); it != context.numbered.end()) return it->second;
    run.notes.push_back(MailPlanText::format("mail.plan.missing %lld", n));
    return std::nullopt;
  }

  // The message's attachments (or those named `only`) in a new folder of
  // the work folder; the files that are there.
  std::vector<std::string> saveAttachments(const MailMessage& m, const std::optional<std::string>& only) {
    // A fresh folder for each call keeps attachments of the same name from different messages
    // apart.
    const fs::path folder = context.workDir / Uuid::random().text();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Closes the work folder to other users, and with it everything below. It comes after the
    // create call because the folder may not have existed before.
    fs::permissions(context.workDir, fs::perms::owner_all, ec);
    const MailResult r = backend.saveAttachments(m, folder.string(), only);
    outcomes.note(r);
    std::vector<std::string> out;
    if (r.outcome != MailOutcome::success) return out;
    // The backend reports the names one per line; a name with no file behind it is left out, so
    // callers get only paths that exist.
    for (const auto& name : lines(r.text))
      if (fs::exists(folder / name, ec)) out.push_back((folder / name).string());
    return out;
  }

  std::vector<std::string> attachmentNames(const MailMessage& m) {
    const MailResult r = backend.details(m, 1);
    outcomes.note(r);
    if (r.outcome != MailOutcome::success) return {};
    // The names are the part before the first 0x1e character; if there is none, find gives npos
    // and the whole text is taken.
    return lines(r.text.substr(0, r.text.find('\x1e')));
  }

  // A named file: the path, or a note for the card.
  std::optional<fs::path> namedFile(const std::string& written) {
    // The path is made absolute before both checks, and the mail carries this form. The notes show
    // the text as written, which is what the user knows.
    const fs::path p = fs::absolute(expanded(written, context.home));
    std::error_code ec;
    if (!fs::exists(p, ec)) {
      run.notes.push_back(MailPlanText::format("mail.plan.file-missing %@", written));
      return std::nullopt;
    }
    if (!attachable(p, context.home)) {
      run.notes.push_back(MailPlanText::format("mail.plan.file-refused %@", written));
      return std::nullopt;
    }
    return p;
  }

  // A file whose size cannot be read adds nothing to the sum. A problem already set is kept, so
  // the size message never hides an earlier one.
  static void checkSize(PreparedMail& mail) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& a : mail.attachments) {
      const auto size = fs::file_size(a, ec);
      if (!ec) total += size;
    }
    if (total > ATTACHMENTS_LIMIT && !mail.problem) mail.problem = std::string(MailPlanText::text("mail.plan.too-large"));
  }

  void send(const MailOutgoing& o) {
    PreparedMail mail{Uuid::random().text(), o.to, o.cc, o.subject, o.body, {}, std::nullopt};
    // A message that is not found leaves its note, and the mail is still made without those
    // attachments.
    if (o.attachmentsFrom)
      if (auto m = message(*o.attachmentsFrom)) {
        auto saved = saveAttachments(*m, std::nullopt);
        mail.attachments.insert(mail.attachments.end(), saved.begin(), saved.end());
      }
    for (const auto& f : o.files)
      if (auto p = namedFile(f)) mail.attachments.push_back(p->string());
    std::vector<std::string> all = o.to;
    all.insert(all.end(), o.cc.begin(), o.cc.end());
    // One bad address in to or cc marks the whole mail. It stays in the run with its problem, and
    // execute makes no send step for it.
    if (std::any_of(all.begin(), all.end(), [](const std::string& a) { return !MailAddress::isValid(a); }))
      mail.problem = std::string(MailPlanText::text("mail.plan.bad-address"));
    checkSize(mail);
    run.mails.push_back(std::move(mail));
  }

  // Replaces every mark in the text; {city} is another way to write {key}. The search goes on
  // behind the inserted value, so a name that itself contains "{name}" cannot make the loop run
  // forever.
  static std::string filled(std::string text, const MailMergeRecipient& r) {
    const std::pair<std::string_view, const std::string*> steps[] = {
        {"{name}", &r.name}, {"{key}", &r.key}, {"{city}", &r.key}, {"{email}", &r.email}};
    for (const auto& [mark, value] : steps)
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value->size()))
        text.replace(at, mark.size(), *value);
    return text;
  }

  // Finds the PDF first, then its pages, then makes one mail per assignment. A PDF that is missing
  // or unreadable does not stop the merge: it leaves a note, and the mails are still built so the
  // run can show them.
  void merge(const MailMerge& m, const std::optional<MailMessage>& source) {
    std::optional<fs::path> pdf;
    // A named file wins over the source message. From a message, the attachment is the one the
    // plan names, or else the first whose name ends in .pdf.
    if (m.file) {
      pdf = namedFile(*m.file);
    } else if (source) {
      std::vector<std::string> saved;
      if (m.attachment) {
        saved = saveAttachments(*source, *m.attachment);
      } else {
        for (const auto& name : attachmentNames(*source)) {
          std::string lower = name;
          // The cast to unsigned char is needed because tolower is undefined for negative values,
          // which bytes of non-ASCII names can be. The lowered copy serves only the comparison;
          // the backend gets the original name.
          for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (lower.ends_with(".pdf")) {
            saved = saveAttachments(*source, name);
            break;
          }
        }
      }
      if (!saved.empty()) pdf = saved.front();
      else run.notes.push_back(std::string(MailPlanText::text("mail.plan.no-pdf")));
    }
    MailPdf::Pages pages;
    if (pdf) {
      if (m.splitPages) {
        const fs::path folder = context.workDir / Uuid::random().text();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (auto split = MailPdf::split(*pdf, folder)) pages = std::move(*split);
        else run.notes.push_back(std::string(MailPlanText::text("mail.plan.no-pdf")));
      } else if (!MailPdf::opens(*pdf)) {
        run.notes.push_back(std::string(MailPlanText::text("mail.plan.no-pdf")));
      }
    }
    std::vector<MailMergeMatching::Assignment> assignments;
    // Without splitting there is nothing to match: the recipients keep their order and each gets
    // the same whole file.
    if (m.splitPages) assignments = MailMergeMatching::assign(pages.texts, m.recipients, m.matchByKey);
    else
      for (const auto& r : m.recipients) assignments.push_back({r, std::nullopt, false});
    for (std::size_t i = 0; i < assignments.size(); ++i) {
      const auto& a = assignments[i];
      PreparedMail mail{Uuid::random().text(), {a.recipient.email}, {}, filled(m.subject, a.recipient),
                        filled(m.body, a.recipient), {}, std::nullopt};
      if (m.splitPages) {
        // If no pages were read, files is empty and each recipient ends here. The branch below is
        // therefore reached only with a PDF at hand, which is why it reads pdf without a check.
        if (!a.page || *a.page >= pages.files.size()) {
          mail.problem = std::string(MailPlanText::text("mail.plan.no-page"));
        } else {
          // Each recipient's copy in a folder of its own: two recipients
          // with one key never share (or overwrite) a file.
          const fs::path page = pages.files[*a.page];
          // The second recipient's copy goes to "<folder>/r2/", beside the page files.
          const fs::path folder = page.parent_path() / ("r" + std::to_string(i + 1));
          const fs::path copy = folder / MailMergeMatching::pageFileName(pdf->filename().string(), a.recipient.key, *a.page);
          std::error_code ec;
          fs::create_directories(folder, ec);
          // copy_file without options fails on an existing target, so that is removed first.
          fs::remove(copy, ec);
          fs::copy_file(page, copy, ec);
          mail.attachments.push_back(copy.string());
        }
      } else if (pdf) {
        mail.attachments.push_back(pdf->string());
      }
      // Set without looking at an earlier problem, so a bad address replaces a missing page as the
      // message shown.
      if (!MailAddress::isValid(a.recipient.email)) mail.problem = std::string(MailPlanText::text("mail.plan.bad-address"));
      checkSize(mail);
      run.mails.push_back(std::move(mail));
    }
  }

  void operator()(const MailPlanSort& s) {
    MailPlanRun::Sort entry{s.action, {}};
    for (auto n : s.messages)
      if (auto m = message(n)) entry.messages.push_back(*m);
    // A sort whose messages were all missing is dropped, and only its notes remain.
    if (!entry.messages.empty()) run.sorts.push_back(std::move(entry));
  }
  void operator()(const MailPlanReply& r) {
    if (auto m = message(r.message)) run.replies.push_back({*m, r.body});
  }
  void operator()(const MailOutgoing& o) { send(o); }
  void operator()(const MailMerge& m) {
    std::optional<MailMessage> source;
    // If the numbered message is missing, its note is written and the merge goes on as one without
    // a source.
    if (m.fromMessage) source = message(*m.fromMessage);
    merge(m, source);
  }
  void operator()(const MailPlanSave& s) {
    auto m = message(s.message);
    if (!m) return;
    // The check uses the expanded path, but the run keeps the folder as written; next expands it
    // again when it saves.
    if (!savableFolder(fs::absolute(expanded(s.folder, context.home)), context.home)) {
      run.notes.push_back(MailPlanText::format("mail.plan.folder-refused %@", s.folder));
      return;
    }
    run.saves.push_back({*m, s.folder});
  }
};

}  // namespace

// Only "~" and "~/" at the start are expanded; "~/Docs" becomes Docs under home. Other paths pass
// unchanged, relative ones included, so callers make the result absolute where they need that.
fs::path expanded(const std::string& path, const fs::path& home) {
  if (path == "~") return home;
  if (path.starts_with("~/")) return home / path.substr(2);
  return fs::path(path);
}

// The type is tested on the resolved path, so a link counts as what it points to, and that target
// has to lie under home as well.
bool attachable(const fs::path& path, const fs::path& home) {
  auto real = inHome(path, home);
  std::error_code ec;
  return real && fs::is_regular_file(*real, ec);
}

// A folder that does not exist yet is accepted, since next creates it before saving; an existing
// path must be a directory.
bool savableFolder(const fs::path& path, const fs::path& home) {
  auto real = inHome(path, home);
  std::error_code ec;
  return real && (!fs::exists(*real, ec) || fs::is_directory(*real, ec));
}

MailPlanRun prepare(MailBackend& backend, const MailPlan& plan, const Context& context, bool* refused) {
  MailPlanRun run;
  // Passed to visit as an lvalue, so the same object handles the actions in plan order and its
  // outcomes add up.
  Preparer p{backend, context, run, {}};
  for (const auto& action : plan.actions) std::visit(p, action);
  // The pointer may be null when the caller does not need to know of a refusal.
  if (refused) *refused = p.outcomes.denied;
  run.phase = MailPlanPhase::of(MailPlanPhase::Kind::ready);
  return run;
}

}  // namespace MailPlanPreparation

// One execution: the run's steps in their fixed order, and the counts.
struct MailPlanAgent::Execution {
  // One step is one call to the mail controller. Which fields are filled depends on the kind; the
  // rest stay at their defaults.
  struct Step {
    enum class Kind { sort, reply, save, send };
    Kind kind = Kind::sort;
    MailRuleAction action;
    MailMessage message;
    std::string text;       ///< reply: the body; save: the folder as written
    std::size_t mail = 0;   ///< send: its place in `mails`
  };
  std::string id;
  std::vector<Step> steps;
  std::vector<PreparedMail> mails;
  // Index of the next step to start. It moves on before a step begins, so a callback that calls
  // next again picks up the following one.
  std::size_t at = 0;
  std::int64_t ok = 0, failed = 0, total = 0;
};

// Empties the work folder, so attachments and pages from an earlier session do not pile up. The
// folder must therefore hold nothing but this agent's files. A missing folder is no error.
MailPlanAgent::MailPlanAgent(MailController& mail, MainQueue& queue, fs::path workDir, Services services)
    : mail_(mail), queue_(queue), workDir_(std::move(workDir)), services_(std::move(services)) {
  std::error_code ec;
  fs::remove_all(workDir_, ec);
}

MailPlanAgent::~MailPlanAgent() { *alive_ = false; }

// Returns the pointer itself by reference, so the same call reads and sets it; it is null until
// set.
MailPlanAgent*& MailPlanAgent::program() {
  static MailPlanAgent* agent = nullptr;
  return agent;
}

// Null for an unknown id. The pointer goes into runs_, so it must not be used once that entry is
// gone.
const MailPlanRun* MailPlanAgent::run(const std::string& id) const {
  auto it = runs_.find(id);
  return it == runs_.end() ? nullptr : &it->second;
}

// The first account with an address is taken; accounts without one are skipped.
std::optional<std::string> MailPlanAgent::myAddress() const {
  for (const auto& [name, address] : MailAgent::context().accounts)
    if (!address.empty()) return address;
  return std::nullopt;
}

// The phase changes of a countdown and an execution go through here, so the listener hears of
// each. An unknown id is ignored.
void MailPlanAgent::setPhase(const std::string& id, MailPlanPhase phase) {
  auto it = runs_.find(id);
  if (it == runs_.end()) return;
  it->second.phase = phase;
  if (services_.changed) services_.changed();
}

void MailPlanAgent::show(const MailPlan& plan, const std::string& id) {
  // The first call for an id wins. The empty run goes in before the work starts, so a repeated
  // call during preparation does not start a second one.
  if (runs_.contains(id)) return;
  runs_[id] = MailPlanRun{};
  if (services_.changed) services_.changed();
  MailPlanPreparation::Context context{MailAgent::context().numbered, workDir_,
                                       services_.home ? services_.home() : fs::path()};
  // The job fills this run and the callback moves it into runs_. The job's MailResult only tells
  // the controller whether a sign-in was refused; the callback does not read it.
  auto prepared = std::make_shared<MailPlanRun>();
  std::weak_ptr<bool> alive = alive_;
  mail_.run(
      [plan, context, prepared](MailBackend& backend) {
        bool refused = false;
        *prepared = MailPlanPreparation::prepare(backend, plan, context, &refused);
        // A refused sign-in shows as the inbox's refused state.
        return refused ? MailResult::refused({}) : MailResult::failed({});
      },
      [this, alive, id, prepared](MailResult) {
        // Must come before any use of this: the agent may have been destroyed while the job ran.
        if (alive.expired()) return;
        runs_[id] = std::move(*prepared);
        if (services_.changed) services_.changed();
      });
}

void MailPlanAgent::start(const std::string& id) {
  auto it = runs_.find(id);
  if (it == runs_.end()) return;
  const auto kind = it->second.phase.kind;
  // A run that is counting down, running or done is left alone, so a second press cannot send its
  // mails twice.
  if (kind != MailPlanPhase::Kind::ready && kind != MailPlanPhase::Kind::cancelled) return;
  // Clears the mark of an earlier cancel, which would otherwise end the new countdown at its first
  // tick.
  cancelled_.erase(id);
  // Only the newest countdown of a run may execute: an older one still
  // waiting out its second ends at its next look.
  const std::uint64_t generation = ++generation_[id];
  // A snapshot of the run: what executes is what stood there at the start, while phase changes go
  // to the entry in runs_.
  auto copy = std::make_shared<MailPlanRun>(it->second);
  std::weak_ptr<bool> alive = alive_;
  queue_.after(0, [this, alive, id, generation, copy] {
    if (!alive.expired()) tick(id, generation, COUNTDOWN, copy);
  });
}

void MailPlanAgent::tick(const std::string& id, std::uint64_t generation, std::int64_t left,
                         std::shared_ptr<MailPlanRun> copy) {
  // Start, cancel and start again within a second: the first countdown wakes with generation 1,
  // finds 2 and ends without touching the phase.
  if (generation_[id] != generation) return;
  // Looked at before the zero check, so a cancel in the last second still stops the run.
  if (cancelled_.contains(id)) {
    setPhase(id, MailPlanPhase::of(MailPlanPhase::Kind::cancelled));
    return;
  }
  // From a left of 3 the phase shows 3, 2 and 1, one COUNTDOWN_SECOND apart, and the fourth call
  // executes.
  if (left == 0) {
    execute(id, *copy);
    return;
  }
  setPhase(id, MailPlanPhase::countdown(left));
  std::weak_ptr<bool> alive = alive_;
  queue_.after(COUNTDOWN_SECOND, [this, alive, id, generation, left, copy] {
    if (!alive.expired()) tick(id, generation, left - 1, copy);
  });
}

// The mark is set in every phase, but only a countdown changes to cancelled at once. A running
// execution finds the mark when next reaches its following step, and the step already under way is
// finished.
void MailPlanAgent::cancel(const std::string& id) {
  cancelled_.insert(id);
  if (const MailPlanRun* r = run(id); r && r->phase.kind == MailPlanPhase::Kind::countdown)
    setPhase(id, MailPlanPhase::of(MailPlanPhase::Kind::cancelled));
}

void MailPlanAgent::execute(const std::string& id, const MailPlanRun& copy) {
  auto e = std::make_shared<Execution>();
  e->id = id;
  e->total = copy.stepCount();
  // The whole list is kept, mails with a problem included, so that a send step's index still fits.
  e->mails = copy.mails;
  using Kind = Execution::Step::Kind;
  // The order is fixed here: sorts, replies, saves and then sends, whatever order the plan had. A
  // sort over three messages becomes three steps, each counted by itself. Sends have to stay last,
  // because a cancel found at a send ends the list.
  for (const auto& s : copy.sorts)
    for (const auto& m : s.messages) e->steps.push_back({Kind::sort, s.action, m, {}, 0});
  for (const auto& r : copy.replies) e->steps.push_back({Kind::reply, {}, r.message, r.body, 0});
  for (const auto& s : copy.saves) e->steps.push_back({Kind::save, {}, s.message, s.folder, 0});
  for (std::size_t i = 0; i < copy.mails.size(); ++i)
    if (!copy.mails[i].problem) e->steps.push_back({Kind::send, {}, {}, {}, i});
  setPhase(id, MailPlanPhase::running(0, e->total));
  next(e);
}

// Finished steps are the sum of both counts, so a failure also moves the progress forward.
void MailPlanAgent::count(const std::shared_ptr<Execution>& e, bool ok) {
  (ok ? e->ok : e->failed) += 1;
  setPhase(e->id, MailPlanPhase::running(e->ok + e->failed, e->total));
}

// Starts one step and returns; its callback counts the result and calls next again, so two steps
// never overlap. The loop itself goes round only for steps skipped after a cancel. The shared
// Execution is kept alive by the callbacks that hold it.
void MailPlanAgent::next(std::shared_ptr<Execution> e) {
  using Kind = Execution::Step::Kind;
  std::weak_ptr<bool> alive = alive_;
  while (e->at < e->steps.size()) {
    // Copied, with the index already moved on, so the step does not depend on the list while its
    // call is under way.
    const Execution::Step step = e->steps[e->at++];
    const bool cancelled = cancelled_.contains(e->id);
    switch (step.kind) {
      case Kind::sort:
        // Continues the while loop, not the switch: the step is skipped without being counted.
        if (cancelled) continue;
        mail_.perform(step.action, step.message, MailReason{MailReason::Kind::manual, {}}, [this, alive, e](bool ok) {
          if (alive.expired()) return;
          count(e, ok);
          next(e);
        });
        return;
      case Kind::reply:
        mail_.run([m = step.message, body = step.text](MailBackend& b) { return b.replyDraft(m, body); },
                  [this, alive, e](MailResult r) {
                    if (alive.expired()) return;
                    count(e, r.outcome == MailOutcome::success);
                    next(e);
                  });
        return;
      case Kind::save: {
        // Saves also stop at a cancel: a save the user called off writes nothing.
        if (cancelled) continue;
        // The run holds the folder as written, so "~" is expanded here.
        const fs::path folder =
            MailPlanPreparation::expanded(step.text, services_.home ? services_.home() : fs::path());
        std::error_code ec;
        fs::create_directories(folder, ec);
        mail_.run([m = step.message, folder](MailBackend& b) { return b.saveAttachments(m, folder.string(), std::nullopt); },
                  [this, alive, e](MailResult r) {
                    if (alive.expired()) return;
                    count(e, r.outcome == MailOutcome::success);
                    next(e);
                  });
        return;
      }
      case Kind::send: {
        if (cancelled) {
          // The break leaves only the switch; setting the index to the end is what ends the loop
          // and leads to the done phase.
          e->at = e->steps.size();
          break;
        }
        const PreparedMail& mail = e->mails[step.mail];
        // No pause is needed after the final mail: of three mails, index 2 gives 2 + 1 = 3.
        const bool last = step.mail + 1 == e->mails.size();
        mime::Outgoing out;
        out.to = mail.to;
        out.cc = mail.cc;
        out.subject = mail.subject;
        out.body = mail.body;
        out.attachments = mail.attachments;
        mail_.run([out](MailBackend& b) { return b.send("", out); },
                  [this, alive, e, mail, last](MailResult r) {
                    if (alive.expired()) return;
                    const bool ok = r.outcome == MailOutcome::success;
                    count(e, ok);
                    // Only a mail that went out is recorded, with the bare file names of its
                    // attachments, since the paths lead into the work folder or to the user's own
                    // files.
                    if (ok) {
                      std::vector<std::string> names;
                      for (const auto& a : mail.attachments) names.push_back(fs::path(a).filename().string());
                      mail_.store().recordSent(MailSentEntry{services_.newId ? services_.newId() : Uuid::random().text(),
                                                             services_.now ? services_.now() : 0, mail.to, mail.subject,
                                                             names});
                    }
                    if (last) {
                      next(e);
                    } else {
                      // Spaces the mails apart. The cancel mark is read again after the pause, so
                      // a cancel during it stops the next mail.
                      queue_.after(SEND_PAUSE, [this, alive, e] {
                        if (!alive.expired()) next(e);
                      });
                    }
                  });
        return;
      }
    }
  }
  // Reached after a cancel as well; the counts then cover only the steps that ran.
  setPhase(e->id, MailPlanPhase::done(e->ok, e->failed));
}

// Sends the first mail without a problem to the user's own address, with its text and attachments
// but without its cc. It does nothing if the run, an own address or such a mail is missing. The
// phase and the record of sent mails stay as they are.
void MailPlanAgent::sendTest(const std::string& id) {
  const MailPlanRun* r = run(id);
  const auto to = myAddress();
  if (!r || !to) return;
  auto first = std::find_if(r->mails.begin(), r->mails.end(), [](const PreparedMail& m) { return !m.problem; });
  if (first == r->mails.end()) return;
  mime::Outgoing out;
  out.to = {*to};
  out.subject = "[Test] " + first->subject;
  out.body = first->body;
  out.attachments = first->attachments;
  std::weak_ptr<bool> alive = alive_;
  mail_.run([out](MailBackend& b) { return b.send("", out); }, [this, alive, id, to](MailResult result) {
    if (alive.expired() || result.outcome != MailOutcome::success) return;
    // The run is looked up again by id, since the entry may have changed while the mail was being
    // sent.
    if (auto it = runs_.find(id); it != runs_.end()) {
      it->second.testSentTo = *to;
      if (services_.changed) services_.changed();
    }
  });
}

}  // namespace pemma
