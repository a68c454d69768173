#include "xwindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvex::test {
namespace {

struct Connection {
    Connection() { c = xcb_connect(nullptr, nullptr); }
    ~Connection() { xcb_disconnect(c); }
    bool ok() const { return c && !xcb_connection_has_error(c); }
    xcb_connection_t* c = nullptr;
};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr), free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, 1024), nullptr), free);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    const int length = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
}

} // namespace

QList<XWindow> viewableWindowsOf(qint64 pid)
{
    QList<XWindow> windows;
    Connection connection;
    if (!connection.ok())
        return windows;
    xcb_connection_t* c = connection.c;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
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
        entry.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        windows.append(entry);
    }
    return windows;
}

bool requestClose(uint32_t window)
{
    Connection connection;
    if (!connection.ok())
        return false;
    xcb_connection_t* c = connection.c;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    return true;
}

} // namespace quorvex::test
