// The on-device brain's turns, tools and mail drafts.
#include "VoiceBrain.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "../Shared/MainQueue.hpp"
#include "../Pills/PillCatalog.hpp"
#include "EntityResolver.hpp"
#include "VoiceQuery.hpp"
#include "VoiceText.hpp"

namespace pemma {

// Runs the on-device model for a voice turn: it offers the model a set of tools, passes its answer
// on piece by piece, and separately drafts mail text. The tools carry out no command themselves;
// they append intents to a collector shared with the session, and the turn's result returns those
// intents with the full text. Model calls run on worker threads, while callbacks and the decision
// of who finishes a call stay on the main queue. Each call ends through the model's result, the
// time limit or a failed start, whichever comes first. The collector is locked because tools and
// readers may be on different threads.
void IntentCollector::append(VoiceIntent intent) {
  std::lock_guard g(lock_);
  intents_.push_back(std::move(intent));
}
void IntentCollector::clear() {
  std::lock_guard g(lock_);
  intents_.clear();
}
// Returns a copy made under the lock, so the caller can walk through it while a tool appends more.
std::vector<VoiceIntent> IntentCollector::intents() const {
  std::lock_guard g(lock_);
  return intents_;
}
bool IntentCollector::any() const {
  std::lock_guard g(lock_);
  return !intents_.empty();
}

namespace BrainTools {

namespace {
// Gives an empty string for an id outside the catalogue, so callers check inCatalogue first.
std::string catalogueName(const std::string& id) {
  for (const PillDefinition& d : PillCatalog::all())
    if (d.id == id) return std::string(d.name);
  return {};
}
bool inCatalogue(const std::string& id) {
  const auto all = PillCatalog::all();
  return std::any_of(all.begin(), all.end(), [&](const PillDefinition& d) { return d.id == id; });
}
std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(with)) + p;
  return out;
}
}  // namespace

// What a tool answers when the brain was made without the program's state.
constexpr const char* NO_WORLD = "nothing is known of the island here";

// A pill added, removed or made main: what needs no look at the island.
std::string pillChange(const std::string& action, const std::string& pillName, IntentCollector& collector) {
  // The model passes on the name as the user said it, so it is resolved to a catalogue id before
  // any intent is made. An unknown name queues nothing, and the reply tells the model why.
  const auto id = EntityResolver::resolve(pillName, PillCatalog::all());
  if (!id) return "unknown pill: " + pillName;
  if (action == "add") collector.append(VoiceIntent::pill(VoiceIntent::Kind::pillAdd, *id));
  else if (action == "remove") collector.append(VoiceIntent::pill(VoiceIntent::Kind::pillRemove, *id));
  else if (action == "setMain") collector.append(VoiceIntent::pill(VoiceIntent::Kind::pillSetMain, *id));
  return action + " " + *id;
}

// Listing reads the island's state and queues nothing; the other actions go to pillChange, which
// needs the catalogue alone.
std::string pill(const std::string& action, const std::string& pillName, IntentCollector& collector, BrainWorld& world) {
  if (action == "list") {
    // A set, so the main pill is named once even if it is also among the active integrations.
    std::set<std::string> ids = world.activeIntegrations();
    ids.insert(world.mainPillId());
    std::vector<std::string> names;
    for (const auto& id : ids)
      if (inCatalogue(id)) names.push_back(catalogueName(id));
    // The set is ordered by id, so the names need a sort of their own to come out alphabetically.
    std::sort(names.begin(), names.end());
    return "Active pills: " + (names.empty() ? std::string("none") : joined(names, ", "));
  }
  return pillChange(action, pillName, collector);
}

