/*
 * Decides whether a frame must be rendered by flattening everything the renderer reads of it into
 * bytes and comparing them with the bytes of the frame last put on screen. Call differs() each
 * frame, and shown() only after that frame was really drawn; lost() or a user callback forces the
 * next render.
 */
#include "bin/korvel-gui/shown_frame.h"

#include <cstring>

#include <imgui.h>

namespace korvel {

namespace {

template <class T>
void append(std::vector<unsigned char>& out, const T* data, std::size_t count) {
    const std::size_t at = out.size();
    const std::size_t bytes = count * sizeof(T);
    // The memcpy is skipped on zero bytes, as an empty toolkit vector may hold a null data
    // pointer.
    out.resize(at + bytes);
    if (bytes) std::memcpy(out.data() + at, data, bytes);
}

template <class T>
void append(std::vector<unsigned char>& out, const T& value) {
    append(out, &value, 1);
}

}  // namespace

// Vertices are compared as they are stored.
static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32));

// Everything the renderer reads of a frame, as bytes. A frame with a callback
// of its own always differs.
bool ShownFrame::differs(const ImDrawData& data, int width, int height) {
    next_.clear();
    append(next_, width);
    append(next_, height);
    append(next_, data.DisplayPos);
    append(next_, data.DisplaySize);
    append(next_, data.FramebufferScale);
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        // Each buffer's length precedes its contents, so commands or vertices moved between lists
        // still change the bytes.
        append(next_, list.CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            append(next_, cmd.ClipRect);
            append(next_, cmd.TextureId);
            append(next_, cmd.VtxOffset);
            append(next_, cmd.IdxOffset);
            append(next_, cmd.ElemCount);
            if (cmd.UserCallback) valid_ = false;
        }
        append(next_, list.IdxBuffer.Size);
        append(next_, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size));
        append(next_, list.VtxBuffer.Size);
        append(next_, list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size));
    }
    return !valid_ || next_ != shown_;
}

void ShownFrame::shown() {
    shown_.swap(next_);
    valid_ = true;
}

}  // namespace korvel
