/*
 * Turns timed words into the speakers and lines of a note. Words the microphone picked up from the
 * speakers can be found by comparing loudness (analyze, then echoWords, joined in removing) or by
 * matching runs of words (removingEchoWords). build() does a third check on whole lines: it groups
 * both channels into lines, drops own lines that repeat the others, merges by time and numbers the
 * speakers. buildRoom() does the same for one channel without an echo check. mergingFragments()
 * works on speaker turns, giving those of barely heard speakers to the established ones.
 */
#include "NoteBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pemma {

namespace {
// Seconds per level frame: at 16000 samples a second, 320 samples. Lags and word positions below
// are counted in these frames.
constexpr double FRAME = 0.02;
constexpr double WORD_MARGIN = 0.04;
// Fifty frames are one second of sound, the least from which a lag or a ratio is taken.
constexpr std::size_t MIN_COUNT = 50;
constexpr double SMOOTH_GAP = 0.6;
constexpr double LINE_GAP = 1.4;
constexpr double LONGEST_LINE = 40;
constexpr double NEAREST_TURN = 2;
constexpr double SHORT_SLACK = 0.8;
constexpr double LONG_SLACK = 1.5;
constexpr double LINE_SHARE = 0.6;
constexpr double RUN_GAP = 0.6;
constexpr double RUN_END_SLACK = 0.3;
constexpr double REAL_LONGEST = 3;
constexpr double REAL_TOTAL = 20;

/// Distance from `mid` to a turn: 0 inside it.
double distanceTo(const SpeakerTurn& turn, double mid) {
  if (mid < turn.start) return turn.start - mid;
  if (mid > turn.end) return mid - turn.end;
  return 0;
}
}  // namespace

// ---- by level -------------------------------------------------------------

std::vector<float> NoteEcho::levels(std::span<const float> samples, double sampleRate) {
  const double size = std::trunc(sampleRate * FRAME);
  std::vector<float> out;
  // The negated test also turns away a NaN rate; a rate under 50 would give frames of no samples
  // and a loop that never advances.
  if (!(size >= 1) || samples.empty()) return out;
  const std::size_t frame = std::size_t(size);
  out.reserve(samples.size() / frame + 1);
  for (std::size_t at = 0; at < samples.size(); at += frame) {
    // The last frame may be shorter and is averaged over its own length, so it doesn't read too
    // quiet.
    const std::size_t n = std::min(frame, samples.size() - at);
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += samples[at + i] * samples[at + i];
    out.push_back(std::sqrt(sum / float(n)));
  }
  return out;
}

float NoteEcho::percentile(std::span<const float> values, double p) {
  if (values.empty()) return 0;
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  // Truncation picks an actual value without interpolating: for 51 values and p 0.1 the index is
  // 5, the sixth smallest.
  double index = std::trunc(p * double(sorted.size() - 1));
  index = std::clamp(index, 0.0, double(sorted.size() - 1));
  return sorted[std::size_t(index)];
}

