#pragma once
// Speech start and end from nothing but each audio frame's power against a
// running estimate of the background noise. A frame is one microphone
// buffer; its power is the mean of its squared samples (linear, not dB).
// The first frames only teach the noise level; afterwards the detector is
// idle (waiting for a frame well above the noise) or active (waiting for
// enough quiet frames, or for the segment to grow too long).
//
// A plain value, used from one thread (the audio tap); `feed` allocates
// nothing. Every field is the owner's to read; to abandon a running segment
// call `abandonSegment` (the noise estimate and calibration stay).

namespace pemma {

struct EnergyVAD {
  enum class Event { none, voiceStart, voiceEnd };

  int calibLimit = 22;      // frames of calibration at the start
  int silenceLimit = 35;    // consecutive quiet frames that end a segment
  int activeLimit = 1300;   // frames after which a segment ends anyway
  double kCalib = 0.15;     // noise smoothing weight while calibrating
  double kIdle = 0.005;     // ... while idle
  double kSilent = 0.001;   // ... on quiet frames inside a segment
  double frameRate = 43;    // frames per second the values above are tuned for
  bool isActive = false;
  double noisePower = 1e-7;
  int calibCount = 0;
  int silentCount = 0;
  int activeCount = 0;
  double segmentPowerSum = 0;
  int segmentPowerCount = 0;

  /// Retunes the limits and weights so each keeps its length in seconds;
  /// rates of 1 or less are ignored. Counters and the noise stay.
  void setFrameRate(double framesPerSecond);

  /// Advances the detector by one frame of the given power.
  Event feed(double power);

  /// Leaves a running segment without an event.
  void abandonSegment();
};

}  // namespace pemma