std::string music(const std::string& action, const std::string& query, IntentCollector& collector) {
  using K = VoiceIntent::Kind;
  // Search and playlist need a query: with an empty one no intent is queued, as there would be
  // nothing to look for.
  if (action == "play") collector.append(VoiceIntent::musicPlay());
  else if (action == "pause") collector.append(VoiceIntent::of(K::musicPause));
  else if (action == "next") collector.append(VoiceIntent::of(K::musicNext));
  else if (action == "prev") collector.append(VoiceIntent::of(K::musicPrevious));
  else if (action == "volumeUp") collector.append(VoiceIntent::of(K::musicVolumeUp));
  else if (action == "volumeDown") collector.append(VoiceIntent::of(K::musicVolumeDown));
  else if (action == "search" && !query.empty()) collector.append(VoiceIntent::musicPlaySearch(query));
  else if (action == "playlist" && !query.empty()) collector.append(VoiceIntent::musicPlayPlaylist(query));
  return "music " + action;
}

// Builds one line of plain English for the model, which words the final answer itself: the main
// pill, the active ones, the sessions, and the track if one is playing.
std::string status(BrainWorld& world) {
  const std::string mainId = world.mainPillId();
  // A main pill that isn't in the catalogue is shown by its raw id, so the line never lacks a
  // name.
  const std::string mainName = inCatalogue(mainId) ? catalogueName(mainId) : mainId;
  std::vector<std::string> active;
  for (const auto& id : world.activeIntegrations())
    if (inCatalogue(id)) active.push_back(catalogueName(id));
  std::sort(active.begin(), active.end());
  // Inserted after the sort, so that the main pill leads the list whatever its name is.
  active.insert(active.begin(), mainName);
  std::vector<std::string> lines{"Main pill: " + mainName + ". Active: " + joined(active, ", ")};
  std::vector<std::string> sessions;
  for (const auto& [name, state] : world.tasks())
    if (state != "idle") sessions.push_back(name + " (" + state + ")");
  lines.push_back(sessions.empty() ? "No active sessions" : "Sessions: " + joined(sessions, ", "));
  // The title is asked for only while music plays, so a paused track isn't reported as playing.
  if (world.musicPlaying()) {
    if (auto title = world.trackTitle()) lines.push_back("Now playing: " + *title);
  }
  return joined(lines, ". ");
}

std::string service(const std::string& topic, BrainWorld& world) {
  // The topic is free text from the model, so it may match nothing; the reply then names the bad
  // value, which lets the model try another.
  const auto t = voiceTopic(topic);
  if (!t) return "unknown topic: " + topic;
  // French maps to "fr-FR" and every other language setting to "en-US", the two languages the
  // answers are written in.
  return world.answer(*t, world.voiceLanguage() == "fr" ? "fr-FR" : "en-US");
}

std::string mail(const std::string& recipient, const std::string& file, const std::string& subject,
                 const std::string& body, IntentCollector& collector) {
  // Reads a dictated address as an email address where it can; otherwise the recipient stays as
  // given, such as a contact's name.
  const std::string to = VoiceQuery::spokenEmail(recipient).value_or(recipient);
  // An empty or blank argument becomes no value, which marks the field as missing. A value with
  // real text is passed on untrimmed.
  const auto given = [](const std::string& v) -> std::optional<std::string> {
    if (VoiceText::trimmedBlanks(v).empty()) return std::nullopt;
    return v;
  };
  collector.append(VoiceIntent::mailing(MailRequest{.recipient = to, .file = given(file), .subject = given(subject),
                                                    .body = given(body)}));
  return "mail prepared for " + to;
}