std::optional<NoteEcho::Analysis> NoteEcho::analyze(std::span<const float> mic, std::span<const float> sys) {
  if (mic.empty() || sys.empty()) return std::nullopt;
  // Frames count as active when well above the channel's own quiet level: a tenth percentile of
  // 0.002 gives a gate of 0.008. The minimum of 0.004 keeps a silent channel from passing on tiny
  // noise.
  const float gate = std::max(4 * percentile(sys, 0.1), 0.004f);
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < sys.size(); ++i)
    if (sys[i] > gate) active.push_back(i);
  if (active.size() < MIN_COUNT) return std::nullopt;
  const float micFloor = percentile(mic, 0.1);
  const auto micAt = [&](std::size_t i, std::int64_t lag) -> std::optional<float> {
    const std::int64_t m = std::int64_t(i) + lag;
    if (m < 0 || m >= std::int64_t(mic.size())) return std::nullopt;
    return mic[std::size_t(m)];
  };
  float best = -std::numeric_limits<float>::infinity();
  std::int64_t bestLag = 0;
  std::vector<std::pair<float, float>> pairs;
  // A positive lag means the microphone hears the sound later. The search covers 5 frames (0.1 s)
  // early to 25 frames (0.5 s) late and keeps the lag at which the two levels correlate best.
  for (std::int64_t lag = -5; lag <= 25; ++lag) {
    pairs.clear();
    for (std::size_t i : active)
      if (auto m = micAt(i, lag)) pairs.emplace_back(sys[i], *m);
    if (pairs.size() < MIN_COUNT) continue;
    float sumS = 0, sumM = 0;
    for (auto [s, m] : pairs) sumS += s, sumM += m;
    const float meanS = sumS / float(pairs.size()), meanM = sumM / float(pairs.size());
    float ssM = 0, ssS = 0, sp = 0;
    for (auto [s, m] : pairs) {
      ssM += (m - meanM) * (m - meanM);
      ssS += (s - meanS) * (s - meanS);
      sp += (m - meanM) * (s - meanS);
    }
    // A channel whose level doesn't vary has no correlation; 0 avoids dividing by zero.
    const float correlation = ssM > 0 && ssS > 0 ? sp / std::sqrt(ssM * ssS) : 0;
    if (correlation > best) {
      best = correlation;
      bestLag = lag;
    }
  }
  // How loud the echo is relative to its source, at the chosen lag. Active frames lie above the
  // gate, so the divisor is never zero. A low percentile is taken because speech over the echo
  // raises a frame's ratio, and such frames shouldn't set it.
  std::vector<float> ratios;
  for (std::size_t i : active)
    if (auto m = micAt(i, bestLag)) ratios.push_back(*m / sys[i]);
  if (ratios.size() < MIN_COUNT) return std::nullopt;
  return Analysis{bestLag, percentile(ratios, 0.35), gate, micFloor, {mic.begin(), mic.end()}, {sys.begin(), sys.end()}};
}

std::vector<bool> NoteEcho::echoWords(std::span<const TimedWord> words, const Analysis& a) {
  std::vector<bool> flags;
  flags.reserve(words.size());
  for (const TimedWord& w : words) {
    // The word is widened by 0.04 s on both sides and rounded outwards to frames: 1.01 to 1.19 s
    // gives frames 48 to 62, 15 in all.
    const std::int64_t first = std::max<std::int64_t>(0, std::int64_t(std::floor((w.start - WORD_MARGIN) / FRAME)));
    const std::int64_t last = std::max<std::int64_t>(first, std::int64_t(std::ceil((w.end + WORD_MARGIN) / FRAME)));
    std::int64_t activeFrames = 0, explained = 0;
    for (std::int64_t k = first; k <= last; ++k) {
      // Undoes the lag: microphone frame k is compared with the system frame that would have
      // caused it.
      const std::int64_t s = k - a.lag;
      if (k >= std::int64_t(a.mic.size()) || s < 0 || s >= std::int64_t(a.sys.size())) continue;
      const float level = a.sys[std::size_t(s)];
      if (!(level > a.gate)) continue;
      ++activeFrames;
      // The microphone is explained when no louder than the expected echo with room to spare: with
      // a floor of 0.001, a ratio of 0.5 and a system level of 0.02 the limit is 0.002 + 0.03 =
      // 0.032.
      if (a.mic[std::size_t(k)] <= 2 * a.micFloor + 3 * a.ratio * level) ++explained;
    }
    // Both conditions matter: of 15 frames at least 8 must be active, and of those 8 at least 5
    // explained. The second test also keeps a word with no active frames, for which the first
    // holds trivially.
    flags.push_back(double(explained) >= 0.6 * double(activeFrames) && 2 * activeFrames >= last - first + 1);
  }
  if (words.size() < 3) return flags;
  // A word that differs from two agreeing neighbours close by takes their flag. Reading `flags`
  // and writing to the copy keeps one flip from setting off the next.
  std::vector<bool> smoothed = flags;
  for (std::size_t i = 0; i + 2 < words.size(); ++i)
    if (flags[i] == flags[i + 2] && flags[i] != flags[i + 1] && words[i + 1].start - words[i].end < SMOOTH_GAP &&
        words[i + 2].start - words[i + 1].end < SMOOTH_GAP)
      smoothed[i + 1] = flags[i];
  return smoothed;
}

