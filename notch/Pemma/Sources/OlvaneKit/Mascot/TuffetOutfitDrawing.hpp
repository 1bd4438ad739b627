#pragma once
// The mascot's drawing geometry that needs no drawing surface: the body
// outline with its morph into the upload box, the star and the head model
// that outfits and eyes sit on (a solid of revolution seen from slightly
// above), its projection, outline, visible ring halves and eye frames.

#include <vector>

namespace pemma {

struct Pt {
  double x = 0, y = 0;
};

/// The body outline for `morph` and the unit `R`, centred on the origin:
/// 73 points, the last repeating the first.
std::vector<Pt> tuffetPath(double morph, double R);

/// A five-pointed star's ten vertices, the top point first.
std::vector<Pt> starShape(double outer, double inner);

/// The head's geometry.
struct TuffetH {
  double R = 0;
  double rx = 0;
  double ry = 0;
  double yaw = 0;
  double pitch = 0;
  double pitchBase = -0.3;
  double physDx = 0;
  double physDy = 0;
  double roll = 0;
};

struct P3 {
  double x = 0, y = 0, z = 0;
};

struct EyeFrame {
  double sd = 0;
  double x = 0, y = 0;
  double fx = 0, fy = 0;
  bool visible = false;
  double w = 0, h = 0;
};

/// Radius of the head's cross-section at height `y` (-1 bottom ... 1 crown).
double headRing(double y);

/// A head-space point on the drawing plane (x, y from the head centre,
/// z the depth towards the viewer); the second adds the roll to the nod.
P3 mProj(const P3& p, const TuffetH& H);
P3 mProjRoll(const P3& p, const TuffetH& H);

/// The head outline for the outfits: 97 points, the first at (rx, 0).
std::vector<Pt> tuffetOutfitPath(double rx, double ry);

/// The part of a closed projected ring that faces the viewer, from its
/// leftmost to its rightmost point.
std::vector<P3> frontSilhouetteArc(const std::vector<P3>& ring);

/// The visible front half of the ring at height `y` scaled by `s`.
std::vector<P3> mFrontArc(const TuffetH& H, double y, double s);
std::vector<P3> mFrontArcRoll(const TuffetH& H, double y, double s);

/// Where the two eyes sit, the viewer's left one first.
std::vector<EyeFrame> mEyeFrames(const TuffetH& H);

/// The region above the visible rim of the ring at height `y` scaled by
/// `s`, widened by `rx` on each side and reaching `extraTop` × `ry` above
/// the centre; empty when the rim is.
std::vector<Pt> mCapClip(const TuffetH& H, double y, double s, double extraTop);

/// How strongly a worn outfit shows for its `presence` and the body's
/// `morph` into the upload box: 0 means it is not drawn at all.
double outfitOpacity(double presence, double morph);

/// The entrance curve of an outfit: 0 at presence 0, 1 at 1, overshooting
/// on the way.
double outfitBack(double presence);

/// The progress 0…1 of a somersault of `roll` radians out of `rollTurns` turns.
double rollHopProgress(double roll, double rollTurns);

/// One column of the crown: the base point on its band and the spike point
/// above it, both projected.
struct CrownSample {
  P3 b, tt;
};

/// The columns of the crown's front half (`side` > 0) or back half, left
/// to right; the two overlap where the band meets the silhouette.
std::vector<CrownSample> crownSamples(const TuffetH& H, double side);

/// The witch hat's wavy brim, projected: 121 points, the last equal to the first.
std::vector<P3> witchBrimPts(const TuffetH& H);

}  // namespace pemma
