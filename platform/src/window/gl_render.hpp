#pragma once

// Draws ImGui's draw lists with OpenGL's fixed-function pipeline: vertex,
// colour and texture-coordinate arrays, one modulated texture, an orthographic
// projection. It compiles no GLSL, so the first frame does not wait for the
// driver's shader compiler to start (tens of milliseconds on a software
// renderer). Meshes past 65,535 vertices are drawn through the commands'
// vertex offsets, so 16-bit indices never wrap.
//
// Everything here runs on the thread that owns the window's GL context.

#include <imgui.h>

#include <cstdint>

namespace platform::window::gl_render {

/// Tells ImGui what this renderer supports. Call once after ImGui's context exists.
void init();

/// Uploads the font atlas when it has no texture yet (first frame, or after
/// the atlas was rebuilt). Call before ImGui::NewFrame.
void new_frame();

/// Draws one frame's lists into the current framebuffer.
void render(const ImDrawData* data);

/// A number for what `render` would draw into a framebuffer of that size
/// cleared to `clear`: two frames with the same fingerprint draw the same
/// pixels (their sizes, clears, vertices, indices, clips and textures agree,
/// and no texture was made or freed between them), so the second need not be
/// drawn at all.
std::uint64_t fingerprint(const ImDrawData* data, int fb_width, int fb_height, std::uint32_t clear);

/// Uploads a `width` × `height` picture of one alpha byte a pixel (rows top
/// to bottom) as a texture that an ImGui image tints with its colour.
ImTextureID upload_alpha(int width, int height, const unsigned char* alpha);

/// The largest texture side the current GL context takes.
int max_texture_side();

/// Uploads a `width` × `height` picture of straight-alpha RGBA bytes (rows
/// top to bottom) as a texture drawn in its own colours.
ImTextureID upload_rgba(int width, int height, const unsigned char* rgba);

/// The same, sampled nearest-neighbour both ways (pixel art kept sharp).
ImTextureID upload_rgba_nearest(int width, int height, const unsigned char* rgba);

/// Replaces the pixels of a texture made by `upload_rgba` (or
/// `upload_rgba_nearest`) with a picture of
/// the same size (no texture is made, so a picture redrawn every frame keeps
/// its one texture).
void update_rgba(ImTextureID id, int width, int height, const unsigned char* rgba);

/// Frees a texture made by `upload_alpha` or `upload_rgba`.
void free_texture(ImTextureID id);

/// Frees the font texture. Call before the GL context goes away.
void shutdown();

}  // namespace platform::window::gl_render