NoteEcho::Removal NoteEcho::removing(std::span<const TimedWord> words, std::span<const float> micLevels,
                                     std::span<const float> sysLevels) {
  auto analysis = analyze(micLevels, sysLevels);
  // Without enough common sound to judge by, every word stays.
  if (!analysis) return {{words.begin(), words.end()}, 0};
  const std::vector<bool> flags = echoWords(words, *analysis);
  Removal out;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!flags[i]) out.words.push_back(words[i]);
  out.removed = std::int64_t(words.size() - out.words.size());
  return out;
}

// ---- text ---------------------------------------------------------------

const std::set<std::string>& NoteBuilder::fillers() {
  // Lower case, the form in which tokens() gives words.
  static const std::set<std::string> set{"uh", "um", "umm", "uhm", "er",  "erm", "ah",
                                          "eh", "hmm", "mmm", "mm", "euh", "bah", "hum"};
  return set;
}

std::vector<std::string> NoteBuilder::tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = std::int32_t(text.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    // Anything but letters and numbers ends a token, ill-formed bytes included, since they come
    // back as a negative code point. "Don't" gives "don" and "t".
    const bool keep = c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (!keep) {
      if (!piece.empty()) out.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    // This mapping is one code point to one, so four bytes hold the result.
    const UChar32 lower = u_tolower(c);
    char buffer[4];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), n, lower);
    piece.append(buffer, std::size_t(n));
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::string NoteBuilder::clock(double seconds) {
  // Zero, negative and NaN seconds all show as "0:00"; 3725 gives "1:02:05".
  const std::int64_t n = seconds > 0 ? std::int64_t(std::trunc(seconds)) : 0;
  char out[48];
  if (n >= 3600)
    std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", (long long)(n / 3600), (long long)((n % 3600) / 60),
                  (long long)(n % 60));
  else
    std::snprintf(out, sizeof out, "%lld:%02lld", (long long)(n / 60), (long long)(n % 60));
  return out;
}

std::string NoteBuilder::plainTranscript(const Note& note) {
  std::string out;
  for (std::size_t i = 0; i < note.lines.size(); ++i) {
    const NoteLine& line = note.lines[i];
    if (i) out += '\n';
    // A line whose speaker isn't listed in the note shows the raw id instead of a name.
    const NoteSpeaker* s = note.speaker(line.speaker);
    out += s ? s->name : line.speaker;
    out += ": ";
    out += line.text;
  }
  return out;
}

// ---- by word runs ----------------------------------------------------------

