#pragma once
// What is on the screen, so that a frame that would put the same pixels
// there again is not rendered: the window repaints at least every 300 ms to
// follow the database, and an idle window then costs that frame's work
// instead of a pass of the (often software) renderer over the whole window.

#include <vector>

struct ImDrawData;

namespace korvel {

class ShownFrame {
public:
    // Whether `data`, drawn into a framebuffer of `width` x `height` pixels,
    // differs from the frame last marked shown, or the screen was lost since.
    bool differs(const ImDrawData& data, int width, int height);
    // The frame that differs() was last given is now on the screen.
    void shown();
    // The window's contents are gone (uncovered, for instance): the next
    // frame is rendered whatever it holds.
    void lost() { valid_ = false; }

private:
    std::vector<unsigned char> shown_;
    std::vector<unsigned char> next_;
    bool valid_ = false;
};

}  // namespace korvel