// The handlers capture by value, so each holds its own share of the collector and the world, and
// both live as long as the session keeps its tools.
std::vector<ModelTool> all(std::shared_ptr<IntentCollector> collector, std::shared_ptr<BrainWorld> world) {
  using Args = std::map<std::string, std::string>;
  // An argument the model left out reads as an empty string, the same as one it sent empty.
  const auto arg = [](const Args& a, const char* name) {
    auto it = a.find(name);
    return it == a.end() ? std::string() : it->second;
  };
  return {
      {"pill", "Add, remove, set as main, or list pills in the notch. Use the pill name the user said.",
       {{"action", "Action: add | remove | setMain | list"},
        {"pillName", "Pill name as the user said it, e.g. GitHub, Cursor, n8n. Empty for list."}},
       [=](const Args& a) {
         const std::string action = arg(a, "action");
         // Without a world, pills can still be added, removed or made main, as this takes only the
         // catalogue; a list would need the island's state.
         if (!world) return action == "list" ? std::string(NO_WORLD) : pillChange(action, arg(a, "pillName"), *collector);
         return pill(action, arg(a, "pillName"), *collector, *world);
       }},
      {"music", "Control music playback: play, pause, next, previous, volumeUp, volumeDown, search, playlist",
       {{"action", "Action: play | pause | next | prev | volumeUp | volumeDown | search | playlist"},
        {"query", "Track or playlist name for search/playlist. Empty for other actions."}},
       [=](const Args& a) { return music(arg(a, "action"), arg(a, "query"), *collector); }},
      {"status", "Report tarnwick status: active pills, current agent sessions, music now playing",
       {{"query", "What to report: pills | sessions | music | all"}},
       [=](const Args&) { return world ? status(*world) : std::string(NO_WORLD); }},
      {"service",
       "Real data from tarnwick: Stripe sales and balance, GitHub stars/PRs/CI, Vercel deployments, Resend emails, n8n "
       "runs, Notion pages, Cal.com bookings, agent sessions (Claude Code\u2026), Claude/Codex plan usage, music now "
       "playing, active pills, weather today or tomorrow.",
       {{"topic", "One of: stripe, github, vercel, resend, n8n, notion, calcom, agents, claudePlan, codexPlan, music, "
                  "pills, weatherToday, weatherTomorrow"}},
       [=](const Args& a) { return world ? service(arg(a, "topic"), *world) : std::string(NO_WORLD); }},
      {"mail",
       "Prepare an email (tarnwick asks for anything missing; the user clicks Send). Recipient is a contact name or an "
       "email address; file is an optional file name to attach (searched in Downloads, Desktop, Documents, Pictures).",
       {{"recipient", "Contact name or email address"},
        {"file", "File name to attach, or empty"},
        {"subject", "Subject line, or empty"},
        {"body", "Full email body written for the user, or empty"}},
       [=](const Args& a) {
         return mail(arg(a, "recipient"), arg(a, "file"), arg(a, "subject"), arg(a, "body"), *collector);
       }},
  };
}

}  // namespace BrainTools