std::vector<TimedWord> NoteBuilder::removingEchoWords(std::span<const TimedWord> words,
                                                      std::span<const TimedWord> others, double window,
                                                      std::int64_t minRun) {
  if (others.empty()) return {words.begin(), words.end()};
  // The key joins a word's tokens, so "Don't," and "dont" compare equal. A word of punctuation
  // alone has an empty key and can't begin a run.
  const auto keyOf = [](const TimedWord& w) {
    std::string key;
    for (const std::string& t : tokens(w.text)) key += t;
    return key;
  };
  std::vector<std::string> a, b;
  for (const TimedWord& w : words) a.push_back(keyOf(w));
  for (const TimedWord& w : others) b.push_back(keyOf(w));
  const std::size_t na = a.size(), nb = b.size();
  std::vector<bool> marked(na, false);
  std::size_t i = 0;
  while (i < na) {
    if (a[i].empty()) {
      ++i;
      continue;
    }
    // The most words from `i` that an echo starting at some nearby equal word of the others would
    // cover.
    std::size_t best = 0;
    for (std::size_t j = 0; j < nb; ++j) {
      if (b[j] != a[i] || std::abs(others[j].start - words[i].start) > window) continue;
      std::int64_t run = 1;
      std::size_t u = i + 1, l = j + 1;
      // Walks both sides together and forgives small recognition differences: an extra word in the
      // others, an extra word here, or one differing word on each side. Skipped words don't count
      // towards `run`. "we should go now" against "we could go now" gives a run of 3 but covers
      // all 4 words.
      while (u < na && l < nb) {
        if (a[u] == b[l]) {
          ++run, ++u, ++l;
        } else if (l + 1 < nb && b[l + 1] == a[u]) {
          ++l;
        } else if (u + 1 >= na) {
          // Also guards the two tests below, which read a[u + 1].
          break;
        } else if (a[u + 1] == b[l]) {
          ++u;
        } else if (l + 1 < nb && a[u + 1] == b[l + 1]) {
          ++u, ++l;
        } else {
          break;
        }
      }
      if (run < minRun) continue;
      // From the last word reached, follows the others for as long as they talk on without a gap
      // of 0.6 s.
      std::size_t k = std::max(j, l - 1);
      while (k + 1 < nb && others[k + 1].start - others[k].end < RUN_GAP) ++k;
      // Words here that continue the run without a gap and start no later than 0.3 s after that
      // stretch ends are taken as well, matching or not, since an echo's tail is often misheard.
      // If the others stop at 12.0 s, words starting up to 12.3 s go.
      const double t = others[std::min(k, nb - 1)].end;
      while (u < na && words[u].start <= t + RUN_END_SLACK && words[u].start - words[u - 1].end < RUN_GAP) ++u;
      best = std::max(best, u - i);
    }
    if (best > 0) {
      for (std::size_t m = i; m < i + best; ++m) marked[m] = true;
      // Continues after the marked words, so runs never overlap.
      i += best;
    } else {
      ++i;
    }
  }
  std::vector<TimedWord> kept;
  for (std::size_t m = 0; m < na; ++m)
    if (!marked[m]) kept.push_back(words[m]);
  return kept;
}

// ---- lines --------------------------------------------------------------

