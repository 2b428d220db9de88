#include "bin/korvel-gui/gui_main.h"

#include <memory>
#include <string>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "bin/korvel-gui/app_state.h"
#include "bin/korvel-gui/font_texture.h"
#include "bin/korvel-gui/event_loop.h"
#include "bin/korvel-gui/fonts.h"
#include "bin/korvel-gui/frame.h"
#include "bin/korvel-gui/glyph_demand.h"
#include "bin/korvel-gui/gtk_file_dialogs.h"
#include "bin/korvel-gui/shown_frame.h"
#include "platform/memory.h"

namespace korvel {

namespace {

constexpr const char* kTitle = "Halvex·Korvel";
constexpr int kWidth = 1100;
constexpr int kHeight = 720;

std::string g_glfw_error = "unknown error";
// What the window shows; the window system says when it lost it.
ShownFrame g_screen;

void on_glfw_error(int code, const char* description) {
    g_glfw_error = description ? description : "error " + std::to_string(code);
}

// The toolkit's side of the window; torn down in reverse order.
class Toolkit {
public:
    ~Toolkit() {
        if (backends_) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
        }
        if (context_) ImGui::DestroyContext(context_);
        if (window_) glfwDestroyWindow(window_);
        if (glfw_) glfwTerminate();
    }

    Status open() {
        glfwSetErrorCallback(on_glfw_error);
        if (!(glfw_ = glfwInit())) return fail("Error: " + g_glfw_error);
        glfwWindowHintString(GLFW_X11_CLASS_NAME, kTitle);
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kTitle);
        window_ = glfwCreateWindow(kWidth, kHeight, kTitle, nullptr, nullptr);
        if (!window_) return fail("Error: " + g_glfw_error);
        glfwMakeContextCurrent(window_);
        glfwSwapInterval(1);
        glfwSetWindowRefreshCallback(window_, [](GLFWwindow*) { g_screen.lost(); });
        return {};
    }

    // create_app's toolkit part: the context, no ini file (the fonts follow).
    void create_context() {
        IMGUI_CHECKVERSION();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        ImGui_ImplGlfw_InitForOpenGL(window_, true);
        ImGui_ImplOpenGL3_Init("#version 130");
        backends_ = true;
    }

    GLFWwindow* window() const { return window_; }

private:
    bool glfw_ = false;
    GLFWwindow* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
    bool backends_ = false;
};

// Once the atlas is in its texture, its pixels (20 MB at the window's sizes)
// are not needed in memory, nor the copies of the font files that building it
// made.
void drop_atlas_pixels() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (!atlas.TexPixelsAlpha8 && !atlas.TexPixelsRGBA32) return;
    atlas.ClearTexData();
    release_free_memory();
}

// Input events that the window system delivered since the count was last
// cleared. The toolkit's own callbacks are installed first; each of these
// counts an event and hands it on to the toolkit's.
int g_input_events = 0;
GLFWmousebuttonfun g_on_button = nullptr;
GLFWcursorposfun g_on_cursor = nullptr;
GLFWcursorenterfun g_on_enter = nullptr;
GLFWscrollfun g_on_scroll = nullptr;
GLFWkeyfun g_on_key = nullptr;
GLFWcharfun g_on_char = nullptr;
GLFWwindowfocusfun g_on_focus = nullptr;

template <auto& next, class... Args>
void counted(GLFWwindow* window, Args... args) {
    ++g_input_events;
    if (next) next(window, args...);
}

void count_input_events(GLFWwindow* window) {
    g_on_button = glfwSetMouseButtonCallback(window, counted<g_on_button, int, int, int>);
    g_on_cursor = glfwSetCursorPosCallback(window, counted<g_on_cursor, double, double>);
    g_on_enter = glfwSetCursorEnterCallback(window, counted<g_on_enter, int>);
    g_on_scroll = glfwSetScrollCallback(window, counted<g_on_scroll, double, double>);
    g_on_key = glfwSetKeyCallback(window, counted<g_on_key, int, int, int, int>);
    g_on_char = glfwSetCharCallback(window, counted<g_on_char, unsigned int>);
    g_on_focus = glfwSetWindowFocusCallback(window, counted<g_on_focus, int>);
}

// Puts the frame that draw_frame ended on the screen, unless the screen shows
// it already.
void render(GLFWwindow* window) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    if (!g_screen.differs(*ImGui::GetDrawData(), w, h)) return;
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    g_screen.shown();
}

}  // namespace

Status gui_main() {
    Toolkit toolkit;
    if (auto opened = toolkit.open(); !opened) return opened;

    toolkit.create_context();
    // A grown atlas gets its texture where it was built, and wakes the event
    // loop, so that the next frame shows it.
    FontTextures textures(toolkit.window());
    WindowFonts fonts(window_glyphs(), [] { glfwPostEmptyEvent(); }, [&](ImFontAtlas& atlas) { textures.make(atlas); });
    auto built = build_app();
    if (!built) return fail("打开数据库失败: " + built.error());
    std::unique_ptr<GuiApp> app = std::move(built).value();
    app->dialogs = make_gtk_file_dialogs();

    const FrameBackend backend{
        [] {
            ImGui_ImplOpenGL3_NewFrame();  // uploads the atlas on the first frame
            ImGui_ImplGlfw_NewFrame();
            drop_atlas_pixels();
        },
        [&] {
            textures.put_in_place();
            drop_atlas_pixels();
            g_screen.lost();  // the same vertices may now sample other glyphs
        },
    };
    GLFWwindow* window = toolkit.window();
    count_input_events(window);
    const WindowLoop loop{
        [window] { return glfwWindowShouldClose(window) != 0; },
        [window] { render(window); },
        [](double seconds) {
            g_input_events = 0;
            if (seconds > 0)
                glfwWaitEventsTimeout(seconds);
            else
                glfwPollEvents();
            return g_input_events > 0;
        },
    };
    run_event_loop(*app, fonts, backend, loop);
    return {};
}

}  // namespace korvel
