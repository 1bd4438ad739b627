#pragma once
// What a spoken command asks for: one voice intent with its payload, as the
// command parser, the follow-up context and the voice action runner pass it
// around. A plain record: the case, and the members that case uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

/// The music service a play command names (none: no service named).
enum class MusicTarget { appleMusic, spotify };

/// What a status question is about.
enum class VoiceTopic {
  stripe, github, vercel, resend, n8n, notion, calcom, agents, claudePlan, codexPlan, music, pills,
  weatherToday, weatherTomorrow,
};

/// An e-mail the user asked to write: what the sentence said of it.
struct MailRequest {
  /// The user folder a named attachment is looked for in.
  enum class Folder { downloads, desktop, documents, pictures };
  std::string recipient;              ///< as spoken, or an address; empty when nobody is named
  std::optional<std::string> file;    ///< the spoken file name, a spoken extension joined by a dot
  std::optional<Folder> folder;
  std::optional<std::string> subject;
  std::optional<std::string> body;
  std::optional<std::string> instruction;  ///< what the mail should say, for a writer to word
  bool operator==(const MailRequest&) const = default;
};

/// "downloads", "desktop", "documents", "pictures".
std::string_view rawValue(MailRequest::Folder folder);
std::optional<MailRequest::Folder> mailFolder(std::string_view raw);

/// The topic's exact name ("stripe" … "weatherTomorrow").
std::string_view rawValue(VoiceTopic topic);
/// Exactly the fourteen names, case kept.
std::optional<VoiceTopic> voiceTopic(std::string_view raw);

struct VoiceIntent {
  /// The cases in their declared order.
  enum class Kind {
    musicPlay, musicPlaySearch, musicPlayPlaylist, musicSetVolume, pillAdd, pillAddMultiple, pillRemove,
    pillRemoveMultiple, pillSetMain, pillReplace, pillOnly, query, mail, openApp, webSearch,
    musicPause, musicNext, musicPrevious, musicVolumeUp, musicVolumeDown, unknown,
  };
  Kind kind = Kind::unknown;
  std::optional<MusicTarget> target;  ///< musicPlay
  std::string text;                   ///< a search, playlist or application name, a web query
  int volume = 0;                     ///< musicSetVolume, 0 to 100
  std::string id;                     ///< pillAdd, pillRemove, pillSetMain; the new pill of pillReplace
  std::string oldId;                  ///< pillReplace
  std::vector<std::string> ids;       ///< the several-pill cases and pillOnly
  VoiceTopic topic = VoiceTopic::stripe;  ///< query
  MailRequest mail;                   ///< mail

  bool operator==(const VoiceIntent&) const = default;

  static VoiceIntent of(Kind kind) { return VoiceIntent{.kind = kind}; }
  static VoiceIntent musicPlay(std::optional<MusicTarget> t = std::nullopt) {
    return VoiceIntent{.kind = Kind::musicPlay, .target = t};
  }
  static VoiceIntent musicPlaySearch(std::string name) { return VoiceIntent{.kind = Kind::musicPlaySearch, .text = std::move(name)}; }
  static VoiceIntent musicPlayPlaylist(std::string name) {
    return VoiceIntent{.kind = Kind::musicPlayPlaylist, .text = std::move(name)};
  }
  static VoiceIntent musicSetVolume(int v) { return VoiceIntent{.kind = Kind::musicSetVolume, .volume = v}; }
  static VoiceIntent pill(Kind kind, std::string pillId) { return VoiceIntent{.kind = kind, .id = std::move(pillId)}; }
  static VoiceIntent pills(Kind kind, std::vector<std::string> pillIds) {
    return VoiceIntent{.kind = kind, .ids = std::move(pillIds)};
  }
  static VoiceIntent pillReplace(std::string oldPill, std::string newPill) {
    return VoiceIntent{.kind = Kind::pillReplace, .id = std::move(newPill), .oldId = std::move(oldPill)};
  }
  static VoiceIntent query(VoiceTopic t) { return VoiceIntent{.kind = Kind::query, .topic = t}; }
  static VoiceIntent mailing(MailRequest m) { return VoiceIntent{.kind = Kind::mail, .mail = std::move(m)}; }
  static VoiceIntent openApp(std::string name) { return VoiceIntent{.kind = Kind::openApp, .text = std::move(name)}; }
  static VoiceIntent webSearch(std::string q) { return VoiceIntent{.kind = Kind::webSearch, .text = std::move(q)}; }
};

}  // namespace pemma
