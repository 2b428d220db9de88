/*
 * Puts grown font atlases into textures through a hidden GLFW window that shares objects with the
 * main window, then swaps them in on the window's thread. make runs first, on the building thread,
 * and leaves the texture name in the atlas's TexID. put_in_place then reads that name back and
 * deletes the texture it replaces, which made_ tracks. Without the hidden window, TexID stays
 * unset and the renderer does the upload instead.
 */
#include "bin/korvel-gui/font_texture.h"

#include <cstdint>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "platform/memory.h"

namespace korvel {

namespace {

// TexID carries the GL texture name as an integer, and zero means no texture was made here.
GLuint texture_of(const ImFontAtlas& atlas) {
    return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(atlas.TexID));
}

}  // namespace

FontTextures::FontTextures(GLFWwindow* window) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
    hidden_ = glfwCreateWindow(1, 1, "", nullptr, window);
    // Resets the hints so that windows made later are not created hidden and unfocused.
    glfwDefaultWindowHints();
}

FontTextures::~FontTextures() {
    if (made_) glDeleteTextures(1, &made_);
    if (hidden_) glfwDestroyWindow(hidden_);
}

void FontTextures::make(ImFontAtlas& atlas) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Runs before the early return, so the pixels are converted to RGBA even without the hidden
    // context.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (!hidden_) return;
    // As the toolkit's renderer makes its font texture.
    glfwMakeContextCurrent(hidden_);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();  // complete before the window's context draws with it
    glfwMakeContextCurrent(nullptr);
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)));
    atlas.ClearTexData();
    release_free_memory();
}

void FontTextures::put_in_place() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const GLuint fresh = texture_of(atlas);
    if (!fresh) {  // no shared context: the renderer uploads it here
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        return;
    }
    if (made_) {
        glDeleteTextures(1, &made_);
    } else {
        // The first atlas's texture is the renderer's own.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(fresh)));
    }
    made_ = fresh;
}

}  // namespace korvel