namespace {

// Gives no value for a piece made of blanks alone, so the speaker is never handed silence.
std::optional<std::string> blanksTrimmed(std::string_view piece) {
  const std::string_view t = VoiceText::trimmedBlanks(piece);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// Takes the whole answer so far, not just the new part, and returns what has been completed since
// the last call. From "Hi. How are" it returns "Hi." and sets spoken_ to 3; from "Hi. How are
// you?" it then returns "How are you?" and sets it to 16.
std::optional<std::string> SentenceCutter::feed(const std::string& text) {
  if (text.size() <= spoken_) return std::nullopt;
  // Looks for the last end mark, so several sentences that arrived together form one piece. The
  // marks are ASCII, so the byte cut can't split a UTF-8 character.
  const std::size_t last = text.find_last_of(".!?\n");
  if (last == std::string::npos || last < spoken_) return std::nullopt;
  const std::string piece = text.substr(spoken_, last + 1 - spoken_);
  // Moves on even if the piece turns out blank, so those characters aren't looked at again.
  spoken_ = last + 1;
  return blanksTrimmed(piece);
}

// Returns the tail that has no end mark, once the stream is over. It then counts the whole text as
// spoken, so a second call with the same text returns nothing.
std::optional<std::string> SentenceCutter::finish(const std::string& text) {
  if (text.size() <= spoken_) return std::nullopt;
  auto rest = blanksTrimmed(std::string_view(text).substr(spoken_));
  spoken_ = text.size();
  return rest;
}

VoiceBrain::VoiceBrain(std::shared_ptr<LanguageModel> model, std::shared_ptr<BrainWorld> world, MainQueue& main,
                       double timeLimit)
    : model_(std::move(model)), world_(std::move(world)), main_(main), timeLimit_(timeLimit) {
  // A copy of the status at construction; modelReady asks the model again each time, so the two
  // can differ later.
  if (model_) modelStatus = model_->status();
}

VoiceBrain::~VoiceBrain() {
  *gone_ = true;
  // The flag has to be raised before this join. A worker may be waiting for the main thread to
  // hear a piece, and if that thread is the one joining here, only the flag ends the wait.
  calls_.stop_and_join();
}

VoiceBrain& VoiceBrain::shared() {
  // Never deleted, so no destructor joins threads during program exit. It has no model, so its
  // calls answer with no result at once.
  static VoiceBrain* brain = new VoiceBrain(nullptr, nullptr, MainQueue::main());
  return *brain;
}

bool VoiceBrain::modelReady() const { return model_ && model_->status() == LocalModelStatus::available; }

// The instructions fix the reply language whatever language the user speaks. They call the tools
// "service" and "mail" by name, so a renamed tool in BrainTools::all must be renamed in both
// texts.
std::string VoiceBrain::instructions(bool french) {
  if (french) {
    return "Tu es Olvane, un assistant dans le notch du MacBook. L'utilisateur peut parler anglais ou français : "
           "réponds toujours en français.\n"
           "Réponds avec 1 à 2 phrases maximum. Sois direct et concis.\n"
           "Ne pose une question que si tu as vraiment besoin d'une précision pour agir : une seule, courte, qui finit "
           "par « ? ». Sinon, ne finis jamais par une question.\n"
           "Utilise les outils pour les pilules et la musique.\n"
           "Pour toute question sur Stripe, GitHub, Vercel, Resend, n8n, Notion, Cal.com, les agents (Claude Code, "
           "Codex\u2026), le plan Claude ou Codex, la musique ou la météo, appelle d'abord l'outil service et réponds "
           "avec ses données, sans rien inventer.\n"
           "Pour un mail, appelle l'outil mail : Olvane demande ce qui manque, puis ouvre le mail dans le notch et "
           "c'est l'utilisateur qui clique sur Envoyer. Si on te demande de l'écrire, rédige toi-même le texte.\n"
           "Pour les noms de pilules, utilise le nom exact fourni par l'utilisateur.";
  }
  return "You are Olvane, an assistant living in the MacBook notch. The user may speak French or English: always "
         "answer in English.\n"
         "Answer in one or two short sentences. Be direct.\n"
         "Only ask a question when you truly need a detail to act: one short question ending with \"?\". Otherwise "
         "never end with a question.\n"
         "Use the tools for pills and music.\n"
         "For any question about Stripe, GitHub, Vercel, Resend, n8n, Notion, Cal.com, agents (Claude Code, "
         "Codex\u2026), the Claude or Codex plan, music or the weather, call the service tool first and answer from "
         "its data, never invent.\n"
         "For an email, call the mail tool: Olvane asks for what is missing, then opens the email in the notch and "
         "the user clicks Send. When asked to write it, write the text yourself.\n"
         "For pill names, use the exact name the user said.";
}

// Lists the pill names next to the transcript, so the model can pass the pill tool a name the
// resolver knows.
std::string VoiceBrain::prompt(const std::string& transcript, std::span<const PillDefinition> pills) {
  std::string names;
  for (const PillDefinition& d : pills) names += (names.empty() ? "" : ", ") + std::string(d.name);
  return "User said: \"" + transcript + "\"\nAvailable pill names: " + names +
         "\nUse a tool if this is a command. Otherwise answer naturally in the user's language.";
}

std::string VoiceBrain::mailInstructions(bool french) {
  if (french) {
    return "Tu écris des mails courts et naturels à la place de l'utilisateur : une salutation, 1 à 3 phrases qui "
           "disent ce qu'il veut dire, sans rien inventer, sans objet ni signature. Réponds uniquement avec le texte "
           "du mail.";
  }
  return "You write short, natural emails for the user: a greeting, 1 to 3 sentences saying what they want to say, "
         "inventing nothing, no subject line or signature. Reply with the email text only.";
}

// The language follows what the user wants to say. draftMail applies the same test to the same
// text for its instructions, so the two always agree.
std::string VoiceBrain::mailPrompt(const std::string& to, const std::string& about) {
  const bool french = VoiceQuery::looksFrench(about);
  // An email address is no name to greet someone by, so it is left out: the prompt opens with
  // "Email to Mum." for a name and with plain "Email." for an address.
  const std::string name = to.find('@') != std::string::npos ? std::string() : to;
  if (french) return "Mail" + (name.empty() ? "" : " à " + name) + ". Ce que je veux dire : " + about;
  return "Email" + (name.empty() ? "" : " to " + name) + ". What I want to say: " + about;
}

// Ties a session to the collector its tools write to; the two travel in one container so that a
// turn reads the intents of its own session. The reply language is settled here and stays for the
// session's life.
std::shared_ptr<SessionContainer> VoiceBrain::makeSession() {
  if (!modelReady()) return nullptr;
  auto collector = std::make_shared<IntentCollector>();
  const bool french = world_ && world_->voiceLanguage() == "fr";
  auto session = model_->makeSession(BrainTools::all(collector, world_), instructions(french));
  if (!session) return nullptr;
  // The lambda holds its own share of the session, so the session outlives the warm-up even if the
  // container is dropped meanwhile.
  calls_.run_or_here("tarnwick-prewarm", [session] { session->prewarm(); });
  return std::make_shared<SessionContainer>(SessionContainer{session, collector});
}

void VoiceBrain::prewarmSession() {
  // An existing session is kept. If none could be made, the pointer stays null and the next call
  // tries again.
  if (!sessionBox) sessionBox = makeSession();
}

namespace {
// One call's outcome, decided once on the main thread: by the model's
// answer or by the time limit, whichever comes first.
struct Call {
  // A plain bool is enough, because it is read and written on the main thread alone.
  bool settled = false;
  // Atomic because the main thread sets it while the worker polls it.
  std::atomic<bool> cancelled{false};
};
}  // namespace

// Streams one turn. Call it on the main thread, since it touches the call's settled flag without a
// lock. onSentence hears each piece in order, and done runs once at the end unless the brain is
// destroyed first.
void VoiceBrain::resolveWithStreaming(const std::string& transcript, std::span<const PillDefinition> pills,
                                      OnSentence onSentence, std::function<void(std::optional<BrainResult>)> done) {
  prewarmSession();
  // With no usable model or session, done is called before this method returns, so callers must be
  // ready for that.
  if (!modelReady() || !sessionBox) return done(std::nullopt);
  auto box = sessionBox;
  // The session and its collector are reused from turn to turn, so the intents of the previous one
  // have to go first.
  box->collector->clear();
  auto call = std::make_shared<Call>();
  // Held in a shared pointer because the timer, the worker's last step and the failed start each
  // need the same callback.
  auto finish = std::make_shared<std::function<void(std::optional<BrainResult>)>>(std::move(done));
  // The limit covers the whole turn, including the time spent handing pieces over. Once the
  // model's result has settled the call, the timer does nothing.
  main_.after(timeLimit_, [call, finish, gone = gone_] {
    if (call->settled || *gone) return;
    call->settled = true;
    call->cancelled = true;
    (*finish)(std::nullopt);
  });
  // The worker captures the queue and shared values rather than this, so no step depends on the
  // brain's members.
  MainQueue* main = &main_;
  auto said = std::make_shared<OnSentence>(std::move(onSentence));
  auto started = calls_.run("tarnwick-brain", [box, call, finish, main, gone = gone_, said,
                                               text = prompt(transcript, pills)] {
    const auto over = [&] { return call->cancelled || *gone; };
    SentenceCutter cutter;
    std::string latest;
    // Each piece is heard on the main thread before the model goes on. A
    // brain that is going stops waiting; the step the main thread may still
    // run then holds its own shares and hears nothing.
    const auto handOver = [&](const std::string& piece) {
      if (over()) return;
      // Shared between both sides, so it outlives whichever of them finishes first.
      auto spoken = std::make_shared<std::promise<void>>();
      auto heard = spoken->get_future();
      // Read before the piece is posted: it tells the listener whether a tool had already queued
      // an intent by the time this piece was cut.
      const bool action = box->collector->any();
      main->post([said, spoken, piece, action, call, gone] {
        if (!call->cancelled && !*gone) (*said)(piece, action);
        // Done even when the piece was dropped; otherwise the worker would wait on after a
        // cancelled call.
        spoken->set_value();
      });
      // Wakes every 50 ms to look at the flag, so destroying the brain ends the wait soon even if
      // the main thread never runs the step.
      while (heard.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout)
        if (*gone) return;
    };
    const bool ok = box->session->streamResponse(text, [&](const std::string& snapshot) {
      if (over()) return false;
      if (auto piece = cutter.feed(snapshot)) handOver(*piece);
      // Kept for two later uses: the cutter's tail, and the full text in the result, which
      // includes the pieces already spoken.
      latest = snapshot;
      return !over();
    });
    // After a failed or cancelled stream the unfinished tail is not spoken.
    if (ok && !over()) {
      if (auto rest = cutter.finish(latest)) handOver(*rest);
    }
    if (*gone) return;
    // Posted after every handover has returned, so the listener has heard all the pieces by the
    // time done gets the result.
    main->post([box, call, finish, ok, latest, gone] {
      if (call->settled || *gone) return;
      call->settled = true;
      if (!ok) return (*finish)(std::nullopt);
      (*finish)(BrainResult{box->collector->intents(), latest});
    });
  });
  // No worker will report back, so the call is settled here. Setting the flag keeps the timer from
  // calling done a second time.
  if (!started && !call->settled) {
    call->settled = true;
    call->cancelled = true;
    (*finish)(std::nullopt);
  }
}

void VoiceBrain::draftMail(const std::string& to, const std::string& about,
                           std::function<void(std::optional<std::string>)> done) {
  if (!modelReady()) return done(std::nullopt);
  // A fresh session without tools, apart from the voice session, so drafting can neither queue
  // intents nor mix with the conversation.
  auto session = model_->makeSession({}, mailInstructions(VoiceQuery::looksFrench(about)));
  if (!session) return done(std::nullopt);
  auto call = std::make_shared<Call>();
  auto finish = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  // Answers with no draft at the limit. The worker's request isn't interrupted by this; a body
  // that comes later finds the call settled and is dropped.
  main_.after(timeLimit_, [call, finish, gone = gone_] {
    if (call->settled || *gone) return;
    call->settled = true;
    call->cancelled = true;
    (*finish)(std::nullopt);
  });
  MainQueue* main = &main_;
  auto started = calls_.run("tarnwick-draft", [session, call, finish, main, gone = gone_, text = mailPrompt(to, about)] {
    // Waits for the whole text, as a draft is shown complete rather than spoken in pieces. The
    // captured share keeps the session alive meanwhile.
    auto body = session->respond(text);
    if (*gone) return;
    main->post([call, finish, gone, body = std::move(body)] {
      if (call->settled || *gone) return;
      call->settled = true;
      (*finish)(body);
    });
  });
  // As for a voice turn, a worker that could not start leaves it to this branch to answer, and the
  // timer then finds the call settled.
  if (!started && !call->settled) {
    call->settled = true;
    call->cancelled = true;
    (*finish)(std::nullopt);
  }
}

}  // namespace pemma
