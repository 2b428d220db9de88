#pragma once
// The textures of the window's font atlases. A grown atlas gets its texture
// on the thread that built it, in a hidden OpenGL context that shares its
// objects with the window's, so that the window's thread only swaps one
// texture for the other between frames.

struct GLFWwindow;
struct ImFontAtlas;

namespace korvel {

class FontTextures {
public:
    // On the main thread, with the window's context current: makes the
    // hidden context beside `window`. When it cannot be made, grown atlases
    // are uploaded on the window's thread.
    explicit FontTextures(GLFWwindow* window);
    ~FontTextures();  // with the window's context current
    FontTextures(const FontTextures&) = delete;
    FontTextures& operator=(const FontTextures&) = delete;

    // On the building thread, with `atlas` built and not in use: puts its
    // pixels into a texture of the shared context, gives the atlas that
    // texture and drops the pixels. Without the shared context, converts them
    // to the texture's RGBA form instead.
    void make(ImFontAtlas& atlas);

    // On the window's thread, between frames, once another atlas is in the
    // toolkit's context: deletes the texture of the atlas before it, and
    // uploads the atlas in place when it has no texture yet.
    void put_in_place();

private:
    GLFWwindow* hidden_ = nullptr;
    unsigned made_ = 0;  // the texture of the atlas in place, when made here
};

}  // namespace korvel
