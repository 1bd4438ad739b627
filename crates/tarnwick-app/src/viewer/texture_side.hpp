#pragma once
// The largest side of a picture the window can show as one texture: the
// GPU's own limit, told once its context exists, but never more than 4,096
// pixels (4,096 while the GPU's is unknown). Pictures are decoded and
// diagrams drawn to fit it.

namespace tarnwick::pictures {

/// The GPU's largest texture side (0 or less: unknown).
void set_gpu_texture_side(int side);

/// min(the GPU's side, 4096).
int texture_side();

}  // namespace tarnwick::pictures
