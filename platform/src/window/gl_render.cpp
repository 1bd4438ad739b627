#include <platform/window/gl_render.hpp>

#include <platform/window/fonts.hpp>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <xxhash.h>

#include <cstddef>
#include <cstdint>

namespace platform::window::gl_render {
namespace {

GLuint font_texture = 0;
// Moves on each texture made or freed: a freed texture's name may come back
// with other pixels, so the same lists may no longer draw the same picture.
std::uint64_t texture_generation = 0;

GLuint texture_of(ImTextureID id) { return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id)); }

ImTextureID id_of(GLuint texture) { return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)); }

// A linear-filtered texture of one of the GL pixel formats.
GLuint make_texture(int width, int height, GLenum format, const unsigned char* pixels) {
  ++texture_generation;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  return texture;
}

// One alpha channel: under GL_MODULATE an alpha texture keeps the vertex
// colour and multiplies its alpha, which is all ImGui's glyphs, its white
// pixel and tinted pictures need, at a quarter of the upload of an RGBA copy.
GLuint alpha_texture(int width, int height, const unsigned char* alpha) {
  return make_texture(width, height, GL_ALPHA, alpha);
}

// The driver keeps its own copy of the texture, so the atlas's goes once it
// is uploaded; a texture made anew without a new build rasterises it again.
void upload_fonts(ImGuiIO& io) {
  if (!fonts::ensure_pixels(*io.Fonts) && io.Fonts->TexReady) return;
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  if (font_texture != 0) glDeleteTextures(1, &font_texture);
  font_texture = alpha_texture(width, height, pixels);
  io.Fonts->SetTexID(id_of(font_texture));
  fonts::drop_pixels(*io.Fonts);
}

// The state every list is drawn with. The window owns its context, so
// nothing is saved and restored around the frame.
void set_state(const ImDrawData* data, int fb_width, int fb_height) {
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glEnable(GL_BLEND);
  // Colour blends over what is below; alpha accumulates, so the window's
  // transparent framebuffer gets the coverage of what was drawn.
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
  glEnable(GL_SCISSOR_TEST);
  glEnable(GL_TEXTURE_2D);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_SMOOTH);
  glActiveTexture(GL_TEXTURE0);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glViewport(0, 0, fb_width, fb_height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(data->DisplayPos.x, data->DisplayPos.x + data->DisplaySize.x, data->DisplayPos.y + data->DisplaySize.y,
          data->DisplayPos.y, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

}  // namespace

void init() {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "tarnwick-gl";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

void new_frame() {
  ImGuiIO& io = ImGui::GetIO();
  // Characters drawn for the first time in the last frame that no font had.
  if (fonts::grow(*io.Fonts)) io.Fonts->SetTexID(nullptr);
  if (font_texture == 0 || texture_of(io.Fonts->TexID) != font_texture) upload_fonts(io);
}

void render(const ImDrawData* data) {
  const int fb_width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
  const int fb_height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
  if (fb_width <= 0 || fb_height <= 0) return;
  set_state(data, fb_width, fb_height);
  const ImVec2 offset = data->DisplayPos;
  const ImVec2 scale = data->FramebufferScale;
  constexpr GLenum INDEX_TYPE = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    const ImDrawIdx* indices = list->IdxBuffer.Data;
    unsigned int bound_offset = ~0u;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) set_state(data, fb_width, fb_height);
        else cmd.UserCallback(list, &cmd);
        bound_offset = ~0u;
        continue;
      }
      const float x0 = (cmd.ClipRect.x - offset.x) * scale.x, y0 = (cmd.ClipRect.y - offset.y) * scale.y;
      const float x1 = (cmd.ClipRect.z - offset.x) * scale.x, y1 = (cmd.ClipRect.w - offset.y) * scale.y;
      if (x1 <= x0 || y1 <= y0 || cmd.ElemCount == 0) continue;
      glScissor(static_cast<GLint>(x0), static_cast<GLint>(fb_height - y1), static_cast<GLsizei>(x1 - x0),
                static_cast<GLsizei>(y1 - y0));
      if (cmd.VtxOffset != bound_offset) {
        // The arrays start at the command's first vertex, so its indices stay below 65,536.
        const auto* base = reinterpret_cast<const std::byte*>(vertices + cmd.VtxOffset);
        glVertexPointer(2, GL_FLOAT, sizeof(ImDrawVert), base + offsetof(ImDrawVert, pos));
        glTexCoordPointer(2, GL_FLOAT, sizeof(ImDrawVert), base + offsetof(ImDrawVert, uv));
        glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(ImDrawVert), base + offsetof(ImDrawVert, col));
        bound_offset = cmd.VtxOffset;
      }
      glBindTexture(GL_TEXTURE_2D, texture_of(cmd.GetTexID()));
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), INDEX_TYPE, indices + cmd.IdxOffset);
    }
  }
  glDisable(GL_SCISSOR_TEST);
}