std::vector<NoteLine> NoteBuilder::lines(std::span<const LabelledWord> from) {
  std::vector<NoteLine> out;
  for (const LabelledWord& w : from) {
    if (!out.empty()) {
      NoteLine& last = out.back();
      // A word joins the last line when the speaker is the same, the pause is under 1.4 s and the
      // line would stay under 40 s. Otherwise it opens a new one, so a long monologue is split.
      if (last.speaker == w.speaker && w.word.start - last.end < LINE_GAP && w.word.end - last.start < LONGEST_LINE) {
        last.text += ' ';
        last.text += w.word.text;
        last.end = w.word.end;
        continue;
      }
    }
    NoteLine line;
    line.speaker = w.speaker;
    line.start = w.word.start;
    line.end = w.word.end;
    line.text = w.word.text;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<NoteBuilder::LabelledWord> NoteBuilder::assign(std::span<const TimedWord> words,
                                                           std::span<const SpeakerTurn> turns,
                                                           std::string_view fallback) {
  std::vector<LabelledWord> out;
  out.reserve(words.size());
  for (const TimedWord& w : words) {
    // The middle decides, so a word straddling two turns goes to the one holding more of it. Where
    // turns overlap, the first listed wins.
    const double mid = (w.start + w.end) * 0.5;
    const SpeakerTurn* label = nullptr;
    for (const SpeakerTurn& t : turns)
      if (t.start <= mid && mid <= t.end) {
        label = &t;
        break;
      }
    if (!label && !turns.empty()) {
      const SpeakerTurn* nearest = &turns[0];
      for (const SpeakerTurn& t : turns)
        if (distanceTo(t, mid) < distanceTo(*nearest, mid)) nearest = &t;
      // A word outside all turns joins the nearest only within 2 s: with a turn ending at 9.0, a
      // middle of 10.5 joins it, while 11.5 gets the fallback.
      if (distanceTo(*nearest, mid) < NEAREST_TURN) label = nearest;
    }
    out.push_back({label ? label->speaker : std::string(fallback), w});
  }
  return out;
}

std::vector<NoteLine> NoteBuilder::removingEcho(std::span<const NoteLine> mine, std::span<const NoteLine> others) {
  std::vector<std::vector<std::string>> otherTokens;
  for (const NoteLine& o : others) otherTokens.push_back(tokens(o.text));
  std::vector<NoteLine> kept;
  for (const NoteLine& line : mine) {
    const std::vector<std::string> t = tokens(line.text);
    bool echo = false;
    // A line without letters or numbers gives nothing to compare and is kept.
    if (t.empty()) {
      echo = false;
    } else if (t.size() < 2) {
      // A single word is weak evidence, so it must occur in one line of the others that overlaps
      // within the tighter 0.8 s.
      for (std::size_t k = 0; k < others.size() && !echo; ++k) {
        const NoteLine& o = others[k];
        echo = line.end + SHORT_SLACK > o.start && line.start < o.end + SHORT_SLACK &&
               std::find(otherTokens[k].begin(), otherTokens[k].end(), t[0]) != otherTokens[k].end();
      }
    } else {
      // Longer lines are compared with the words of all nearby lines together, because the two
      // channels may be split into lines differently.
      std::set<std::string> pool;
      for (std::size_t k = 0; k < others.size(); ++k) {
        const NoteLine& o = others[k];
        if (o.start < line.end + LONG_SLACK && line.start < o.end + LONG_SLACK)
          pool.insert(otherTokens[k].begin(), otherTokens[k].end());
      }
      if (!pool.empty()) {
        std::size_t shared = 0;
        // Each token adds 0 or 1, repeats included: with 3 of 5 found the share is 0.6, just
        // enough to drop the line.
        for (const std::string& token : t) shared += pool.count(token);
        echo = double(shared) / double(t.size()) >= LINE_SHARE;
      }
    }
    if (!echo) kept.push_back(line);
  }
  return kept;
}

NoteBuilder::Built NoteBuilder::build(std::span<const TimedWord> mine, std::span<const TimedWord> others,
                                      std::span<const SpeakerTurn> turns, std::string_view meName,
                                      const PersonName& personName) {
  std::vector<LabelledWord> own;
  for (const TimedWord& w : mine) own.push_back({"me", w});
  const std::vector<NoteLine> ownLines = lines(own);
  const std::vector<NoteLine> otherLines = lines(assign(others, turns, "others"));
  std::vector<NoteLine> all = removingEcho(ownLines, otherLines);
  all.insert(all.end(), otherLines.begin(), otherLines.end());
  // Stable, so on equal starts the own line stays ahead of the others'.
  std::stable_sort(all.begin(), all.end(), [](const NoteLine& x, const NoteLine& y) { return x.start < y.start; });
  Built out;
  // The user is left out only when there are no own words while the others have some. The test
  // uses the lines before the echo check, so a user whose lines were all dropped is still listed.
  if (!(ownLines.empty() && !others.empty())) out.speakers.push_back({"me", std::string(meName), 0, true});
  std::map<std::string, std::string> ids;
  // Speakers are numbered in the order they are first heard, after sorting, and each line's label
  // is replaced by its id. The fallback label "others" gets an id like any other.
  for (NoteLine& line : all) {
    if (line.speaker == "me") continue;
    auto known = ids.find(line.speaker);
    if (known != ids.end()) {
      line.speaker = known->second;
      continue;
    }
    // Counts the others alone, so the first of them is "p2" whether or not the user is listed.
    const std::int64_t n = std::count_if(out.speakers.begin(), out.speakers.end(), [](const NoteSpeaker& s) { return !s.isMe; });
    const std::string id = "p" + std::to_string(n + 2);
    out.speakers.push_back({id, personName(n + 2), n + 1, false});
    ids[line.speaker] = id;
    line.speaker = id;
  }
  out.lines = std::move(all);
  return out;
}

NoteBuilder::Built NoteBuilder::buildRoom(std::span<const TimedWord> words, std::span<const SpeakerTurn> turns,
                                          const PersonName& personName) {
  Built out;
  out.lines = lines(assign(words, turns, "others"));
  std::map<std::string, std::string> ids;
  // All voices share one channel here, so nobody is marked as the user and ids begin at "p1".
  for (NoteLine& line : out.lines) {
    auto known = ids.find(line.speaker);
    if (known != ids.end()) {
      line.speaker = known->second;
      continue;
    }
    const std::int64_t n = std::int64_t(out.speakers.size()) + 1;
    const std::string id = "p" + std::to_string(n);
    out.speakers.push_back({id, personName(n), n, false});
    ids[line.speaker] = id;
    line.speaker = id;
  }
  return out;
}

// ---- fragments ------------------------------------------------------------

std::vector<float> NoteBuilder::normalized(std::span<const float> values) {
  float squares = 0;
  for (float v : values) squares += v * v;
  std::vector<float> out(values.begin(), values.end());
  // A vector of zeros has no direction and is returned as it is, which avoids dividing by zero.
  if (squares > 0) {
    const float length = std::sqrt(squares);
    for (float& v : out) v /= length;
  }
  return out;
}

std::vector<SpeakerTurn> NoteBuilder::mergingFragments(std::span<const SpeakerTurn> turns) {
  std::vector<SpeakerTurn> out(turns.begin(), turns.end());
  std::map<std::string, double> total, longest;
  std::vector<std::string> order;
  double all = 0;
  for (const SpeakerTurn& t : turns) {
    const double d = t.end - t.start;
    if (!total.count(t.speaker)) order.push_back(t.speaker);
    total[t.speaker] += d;
    longest[t.speaker] = std::max(longest.count(t.speaker) ? longest[t.speaker] : d, d);
    all += d;
  }
  if (total.size() < 2) return out;
  const double limit = 0.1 * all;
  std::set<std::string> real;
  // A speaker is established by one turn of 3 s or by enough speech in total: with 100 s of turns
  // the total needed is 20 s, with 600 s it is 60 s.
  for (const std::string& s : order)
    if (longest[s] >= REAL_LONGEST || total[s] >= std::max(limit, REAL_TOTAL)) real.insert(s);
  // With nobody established there is no one to merge into, and with everybody established there is
  // nothing to merge.
  if (real.empty() || real.size() == total.size()) return out;

  // One average voice per established speaker. Turns are scaled to unit length and weighted by
  // duration, so long turns count for more than loud vectors. Turns without an embedding, or of
  // another size than the first, are left out.
  std::map<std::string, std::vector<float>> centroids;
  for (const std::string& s : order) {
    if (!real.count(s)) continue;
    std::vector<float> sum;
    for (const SpeakerTurn& t : turns) {
      if (t.speaker != s || t.embedding.empty()) continue;
      const std::vector<float> unit = normalized(t.embedding);
      if (sum.empty()) sum.assign(unit.size(), 0.0f);
      if (sum.size() != unit.size()) continue;
      const float d = float(t.end - t.start);
      for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += unit[k] * d;
    }
    if (!sum.empty()) centroids[s] = normalized(sum);
  }
  // Voices are compared only if every established speaker has a centroid; otherwise one without
  // could never be chosen, and time decides instead.
  const bool everyCentroid = centroids.size() == real.size();
  for (SpeakerTurn& turn : out) {
    if (real.count(turn.speaker)) continue;
    if (!turn.embedding.empty() && everyCentroid) {
      const std::vector<float> unit = normalized(turn.embedding);
      std::optional<std::pair<float, std::string>> best;
      for (const std::string& s : order) {
        if (!real.count(s)) continue;
        const std::vector<float>& c = centroids[s];
        // Both vectors have unit length, so the sum is their cosine. A centroid of another size
        // keeps -1, the lowest cosine.
        float score = -1;
        if (c.size() == unit.size()) {
          score = 0;
          for (std::size_t k = 0; k < c.size(); ++k) score += c[k] * unit[k];
        }
        if (!best || score > best->first) best = {score, s};
      }
      // `best` is set by now, because at least one speaker is established.
      turn.speaker = best->second;
      continue;
    }
    const double mid = (turn.start + turn.end) * 0.5;
    const SpeakerTurn* nearest = nullptr;
    // Searches the original turns and not `out`, so a fragment already reassigned doesn't draw
    // others to it.
    for (const SpeakerTurn& t : turns)
      if (real.count(t.speaker) && (!nearest || distanceTo(t, mid) < distanceTo(*nearest, mid))) nearest = &t;
    turn.speaker = nearest->speaker;
  }
  return out;
}

}  // namespace pemma
