// The live voice data, lookups, mail card and web answers.
#include "LiveVoiceInfo.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/StripeToday.hpp>
#include <OlvaneKit/Voice/VoiceAnswer.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <OlvaneKit/Voice/VoiceQuery.hpp>
#include <OlvaneKit/Voice/VoiceStrings.hpp>
#include <OlvaneKit/Voice/VoiceText.hpp>
#include <OlvaneKit/Voice/WeatherSource.hpp>
#include <Pemma/Chat/ChatNetwork.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <Pemma/Music/MusicController.hpp>
#include <Pemma/Music/SpotifyController.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>

namespace fs = std::filesystem;

namespace pemma {

// Folders to search for a spoken file name: the one named, or with none named all four, in the
// order downloads, desktop, documents, pictures. A folder the desktop does not define is left out,
// so the result may be empty.
std::vector<fs::path> userFolders(std::optional<MailRequest::Folder> folder) {
  // GLib caches these paths; the reload picks up folders the user moved while the program runs.
  g_reload_user_special_dirs_cache();
  const char* home = std::getenv("HOME");
  const auto of = [&](GUserDirectory d) -> std::optional<fs::path> {
    const char* dir = g_get_user_special_dir(d);
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    // A special folder that is switched off points at the home folder itself. Leaving it out keeps
    // a search for "downloads" from covering the whole home.
    if (home != nullptr && fs::path(dir).lexically_normal() == fs::path(home).lexically_normal()) return std::nullopt;
    return fs::path(dir);
  };
  std::vector<GUserDirectory> wanted;
  if (!folder) wanted = {G_USER_DIRECTORY_DOWNLOAD, G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_PICTURES};
  else if (*folder == MailRequest::Folder::downloads) wanted = {G_USER_DIRECTORY_DOWNLOAD};
  else if (*folder == MailRequest::Folder::desktop) wanted = {G_USER_DIRECTORY_DESKTOP};
  else if (*folder == MailRequest::Folder::documents) wanted = {G_USER_DIRECTORY_DOCUMENTS};
  else wanted = {G_USER_DIRECTORY_PICTURES};
  std::vector<fs::path> out;
  for (GUserDirectory d : wanted)
    if (auto p = of(d)) out.push_back(std::move(*p));
  return out;
}

std::vector<AppLookup::Candidate> installedApplications() {
  std::vector<AppLookup::Candidate> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l != nullptr; l = l->next) {
    GAppInfo* info = G_APP_INFO(l->data);
    // Entries meant to stay hidden are skipped, as are those not backed by a desktop file, since
    // launching needs its path.
    if (!g_app_info_should_show(info) || !G_IS_DESKTOP_APP_INFO(info)) continue;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    const char* name = g_app_info_get_name(info);
    if (file != nullptr && name != nullptr) out.push_back({name, file});
  }
  // The caller owns both the list and a reference to each entry, so both are released here, after
  // `name` and `file` have been used.
  g_list_free_full(all, g_object_unref);
  return out;
}

// The path is an argument of its own, with no shell to interpret it. True means the `gio` process
// was started, not that the application came up.
bool launchDesktopEntry(const fs::path& entry) {
  return platform::process::spawn_detached({.argv = {"gio", "launch", entry.string()}, .new_session = true}).has_value();
}

fs::path contactsFolder() { return platform::paths::data_home() / "Pemma" / "Contacts"; }

// Asks the model, with web search allowed, and returns text fit to be spoken. It returns none for
// an empty key, a failed stream or an answer with nothing left to say. It waits for the whole
// answer, so it belongs on a worker thread; `cancel` is handed on to the stream.
std::optional<std::string> voiceWebAnswer(const std::string& origin, const std::string& key, const std::string& question,
                                          const std::vector<VoiceWebTurn>& history, bool french,
                                          const std::atomic<bool>* cancel) {
  if (key.empty()) return std::nullopt;
  // Past turns go in as user and assistant pairs, with the new question last: two past turns make
  // five messages.
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& turn : history) {
    messages.push_back({{"role", "user"}, {"content", turn.question}});
    messages.push_back({{"role", "assistant"}, {"content", turn.answer}});
  }
  messages.push_back({{"role", "user"}, {"content", question}});
  const std::string system =
      french ? "Tu réponds à voix haute à une question posée à l'oral. Cherche sur le web si besoin, puis réponds en "
               "français en une à trois phrases courtes, sans liste, sans lien, sans mise en forme."
             : "You answer a spoken question out loud. Search the web when needed, then answer in English in one to "
               "three short sentences, with no list, no link and no formatting.";
  const nlohmann::json body = {
      {"model", "claude-haiku-4-5"},
      {"max_tokens", 1024},
      {"stream", true},
      {"system", system},
      {"tools", nlohmann::json::array({{{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 3}}})},
      {"messages", messages}};
  // The callback for partial text does nothing, because only the complete answer is used.
  auto text = ChatNetwork::streamMessages(origin, key, body.dump(), [](const std::string&) {}, cancel);
  if (!text) return std::nullopt;
  std::string spoken = VoiceQuery::spokenText(*text);
  if (spoken.empty()) return std::nullopt;
  return spoken;
}