ImTextureID upload_alpha(int width, int height, const unsigned char* alpha) {
  return id_of(alpha_texture(width, height, alpha));
}

int max_texture_side() {
  GLint side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
  return int(side);
}

ImTextureID upload_rgba(int width, int height, const unsigned char* rgba) {
  return id_of(make_texture(width, height, GL_RGBA, rgba));
}

void update_rgba(ImTextureID id, int width, int height, const unsigned char* rgba) {
  // New pixels under the same name: the same lists no longer draw the same picture.
  ++texture_generation;
  glBindTexture(GL_TEXTURE_2D, texture_of(id));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}

ImTextureID upload_rgba_nearest(int width, int height, const unsigned char* rgba) {
  const GLuint texture = make_texture(width, height, GL_RGBA, rgba);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return id_of(texture);
}

void free_texture(ImTextureID id) {
  ++texture_generation;
  GLuint texture = texture_of(id);
  if (texture != 0) glDeleteTextures(1, &texture);
}

std::uint64_t fingerprint(const ImDrawData* data, int fb_width, int fb_height, std::uint32_t clear) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  auto add = [state](const void* bytes, std::size_t size) { XXH3_64bits_update(state, bytes, size); };
  const int size[2] = {fb_width, fb_height};
  add(size, sizeof size);
  add(&clear, sizeof clear);
  add(&texture_generation, sizeof texture_generation);
  if (data != nullptr && data->Valid) {
    const float frame[6] = {data->DisplayPos.x,  data->DisplayPos.y,  data->DisplaySize.x,
                            data->DisplaySize.y, data->FramebufferScale.x, data->FramebufferScale.y};
    add(frame, sizeof frame);
    for (int n = 0; n < data->CmdListsCount; ++n) {
      const ImDrawList* list = data->CmdLists[n];
      add(list->VtxBuffer.Data, std::size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
      add(list->IdxBuffer.Data, std::size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        // A callback draws what the lists cannot show: such a frame is never the same.
        if (cmd.UserCallback != nullptr) {
          ++texture_generation;
          add(&texture_generation, sizeof texture_generation);
        }
        const ImTextureID texture = cmd.GetTexID();
        const unsigned counts[3] = {cmd.ElemCount, cmd.IdxOffset, cmd.VtxOffset};
        add(&cmd.ClipRect, sizeof cmd.ClipRect);
        add(&texture, sizeof texture);
        add(counts, sizeof counts);
      }
      const int end = -1;  // where one list ends and the next begins
      add(&end, sizeof end);
    }
  }
  const std::uint64_t print = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return print;
}

void shutdown() {
  if (font_texture == 0) return;
  glDeleteTextures(1, &font_texture);
  font_texture = 0;
  ImGui::GetIO().Fonts->SetTexID(nullptr);
}

}  // namespace platform::window::gl_render
