/*
 * Finds a process's windows on the X server and sends them close requests and key presses through
 * xcb. Every public call works over the one connection in held: display() hands it out with its
 * event queue emptied, or has holdDisplay() make a new one when it is missing or broken. Lookups
 * wait for the server's reply, while close requests and keys are only sent and flushed, so true
 * means sent, not acted upon. Nothing locks held, so the calls must not overlap between threads.
 */
#include "xwindows.h"

#include "testdeadline.h"

#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvex::test {
namespace {

// xcb allocates replies with malloc, so they go back through free. A failed request gives a null
// reply, for which unique_ptr doesn't call the deleter.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

// Null until the first holdDisplay(). An xcb connection that has failed stays failed, so it is
// replaced, never repaired.
xcb_connection_t* held = nullptr;

// The server has taken a connection in once it answered a request on it.
bool answers(xcb_connection_t* c)
{
    // xcb_connect reports failure through the connection's error state, not by returning null.
    if (!c || xcb_connection_has_error(c))
        return false;
    // The focus query changes nothing on the server, and waiting for its reply forces the round
    // trip.
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), free);
    return reply && !xcb_connection_has_error(c);
}

// Errors of requests whose replies were not asked for land in the event queue; nothing
// else is selected, so the queue only ever holds those.
void drain(xcb_connection_t* c)
{
    // Polling doesn't block, and it gives null on an empty queue as well as on a broken
    // connection, so the loop ends either way. Each event is the caller's to free.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c))
        free(event);
}

xcb_connection_t* display()
{
    if (held && !xcb_connection_has_error(held)) {
        drain(held);
        return held;
    }
    return holdDisplay() ? held : nullptr;
}

// The root of the first screen; windows on any further screen are not looked at.
xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 lets the server create a name it doesn't know yet, so no atom comes back only when the
    // request itself fails.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr), free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    // The 1024 counts units of four bytes, so a value is cut at 4096 bytes. A property of another
    // type comes back without a value and so also ends up as an empty array.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr), free);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

// The key code that gives this key symbol without modifiers; 0 when the keyboard has none.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    // X key codes lie between 8 and 255, so the count is at most 248 and fits the byte that the
    // request takes.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr), free);
    if (!reply || reply->keysyms_per_keycode == 0)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply.get());
    // The table is flat, with keysyms_per_keycode symbols for each key and the unmodified one
    // first. With a lowest code of 8 and 7 symbols a key, i = 28 reads symbols[196] and stands for
    // key code 36.
    for (int i = 0; i < count; ++i)
        if (symbols[i * reply->keysyms_per_keycode] == keysym)
            return xcb_keycode_t(setup->min_keycode + i);
    return 0;
}

} // namespace

bool holdDisplay()
{
    if (held && !xcb_connection_has_error(held))
        return true;
    for (;;) {
        if (held) {
            xcb_disconnect(held);
            held = nullptr;
        }
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (answers(c)) {
            held = c;
            return true;
        }
        // A connection that failed must still be released with xcb_disconnect. The deadline is
        // checked only after an attempt, so at least one is made even when time is up.
        xcb_disconnect(c);
        if (!beforeTestDeadline())
            return false;
        QThread::msleep(50);
    }
}

// Walks the direct children of the root. A window may vanish between two requests; its reply is
// then null or its property empty, and it is skipped while the rest are still listed.
QList<XWindow> viewableWindowsOf(qint64 pid)
{
    QList<XWindow> windows;
    xcb_connection_t* c = display();
    if (!c)
        return windows;
    const xcb_window_t root = rootOf(c);
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t nameAtom = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8Atom = atom(c, "UTF8_STRING");

    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), free);
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        const QByteArray pidBytes = property(c, window, pidAtom, XCB_ATOM_CARDINAL);
        // One 32-bit cardinal is exactly four bytes. A window without the property gives an empty
        // array and drops out before the cast reads anything.
        if (pidBytes.size() != 4 || *reinterpret_cast<const uint32_t*>(pidBytes.constData()) != static_cast<uint32_t>(pid))
            continue;
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), free);
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), free);
        if (!geometry)
            continue;
        XWindow entry;
        entry.id = window;
        QByteArray title = property(c, window, nameAtom, utf8Atom);
        if (title.isEmpty())
            title = property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        entry.title = QString::fromUtf8(title);
        // X gives the position relative to the parent, which is the root here, so no translation
        // is needed.
        entry.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        windows.append(entry);
    }
    return windows;
}

bool requestClose(uint32_t window)
{
    xcb_connection_t* c = display();
    if (!c)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    // The message type names the protocol family and the first data word the protocol meant,
    // followed by a timestamp.
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb buffers requests, and no reply is awaited here that would push them out. Should the
    // window be gone, the error lands in the queue and the next display() discards it.
    xcb_flush(c);
    return true;
}

// Also false when no key gives the keysym unmodified, in which case nothing is sent.
bool pressKey(uint32_t window, uint32_t keysym)
{
    xcb_connection_t* c = display();
    if (!c)
        return false;
    const xcb_keycode_t keycode = keycodeOf(c, keysym);
    if (keycode == 0)
        return false;
    xcb_key_press_event_t event{};
    event.detail = keycode;
    event.time = XCB_CURRENT_TIME;
    event.root = rootOf(c);
    event.event = window;
    event.child = XCB_NONE;
    event.same_screen = 1;
    // With no event mask the events go to the client that made the window, focused or not.
    for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
        // Press and release share one layout, so the same event is sent twice with only its type
        // changed.
        event.response_type = type;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    }
    xcb_flush(c);
    return true;
}

bool pressReturn(uint32_t window) { return pressKey(window, kKeyReturn); }

} // namespace quorvex::test