// The weather source is built from the member: by then the parameter has been moved from.
LiveVoiceInfo::LiveVoiceInfo(Services services)
    : services_(std::move(services)), weather_(std::make_unique<WeatherSource>(services_.feeds)) {}

// Defined here, where WeatherSource is a complete type, as deleting through the unique_ptr
// requires.
LiveVoiceInfo::~LiveVoiceInfo() = default;

bool LiveVoiceInfo::isFrench(const std::optional<std::string>& locale) {
  // Without a locale the system's language decides.
  const std::string id = locale ? *locale : VoiceStrings::systemLanguage();
  return VoiceStrings::languageCode(id) == "fr";
}

// Collects what the answer to `topic` needs and gives it to `done`. Most of it comes from the
// program's state, and `done` then runs before this returns; a configured Stripe topic and the
// weather go through a fetch and call it from there. `feeds.state` must not be null.
void LiveVoiceInfo::snapshot(VoiceTopic topic, bool french, std::function<void(VoiceSnapshot)> done) {
  const AppState& state = *services_.feeds.state;
  SnapshotSources sources{services_.feeds.secret, services_.nowPlaying, services_.feeds.now()};
  VoiceSnapshot s = snapshotFromState(topic, french, state, sources);
  if (topic == VoiceTopic::stripe && s.configured) {
    // Copied now, because the answer comes later; it is used when the total names no currency of
    // its own.
    const std::string currency = state.stripeCurrency;
    return StripeToday::fetch(services_.feeds, [s, french, currency, done = std::move(done)](
                                                   std::optional<StripeToday::Total> total) mutable {
      // A failed fetch leaves the Stripe figures as the state gave them, and the answer is still
      // delivered.
      if (total && s.stripe) {
        s.stripe->today = VoiceFormat::money(total->amount, total->currency.value_or(currency), french);
        s.stripe->todayCount = static_cast<int>(total->count);
      }
      done(std::move(s));
    });
  }
  if (topic == VoiceTopic::weatherToday || topic == VoiceTopic::weatherTomorrow) {
    const Defaults* d = services_.defaults;
    // An unset setting counts as off, so no city is looked up before the user has turned the
    // weather on.
    if (d == nullptr || !d->boolValue("voiceWeatherEnabled").value_or(false)) {
      s.weatherOff = true;
      return done(std::move(s));
    }
    // A city of blanks only becomes empty and is reported as no city, without a request.
    const std::string city(VoiceText::trimmedBlanks(d->stringValue("voiceWeatherCity").value_or("")));
    if (city.empty()) {
      s.weatherNoCity = true;
      return done(std::move(s));
    }
    return weather_->forecast(city, topic == VoiceTopic::weatherTomorrow, french,
                              [s, done = std::move(done)](std::optional<VoiceSnapshot::Weather> w) mutable {
                                s.weather = std::move(w);
                                done(std::move(s));
                              });
  }
  done(std::move(s));
}

void LiveVoiceInfo::answer(VoiceTopic topic, const std::optional<std::string>& locale, std::function<void(std::string)> done) {
  // Settled once, so that the figures and the sentence around them are in the same language.
  const bool french = isFrench(locale);
  snapshot(topic, french, [topic, french, done = std::move(done)](VoiceSnapshot s) { done(VoiceAnswer::text(topic, s, french)); });
}

VoiceActionResult LiveVoiceInfo::openApp(const std::string& name, const std::optional<std::string>& locale) {
  const bool french = isFrench(locale);
  // Without an application list there are no candidates to match, so the failure sentence is
  // returned.
  const auto app = AppLookup::pick(name, services_.applications ? services_.applications() : std::vector<AppLookup::Candidate>{});
  if (!app) return VoiceActionResult::failure((french ? "Je ne trouve pas l'app " : "I can't find the app ") + name);
  if (services_.launch) services_.launch(app->desktopFile);
  return VoiceActionResult::success((french ? "J'ouvre " : "Opening ") + app->name);
}

void LiveVoiceInfo::resolveEmail(const std::string& spoken, std::function<void(std::optional<std::string>)> done) {
  // An address spelled out in the speech needs no contacts: `done` is then called before this
  // returns.
  if (auto address = VoiceQuery::spokenEmail(spoken)) return done(address);
  // The folder is read here and copied into the job, which also carries the queue pointer and so
  // does not touch this object.
  const fs::path folder = services_.contacts ? services_.contacts() : fs::path();
  MainQueue* queue = services_.feeds.queue;
  lookups_.run_or_here("tarnwick-contacts", [spoken, folder, queue, done = std::move(done)]() mutable {
    auto address = ContactLookup::email(spoken, ContactLookup::readFolder(folder));
    // The result goes back through the queue, so `done` does not run on the worker.
    queue->post([done = std::move(done), address = std::move(address)] { done(address); });
  });
}

