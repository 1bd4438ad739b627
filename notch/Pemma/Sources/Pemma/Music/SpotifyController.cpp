/*
 * Keeps a local picture of the Spotify client and sends it commands over MPRIS. News from the bus
 * is merged into seen_ and applied through handleNotification; once access has been granted, it
 * also starts a full query, which applyQuery writes over the same fields. The play toggle, seek,
 * shuffle, repeat and volume change the local state first and send afterwards, so the card answers
 * at once. Replies and covers arrive later, so their callbacks test a weak alive_ before touching
 * the object; cover workers post their results to the main queue.
 */
#include "SpotifyController.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Music/TrackText.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include "LiveVoiceControls.hpp"
#include "MprisLink.hpp"

#include <platform/process.hpp>

namespace pemma {

namespace {

SpotifyController* sharedSpotify = nullptr;

constexpr double REFRESH_DELAY = 0.35;
constexpr double VOLUME_GAP = 0.12;

}  // namespace

SpotifyController::SpotifyController(AppState& state, Defaults& defaults, Bus& bus, MainQueue& queue, bool watchBus,
                                     CoverFetcher::Fetch covers)
    : state_(state),
      defaults_(defaults),
      bus_(bus),
      queue_(queue),
      alive_(std::make_shared<bool>(true)),
      covers_(std::make_unique<CoverFetcher>(std::move(covers))) {
  sharedSpotify = this;
  anchor_.date = queue_.now();
  std::weak_ptr<bool> alive = alive_;
  if (watchBus) {
    // These callbacks hold a bare this, which is why the destructor drops the link before the
    // other members go.
    link_ = std::make_unique<MprisLink>(SPOTIFY_BUS_NAME, "spotify", queue,
                                        MprisLink::Events{
                                            .presence = [this](bool owned) { onPresence(owned); },
                                            .changed = [this](const MprisProps& p) { onChanged(p); },
                                            .seeked =
                                                [this](std::int64_t us) {
                                                  MprisProps p;
                                                  p.positionUs = us;
                                                  onChanged(p);
                                                },
                                        });
  }
  // No handle is kept for removing the listener, so the weak flag silences it once the controller
  // is gone.
  state_.onChange([alive, this] {
    if (alive.lock()) pillsChanged();
  });
  pillsChanged();
}

SpotifyController::~SpotifyController() {
  // The flag goes first so that callbacks still queued find it expired. Dropping the fetcher then
  // joins its workers, after which nothing more is posted from them.
  alive_.reset();
  link_.reset();
  covers_.reset();
  if (sharedSpotify == this) sharedSpotify = nullptr;
}

SpotifyController* SpotifyController::shared() { return sharedSpotify; }

bool SpotifyController::ready() const { return !link_ || link_->ready(); }

bool SpotifyController::isRunning() const { return link_ ? link_->owned() : runningOverride_; }

bool SpotifyController::isInstalled() const { return desktopEntry(SPOTIFY_DESKTOP_ENTRIES).has_value(); }

void SpotifyController::openSpotify() {
  if (isRunning() && link_) {
    link_->call(MPRIS_ROOT_IFACE, "Raise", nullptr);
    return;
  }
  if (auto entry = desktopEntry(SPOTIFY_DESKTOP_ENTRIES))
    (void)platform::process::spawn_detached({.argv = {"gio", "launch", entry->string()}, .new_session = true});
}

bool SpotifyController::pillOn() const { return state_.activeIntegrations().contains(std::string(SPOTIFY_PILL_ID)); }

bool SpotifyController::granted() const { return defaults_.boolValue(SPOTIFY_GRANTED_KEY).value_or(false); }

double SpotifyController::position(double now) const { return anchor_.position(now, track ? track->duration : 0); }

double SpotifyController::positionNow() const { return position(queue_.now()); }

double SpotifyController::clock() const { return queue_.now(); }

void SpotifyController::pillsChanged() {
  // Each step settles `wasOn_` first: clearing names the pill, which is a
  // change of the central state too.
  const bool on = pillOn();
  const std::optional<bool> was = std::exchange(wasOn_, on);
  // On the first call an enabled pill refreshes just when access was granted before; a later
  // switch from off to on refreshes in any case, and staying on does nothing. Switching off, or
  // starting off, clears once.
  if (on) {
    if ((!was && granted()) || was == false) refresh();
  } else if (was != false) {
    clearState();
  }
}

// --- the client's news --------------------------------------------------------

void SpotifyController::onPresence(bool owned) {
  if (!owned) {
    // Forgotten so that a partial change from the next client does not merge with the old one's
    // values.
    seen_ = {};
    clearState();
    return;
  }
  // The client's state as it stands: its first news (which query it all
  // again when allowed).
  std::weak_ptr<bool> alive = alive_;
  link_->getAll([this, alive](const MprisReply& r) {
    if (!alive.lock() || r.status != MprisCallStatus::success) return;
    onChanged(r.props);
  });
}

void SpotifyController::onChanged(const MprisProps& change) {
  // A change may carry a single property; merging first lets the rest be filled in from earlier
  // news.
  seen_.merge(change);
  if (change.metadata && !change.metadata->trackId.empty()) trackPath_ = change.metadata->trackId;
  notifyFrom(change);
}

void SpotifyController::notifyFrom(const MprisProps& change) {
  const MprisMetadata none;
  const MprisMetadata& m = seen_.metadata ? *seen_.metadata : none;
  std::optional<std::string> id;
  if (auto i = spotifyItemId(m.trackId, m.url); !i.empty()) id = i;
  std::optional<double> durationMs;
  if (m.lengthUs) durationMs = double(*m.lengthUs) / 1000.0;
  std::optional<double> position;
  // Taken from the change alone: a remembered position is out of date and would throw the progress
  // line back.
  if (change.positionUs) position = double(*change.positionUs) / 1e6;
  handleNotification(seen_.status, id, m.title, m.artist, m.album, durationMs, position);
}

void SpotifyController::handleNotification(std::optional<std::string> st, std::optional<std::string> trackId,
                                           std::optional<std::string> name, std::optional<std::string> artist,
                                           std::optional<std::string> album, std::optional<double> durationMs,
                                           std::optional<double> position) {
  if (!pillOn()) return;
  if (st == "Stopped") {
    clearState();
    return;
  }
  if (trackId && !trackId->empty()) {
    SpotifyTrack t{
        .id = *trackId,
        .title = shortTitle(name.value_or("")),
        .artist = cleanArtist(artist.value_or("")),
        .album = album.value_or(""),
        .duration = durationMs ? *durationMs / 1000.0 : 0,
    };
    // News passes no cover address, so the one found by a query is carried over for the same item.
    if (track && track->id == t.id) t.artworkURL = track->artworkURL;
    setTrack(std::move(t));
  }
  // The track, the position and the play state are set in this order, because setPlaying reads the
  // track's duration and works on the anchor.
  if (position) anchor_.anchorAt(*position, queue_.now());
  setPlaying(st == "Playing");
  // The query brings the cover address, shuffle, repeat and volume too. Without access the cover
  // is looked up with what is already known.
  if (granted()) refresh();
  else if (track && !artwork) loadArtwork(*track);
}

// --- the full query -------------------------------------------------------------

void SpotifyController::refresh() {
  if (!pillOn() || !isRunning() || !link_) return;
  std::weak_ptr<bool> alive = alive_;
  link_->getAll([this, alive](const MprisReply& r) {
    if (!alive.lock()) return;
    if (r.status == MprisCallStatus::success) {
      if (r.props.metadata && !r.props.metadata->trackId.empty()) trackPath_ = r.props.metadata->trackId;
      applyQuery(r.status, spotifyQueryAnswer(r.props));
    } else {
      applyQuery(r.status, {});
    }
  });
}

// Fields by index: 0 state, 1 id, 2 title, 3 artist, 4 album, 5 duration in ms, 6 position in s, 7
// shuffle, 8 repeat, 9 volume in percent, 10 cover address. The status is recorded before the
// early return, so a failed query still reaches record.
void SpotifyController::applyQuery(MprisCallStatus status, const std::vector<ScriptValue>& v) {
  record(status);
  if (status != MprisCallStatus::success || v.empty() || !pillOn()) return;
  // A short answer counts as nothing playing, which also keeps the indexes up to 10 in range.
  if (v[0].text == "stopped" || v.size() < 11) {
    clearState();
    return;
  }
  SpotifyTrack t{
      .id = v[1].text,
      .title = shortTitle(v[2].text),
      .artist = cleanArtist(v[3].text),
      .album = v[4].text,
      .duration = v[5].number / 1000.0,
  };
  if (!v[10].text.empty()) t.artworkURL = v[10].text;
  setTrack(std::move(t));
  anchor_.anchorAt(v[6].number, queue_.now());
  setPlaying(v[0].text == "playing");
  shuffling = v[7].flag;
  repeating = v[8].flag;
  // A level of the user's still waiting to be sent wins over the older one in the reply.
  if (!pendingVolume_) volume = int(roundHalfAway(v[9].number));
  if (track && !artwork) loadArtwork(*track);
}

void SpotifyController::record(MprisCallStatus status) {
  // A general error says nothing about access, so the last known answer stays.
  if (status == MprisCallStatus::error) return;
  defaults_.setBool(SPOTIFY_GRANTED_KEY, status == MprisCallStatus::success);
  automationDenied = status == MprisCallStatus::denied;
}

// --- state ------------------------------------------------------------------------

void SpotifyController::setTrack(SpotifyTrack t) {
  // Compared before the move replaces the old item. The same item keeps its cover while its texts
  // and duration are renewed; another takes its cached cover or none.
  const bool sameItem = track && track->id == t.id;
  track = std::move(t);
  if (!sameItem) {
    const SpotifyCover* cached = artworkCache_.find(track->id);
    artwork = cached ? *cached : nullptr;
  }
  syncTaskName();
}

void SpotifyController::setPlaying(bool playing) {
  const bool was = anchor_.playing;
  anchor_.setPlaying(playing, queue_.now(), track ? track->duration : 0);
  // Posted on the step from paused to playing, so repeated news of a playing item does not reveal
  // it again.
  if (playing && !was) bus_.post(lumkin::musicReveal);
}

void SpotifyController::clearState() {
  track.reset();
  artwork = nullptr;
  anchor_ = PlaybackAnchor{.anchor = 0, .date = queue_.now(), .playing = false};
  syncTaskName();
}

void SpotifyController::syncTaskName() {
  auto it = std::find_if(state_.tasks.begin(), state_.tasks.end(),
                         [](const AgentTask& t) { return t.id == SPOTIFY_PILL_ID; });
  if (it == state_.tasks.end()) return;
  std::string name;
  if (track) name = isAdvertisement(track->id) ? "Advertisement" : track->title;
  if (name.empty()) {
    const auto* d = PillCatalog::definition(SPOTIFY_PILL_ID);
    name = d ? std::string(d->name) : "Spotify";
  }
  it->name = name;
  state_.signalChange();
}

// --- covers -------------------------------------------------------------------------

void SpotifyController::loadArtwork(const SpotifyTrack& t) {
  if (const SpotifyCover* cached = artworkCache_.find(t.id)) {
    artwork = *cached;
    return;
  }
  // Repeated news of the same item would otherwise queue its lookup again while one is under way.
  if (artworkLoadingId_ == t.id) return;
  artworkLoadingId_ = t.id;
  std::weak_ptr<bool> alive = alive_;
  MainQueue* queue = &queue_;
  // The callback may run on a worker, so it does no more than post; this is not touched before the
  // check on the main queue.
  covers_->submit(CoverSource{t.artworkURL, spotifyWebURL(t.id)}, [this, alive, queue, id = t.id](SpotifyCover cover) {
    queue->post([this, alive, id, cover = std::move(cover)] {
      if (!alive.lock()) return;
      if (cover) {
        cacheArtwork(cover, id);
        if (track && track->id == id) {
          artwork = cover;
          state_.signalChange();  // the card shows it
        }
      }
      // Cleared after a failure too, which allows another try. The id is compared because a lookup
      // for a later item may have taken the marker.
      if (artworkLoadingId_ == id) artworkLoadingId_.reset();
    });
  });
}

void SpotifyController::cacheArtwork(SpotifyCover cover, const std::string& id) { artworkCache_.store(id, std::move(cover)); }

// --- commands ---------------------------------------------------------------------

void SpotifyController::command(const char* method, bool refreshAfter) {
  if (!isRunning() || !link_) return;
  std::weak_ptr<bool> alive = alive_;
  link_->call(MPRIS_PLAYER_IFACE, method, nullptr, [this, alive, refreshAfter](const MprisReply& r) {
    if (!alive.lock()) return;
    record(r.status);
    if (refreshAfter && r.status == MprisCallStatus::success)
      queue_.after(REFRESH_DELAY, [this, alive] {
        if (alive.lock()) refresh();
      });
  });
}

void SpotifyController::playPause() {
  if (!isRunning()) return;
  setPlaying(!isPlaying());
  command("PlayPause", true);
}

void SpotifyController::play() { command("Play", false); }

void SpotifyController::pause() { command("Pause", false); }

void SpotifyController::nextTrack() { command("Next", true); }

void SpotifyController::previousTrack() { command("Previous", true); }

void SpotifyController::seek(double seconds) {
  if (!isRunning() || !track || isAdvertisement(track->id)) return;
  const double target = seekTarget(std::isnan(seconds) ? 0 : seconds, track->duration);
  anchor_.anchorAt(target, queue_.now());
  // g_variant_new demands a valid object path for the "o" type; with none known the seek stays
  // local.
  if (!link_ || !g_variant_is_object_path(trackPath_.c_str())) return;
  // Sent in whole seconds: 83.6 becomes 84,000,000 µs.
  const std::int64_t us = roundHalfAway(target) * 1'000'000;
  std::weak_ptr<bool> alive = alive_;
  link_->call(MPRIS_PLAYER_IFACE, "SetPosition", g_variant_new("(ox)", trackPath_.c_str(), gint64(us)),
              [this, alive](const MprisReply& r) {
                if (alive.lock()) record(r.status);
              });
}

void SpotifyController::setShuffling(bool on) {
  if (!isRunning()) return;
  shuffling = on;
  if (!link_) return;
  std::weak_ptr<bool> alive = alive_;
  link_->set("Shuffle", g_variant_new_boolean(on), [this, alive](const MprisReply& r) {
    if (alive.lock()) record(r.status);
  });
}

void SpotifyController::setRepeating(bool on) {
  if (!isRunning()) return;
  repeating = on;
  if (!link_) return;
  std::weak_ptr<bool> alive = alive_;
  link_->set("LoopStatus", g_variant_new_string(on ? "Playlist" : "None"), [this, alive](const MprisReply& r) {
    if (alive.lock()) record(r.status);
  });
}

void SpotifyController::setVolume(int level) {
  if (!isRunning()) return;
  level = std::clamp(level, 0, 100);
  volume = level;
  pendingVolume_ = level;
  // A chain is already running and will pick up the newest level. If 30 is on its way and 31 to 45
  // follow, 45 is the one sent next.
  if (volumeSending_) return;
  volumeSending_ = true;
  sendVolume();
}

void SpotifyController::sendVolume() {
  if (!pendingVolume_ || !link_) {
    pendingVolume_.reset();
    volumeSending_ = false;
    return;
  }
  // Emptied before sending, so a level found here later is a newer one; left in place, it would be
  // sent over and over.
  const int level = *std::exchange(pendingVolume_, std::nullopt);
  std::weak_ptr<bool> alive = alive_;
  link_->set("Volume", g_variant_new_double(level / 100.0), [this, alive](const MprisReply& r) {
    if (!alive.lock()) return;
    record(r.status);
    // Continues after a failed write as well; otherwise volumeSending_ would stay set and later
    // levels would not be sent.
    queue_.after(VOLUME_GAP, [this, alive] {
      if (alive.lock()) sendVolume();
    });
  });
}

}  // namespace pemma
