/*
 * Raises, withdraws and reads back a window's call for attention over a plain xcb connection.
 * SetWindowAttention asks the window manager by a message to the root window, then edits the
 * urgency bit in WM_HINTS itself. ReadWindowAttention reads both properties, so just after a
 * change urgent can already be right while demandsAttention still waits for the window manager.
 */
#include "platform/WindowAttention.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// xcb hands out replies allocated with malloc, so the smart pointer must release them with free,
// not delete.
struct TFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using TReply = std::unique_ptr<T, TFree>;

// The ICCCM urgency flag of WM_HINTS' first field.
constexpr std::uint32_t kUrgencyHint = 1u << 8;
// WM_HINTS is nine 32-bit fields.
constexpr std::uint32_t kHintFields = 9;
// The EWMH actions of a _NET_WM_STATE client message, and its source: a normal application.
constexpr std::uint32_t kStateRemove = 0, kStateAdd = 1, kSourceApplication = 1;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The zero asks the server to create the name if it is new, so XCB_ATOM_NONE here means that
    // the request itself failed.
    TReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

bool SetWindowAttention(xcb_connection_t* c, std::uint32_t window, bool demand) {
    if (!c || xcb_connection_has_error(c) || window == 0) return false;
    // The root of the window's own screen receives the request to its window manager.
    TReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // No reply means the window is gone or the connection broke, so nothing has been sent yet when
    // the call gives up.
    if (!geometry) return false;
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t demands = Atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION");
    if (state != XCB_ATOM_NONE && demands != XCB_ATOM_NONE) {
        xcb_client_message_event_t ev;
        // Clears the fields not set below too: data32[2], the slot for a second state, must be
        // zero as only one is changed.
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = state;
        ev.data.data32[0] = demand ? kStateAdd : kStateRemove;
        ev.data.data32[1] = demands;
        ev.data.data32[3] = kSourceApplication;
        // EWMH requires both substructure masks on the root window; the window manager listens
        // there, and the application's own window would not pass the request on.
        xcb_send_event(c, 0, geometry->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    }
    // The hints keep every other field the toolkit set.
    std::uint32_t hints[kHintFields] = {};
    TReply<xcb_get_property_reply_t> current(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kHintFields),
        nullptr));
    if (current && current->format == 32) {
        // The length is in bytes, so a full property of 36 gives 9 fields. The limit keeps the
        // copy inside hints, and fields missing from a shorter property stay zero.
        const int n = std::min<int>(xcb_get_property_value_length(current.get()) / 4, kHintFields);
        std::memcpy(hints, xcb_get_property_value(current.get()), n * 4u);
    }
    // Only bit 8 (256) changes: flags of 3 become 259 on demand and go back to 3 on withdrawal.
    const std::uint32_t flags = demand ? hints[0] | kUrgencyHint : hints[0] & ~kUrgencyHint;
    // Writing only on a change spares the window's listeners a needless property event.
    if (flags != hints[0]) {
        hints[0] = flags;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS,
                            32, kHintFields, hints);
    }
    return xcb_flush(c) > 0;
}

TWindowAttention ReadWindowAttention(xcb_connection_t* c, std::uint32_t window) {
    TWindowAttention out;
    if (!c || xcb_connection_has_error(c) || window == 0) return out;
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t demands = Atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION");
    TReply<xcb_get_property_reply_t> states(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr));
    // An absent property comes back with format 0, which leaves the default false in place.
    if (states && states->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(states.get()));
        const int n = xcb_get_property_value_length(states.get()) / 4;
        out.demandsAttention =
            demands != XCB_ATOM_NONE && std::find(atoms, atoms + n, demands) != atoms + n;
    }
    TReply<xcb_get_property_reply_t> hints(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 1), nullptr));
    // Only the first field was requested, and the length test keeps an empty property from being
    // read.
    if (hints && hints->format == 32 && xcb_get_property_value_length(hints.get()) >= 4)
        out.urgent = (*static_cast<const std::uint32_t*>(xcb_get_property_value(hints.get())) &
                      kUrgencyHint) != 0;
    return out;
}

}  // namespace platform
