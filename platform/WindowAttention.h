// A window's request for the user's attention on an X11 desktop, made and withdrawn on demand
// (the toolkit's own alert can only be made, and ends by its own timer): the EWMH state
// _NET_WM_STATE_DEMANDS_ATTENTION, which a window manager sets and clears on the window when
// asked by a client message to the root window, and the urgency flag of the window's ICCCM
// WM_HINTS, which task bars and window managers without EWMH read.
//
// Contract: called on the thread that uses the connection; every call flushes its requests
// and waits only for the X server's replies to its own queries, never for the window manager,
// which applies the state change later. A window that is gone makes the calls fail quietly
// (false, or an attention of all false).
#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace platform {

// Asks for (demand true) or withdraws the attention of the shown window. False when the
// window cannot be read (gone) or the connection has failed.
bool SetWindowAttention(xcb_connection_t* connection, std::uint32_t window, bool demand);

// What the window's properties say now.
struct TWindowAttention {
    bool demandsAttention = false;  // _NET_WM_STATE holds _NET_WM_STATE_DEMANDS_ATTENTION
    bool urgent = false;            // WM_HINTS carries the urgency flag
};
TWindowAttention ReadWindowAttention(xcb_connection_t* connection, std::uint32_t window);

}  // namespace platform