std::optional<fs::path> LiveVoiceInfo::findFile(const std::string& name, std::optional<MailRequest::Folder> folder) {
  // `folder` is passed on as it is; with `userFolders` behind the service, none means all four
  // folders. Without the service there is nothing to search.
  return FileLookup::findIn(name, services_.folders ? services_.folders(folder) : std::vector<fs::path>{});
}

void LiveVoiceInfo::draftBody(const std::string& to, const std::string& about,
                              std::function<void(std::optional<std::string>)> done) {
  // Without a brain the caller hears none at once and can go on without a drafted text.
  if (services_.brain == nullptr) return done(std::nullopt);
  services_.brain->draftMail(to, about, std::move(done));
}

// Puts the draft and its file into the shared state, then announces the card. The post comes last
// so that whoever handles it finds both in place.
void LiveVoiceInfo::showMailCard(const std::string& to, const std::string& subject, const std::string& body,
                                 const std::optional<fs::path>& file) {
  AppState& state = *services_.feeds.state;
  state.voiceMailDraft = VoiceMailDraft{to, subject, body};
  if (file) state.droppedFile = DroppedFile{file->string(), file->filename().string()};
  else state.droppedFile.reset();
  if (services_.bus) services_.bus->post(lumkin::voiceShowMailCard);
}

bool LiveVoiceInfo::webSearchEnabled() const {
  // Off until the setting is stored as true.
  return services_.defaults != nullptr && services_.defaults->boolValue("voiceClaudeBrain").value_or(false);
}

bool LiveVoiceInfo::hasWebKey() const {
  const auto key = services_.feeds.secret ? services_.feeds.secret("anthropic-api-key") : std::nullopt;
  // An empty stored key counts as none, in line with `voiceWebAnswer`, which refuses one.
  return key && !key->empty();
}

void LiveVoiceInfo::webAnswer(const std::string& question, const std::vector<VoiceWebTurn>& history, bool french,
                              std::function<void(std::optional<std::string>)> done) {
  // Without a web service the question ends at once with none, so `done` is called on this path
  // too.
  if (!services_.web) return done(std::nullopt);
  services_.web(question, history, french, std::move(done));
}

// Ties the voice data to the running program. The functions stored here capture `state` and
// `queue` by reference, so both must outlive the returned services.
LiveVoiceInfo::Services programVoiceInfoServices(AppState& state, Defaults& defaults, Bus& bus, MainQueue& queue) {
  LiveVoiceInfo::Services s;
  s.feeds = programFeedContext(state, "voice");
  s.defaults = &defaults;
  s.bus = &bus;
  s.brain = &VoiceBrain::shared();
  s.nowPlaying = [&state]() -> std::optional<VoiceSnapshot::Track> {
    // The music controller comes first and Spotify is asked only when it has no playing track with
    // a title. An empty Spotify artist becomes none, so it is not taken for a name.
    if (MusicController* m = MusicController::shared(); m != nullptr && state.musicPlaying && m->trackTitle)
      return VoiceSnapshot::Track{*m->trackTitle, m->artist};
    if (SpotifyController* sp = SpotifyController::shared(); sp != nullptr && sp->isPlaying() && sp->track)
      return VoiceSnapshot::Track{sp->track->title, sp->track->artist.empty() ? std::nullopt : std::optional(sp->track->artist)};
    return std::nullopt;
  };
  // The questions under way belong to the services: when they go (the
  // program quits), each request is let go and its thread joined.
  auto asking = std::make_shared<platform::worker::WorkerGroup>();
  s.web = [&queue, asking, secret = s.feeds.secret](std::string q, std::vector<VoiceWebTurn> history, bool french,
                                                    std::function<void(std::optional<std::string>)> done) {
    // The key is read at each question, so a changed one is used from the next question on. A
    // missing key becomes an empty one, which `voiceWebAnswer` answers with none.
    const std::string key = secret ? secret("anthropic-api-key").value_or("") : "";
    const std::string origin = ChatNetwork::origin(ChatProvider::anthropic);
    // The worker receives this plain pointer and not `asking` itself. The group joins its threads
    // before it goes, so the flag outlives them, whereas a worker holding `asking` would keep its
    // own group alive.
    const std::atomic<bool>* stop = &asking->stopping();
    // Shared because two paths may need it: the worker's answer, or the fallback below when no
    // thread could be started and the worker's function is gone.
    auto finish = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    auto started = asking->run("tarnwick-webvoice", [&queue, stop, origin, key, q = std::move(q),
                                                     history = std::move(history), french, finish] {
      auto answer = voiceWebAnswer(origin, key, q, history, french, stop);
      // When the services are going the answer is dropped, and `done` is not called.
      if (*stop) return;
      queue.post([finish, answer = std::move(answer)] { (*finish)(answer); });
    });
    // Posted and not called directly, so `done` arrives through the queue whether or not the
    // thread started.
    if (!started) queue.post([finish] { (*finish)(std::nullopt); });
  };
  return s;
}

}  // namespace pemma
