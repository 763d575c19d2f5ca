/*
 * Takes pictures over one X connection into BGRA buffers the caller owns, and finds the windows
 * that can be shared. The X server writes each picture into a shared-memory segment, from which
 * read copies it to the caller's buffer or to a scratch buffer for scaling or cropping. State
 * holds the connection, the segment and the scratch buffer for every method, with no locking, so
 * calls on one object must not overlap. open must succeed before anything else is used. The window
 * queries need the EWMH atoms as well, and find nothing when those could not be set up.
 */
#include "pc_screen/x11_capture.hpp"

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vellumtide::desktop::pc_screen {

// Owns all that has to be given back to the X server or the system. screen points into the
// connection's own setup data, so it is valid only until the connection is closed and is not
// freed.
struct X11Capture::State {
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_ewmh_connection_t ewmh{};
    bool ewmh_ready = false;
    bool xfixes = false;
    // segment and shm_id mean something only while memory is not null; memory is the test for
    // whether a segment is attached.
    xcb_shm_seg_t segment = 0;
    int shm_id = -1;
    std::uint8_t* memory = nullptr;
    std::size_t capacity = 0;
    // Scratch for a picture that still has to be scaled or cropped. It is kept between captures so
    // that its storage is reused.
    std::vector<std::uint8_t> source;

    // Lets go of the segment on both sides, which also destroys it, as it was marked for removal
    // when made. capacity must drop to 0 with it: otherwise reserve would take its early return
    // and read would copy from a null pointer.
    void release_segment() {
        if (memory) {
            xcb_shm_detach(connection, segment);
            shmdt(memory);
            memory = nullptr;
        }
        capacity = 0;
    }
    /// A segment of at least `bytes`; false when none can be made.
    bool reserve(std::size_t bytes) {
        // The segment only grows. A picture of 1920 x 1080 needs 8,294,400 bytes, and a later one
        // of 1280 x 720 (3,686,400) uses the same segment again.
        if (capacity >= bytes) return true;
        release_segment();
        shm_id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_id < 0) return false;
        void* at = shmat(shm_id, nullptr, 0);
        // Marked for removal at once: it goes when both sides have detached, even if this process is killed.
        shmctl(shm_id, IPC_RMID, nullptr);
        if (at == reinterpret_cast<void*>(-1)) return false;
        memory = static_cast<std::uint8_t*>(at);
        segment = xcb_generate_id(connection);
        // The checked form waits for the server's answer, so a server that can't attach the
        // segment, such as one on another machine, is found out here and not at the first picture.
        // Linux lets the server attach although the segment is already marked for removal, because
        // this process still holds it.
        auto cookie = xcb_shm_attach_checked(connection, segment, static_cast<std::uint32_t>(shm_id), 0);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            shmdt(memory);
            memory = nullptr;
            return false;
        }
        // Set only after both sides are attached. After a failure it is still 0, so the next call
        // tries from the start.
        capacity = bytes;
        return true;
    }
    ~State() {
        // The connection is null only when open could not connect; nothing else was set up then.
        // Otherwise it closes last, since detaching the segment still needs it.
        if (!connection) return;
        release_segment();
        if (ewmh_ready) xcb_ewmh_connection_wipe(&ewmh);
        xcb_disconnect(connection);
    }
};

// Each early return destroys the half-built capture, and State's destructor gives back what had
// been set up by then. No segment is made here; the first read makes it at the size it needs.
ScreenResult<std::unique_ptr<X11Capture>> X11Capture::open(const std::string& display) {
    std::unique_ptr<X11Capture> capture(new X11Capture());
    capture->m = std::make_unique<State>();
    auto& s = *capture->m;
    int screen_number = 0;
    s.connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (xcb_connection_has_error(s.connection)) {
        // xcb_connect gives an object even when it fails, and that object must be released too.
        // Clearing the pointer keeps the destructor from doing it a second time.
        xcb_disconnect(s.connection);
        s.connection = nullptr;
        return std::unexpected(ScreenError::no_display("can't connect to the X server"));
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(s.connection));
    // The display's name can pick a screen, as ":0.1" picks screen 1. The loop steps to it and
    // stops early if the server has fewer.
    for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
    s.screen = roots.data;
    // The extension data belongs to the connection's cache and must not be freed, unlike the
    // replies below.
    const auto* shm = xcb_get_extension_data(s.connection, &xcb_shm_id);
    if (!shm || !shm->present) return std::unexpected(ScreenError::no_display("the X server has no MIT-SHM extension"));
    const auto* fixes = xcb_get_extension_data(s.connection, &xcb_xfixes_id);
    if (fixes && fixes->present) {
        // XFIXES wants the client to state its version before any other request, so this call is
        // needed even though the answer is only tested for being there. Without it pictures are
        // still taken, but with no pointer.
        auto version = xcb_xfixes_query_version_reply(s.connection, xcb_xfixes_query_version(s.connection, 4, 0), nullptr);
        s.xfixes = version != nullptr;
        std::free(version);
    }
    s.ewmh_ready = xcb_ewmh_init_atoms_replies(&s.ewmh, xcb_ewmh_init_atoms(s.connection, &s.ewmh), nullptr) != 0;
    return capture;
}

// Defined here because State is complete only in this file, and the unique_ptr needs the complete
// type to delete it.
X11Capture::~X11Capture() = default;

// Comes from the setup data received on connecting, so it costs no round trip and gives the same
// answer for the connection's life.
Size X11Capture::desktop_size() const { return {m->screen->width_in_pixels, m->screen->height_in_pixels}; }

// Copies a rectangle of a window or of the root into out as opaque BGRA. out is touched only once
// the server has delivered, so after a failure it still holds what it held before; capture_window
// relies on that to keep a hidden window's last picture.
bool X11Capture::read(std::uint32_t drawable, std::int32_t x, std::int32_t y, Size size, std::vector<std::uint8_t>& out) {
    const std::size_t bytes = std::size_t(size.width) * size.height * 4;
    if (bytes == 0 || !m->reserve(bytes)) return false;
    // The server writes the pixels at offset 0 of the segment, and the reply carries only facts
    // about them. The memory may be read only after the reply has come.
    auto cookie = xcb_shm_get_image(m->connection, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                    static_cast<std::uint16_t>(size.width), static_cast<std::uint16_t>(size.height),
                                    ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m->segment, 0);
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(m->connection, cookie, &error);
    if (!reply) {
        std::free(error);
        return false;
    }
    // Depths 24 and 32 are taken as four bytes a pixel, the layout the byte count above assumes. A
    // shallower screen counts as no picture.
    const bool deep = reply->depth >= 24;
    std::free(reply);
    if (!deep) return false;
    out.resize(bytes);
    std::memcpy(out.data(), m->memory, bytes);
    // The X pixel's padding byte is not an alpha: the picture is opaque.
    for (std::size_t i = 3; i < bytes; i += 4) out[i] = 255;
    return true;
}

// The server leaves the pointer out of the pictures it gives, so it is blended in after scaling.
// out must already hold to.width x to.height pixels.
void X11Capture::draw_pointer(Size source, Size to, std::vector<std::uint8_t>& out) {
    if (!m->xfixes) return;
    auto* cursor = xcb_xfixes_get_cursor_image_reply(m->connection, xcb_xfixes_get_cursor_image(m->connection), nullptr);
    if (!cursor) return;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor);
    // Where the pointer is, scaled as the picture is, its image at its own size.
    const std::int64_t left = std::int64_t(to.width) * cursor->x / std::max<std::uint32_t>(source.width, 1);
    const std::int64_t top = std::int64_t(to.height) * cursor->y / std::max<std::uint32_t>(source.height, 1);
    for (std::uint32_t cy = 0; cy < cursor->height; ++cy) {
        const std::int64_t y = top + cy;
        // The pointer can hang over an edge of the picture. Its pixels there are skipped one by
        // one, which keeps the index into out within bounds.
        if (y < 0 || y >= to.height) continue;
        for (std::uint32_t cx = 0; cx < cursor->width; ++cx) {
            const std::int64_t x = left + cx;
            if (x < 0 || x >= to.width) continue;
            const std::uint32_t argb = pixels[cy * cursor->width + cx];
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* p = &out[(std::size_t(y) * to.width + std::size_t(x)) * 4];
            // Premultiplied: colour + destination x (1 - alpha).
            const std::uint32_t rgb[3] = {argb & 0xff, (argb >> 8) & 0xff, (argb >> 16) & 0xff};
            // With alpha 128, a colour of 100 over a destination of 200 gives 100 + 200 x 127 /
            // 255 = 199. The cap at 255 catches cursors whose colours exceed their alpha, which
            // would wrap around in a byte.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, rgb[k] + p[k] * (255 - a) / 255));
        }
    }
    std::free(cursor);
}

std::optional<Size> X11Capture::capture_screen(std::optional<Region> region, Size to, std::vector<std::uint8_t>& out) {
    const Size desktop = desktop_size();
    std::int32_t x = 0, y = 0;
    Size source = desktop;
    if (region) {
        // Kept on the screen: the server reads nothing outside it.
        const std::int32_t left = std::clamp<std::int32_t>(region->left, 0, std::int32_t(desktop.width) - 1);
        const std::int32_t top = std::clamp<std::int32_t>(region->top, 0, std::int32_t(desktop.height) - 1);
        const std::int32_t right = std::clamp<std::int32_t>(region->right, left + 1, std::int32_t(desktop.width));
        const std::int32_t bottom = std::clamp<std::int32_t>(region->bottom, top + 1, std::int32_t(desktop.height));
        x = left, y = top;
        source = {std::uint32_t(right - left), std::uint32_t(bottom - top)};
    }
    if (!read(m->screen->root, x, y, source, m->source)) return std::nullopt;
    scale_bgra(m->source, source, to, out);
    // Only for the whole screen: the pointer's position is counted from the screen's corner and
    // would be wrong within a region.
    if (!region) draw_pointer(source, to, out);
    return source;
}

// Tries the window itself, then its part of the root, then the picture from before. The caller
// should pass the same buffer on each call, as that is where the last picture is kept.
std::optional<Size> X11Capture::capture_window(std::uint32_t window, std::vector<std::uint8_t>& out) {
    // Only a window that no longer exists has no geometry: that is the one end of a window's picture.
    auto* geometry = xcb_get_geometry_reply(m->connection, xcb_get_geometry(m->connection, window), nullptr);
    if (!geometry) return std::nullopt;
    const Size size{geometry->width, geometry->height};
    std::free(geometry);
    const std::size_t bytes = std::size_t(size.width) * size.height * 4;
    if (bytes == 0) return std::nullopt;
    // Hidden (minimised, on another desktop): the last picture stays, or black before there was one.
    const auto keep_last = [&]() -> std::optional<Size> {
        // A length that no longer fits the window, as after a resize or on the first call, means
        // there is no picture to keep. Black is written with alpha 255, like the pictures read
        // returns.
        if (out.size() != bytes) {
            out.assign(bytes, 0);
            for (std::size_t i = 3; i < bytes; i += 4) out[i] = 255;
        }
        return size;
    };
    auto* attributes =
        xcb_get_window_attributes_reply(m->connection, xcb_get_window_attributes(m->connection, window), nullptr);
    if (!attributes) return std::nullopt;
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) return keep_last();
    // The server reads a window's own picture only while all of it is on the screen.
    if (read(window, 0, 0, size, out)) return size;
    // Partly off the screen: its part on the screen, read from the root, and black for the rest.
    auto* at = xcb_translate_coordinates_reply(
        m->connection, xcb_translate_coordinates(m->connection, window, m->screen->root, 0, 0), nullptr);
    if (!at) return std::nullopt;
    const std::int32_t wx = at->dst_x, wy = at->dst_y;
    std::free(at);
    const Size desktop = desktop_size();
    // The window's rectangle cut to the screen. A window of 800 x 600 at x = -100, y = 50 on a
    // screen of 1920 x 1080 gives left 0 and right 700, so 700 x 600 pixels show.
    const std::int32_t left = std::max<std::int32_t>(wx, 0), top = std::max<std::int32_t>(wy, 0);
    const std::int32_t right = std::min<std::int32_t>(wx + std::int32_t(size.width), std::int32_t(desktop.width));
    const std::int32_t bottom = std::min<std::int32_t>(wy + std::int32_t(size.height), std::int32_t(desktop.height));
    // Wholly outside the screen, so there is nothing to read.
    if (right <= left || bottom <= top) return keep_last();
    const Size visible{std::uint32_t(right - left), std::uint32_t(bottom - top)};
    // Read into the scratch buffer and not into out, which must stay as it was in case this fails.
    // The root holds whatever shows in that rectangle, so a window lying over this one is in the
    // picture too.
    if (!read(m->screen->root, left, top, visible, m->source)) return keep_last();
    out.assign(bytes, 0);
    for (std::size_t i = 3; i < bytes; i += 4) out[i] = 255;
    // How many columns are cut off on the left: 0 - (-100) = 100 in the example above, so each row
    // of 700 pixels lands 400 bytes into its row of 800.
    const std::size_t column = std::size_t(left - wx);
    for (std::uint32_t row = 0; row < visible.height; ++row) {
        const std::size_t to_row = std::size_t(top - wy) + row;
        std::memcpy(out.data() + (to_row * size.width + column) * 4, m->source.data() + std::size_t(row) * visible.width * 4,
                    std::size_t(visible.width) * 4);
    }
    return size;
}

std::vector<WindowEntry> X11Capture::windows() {
    std::vector<WindowEntry> found;
    if (!m->ewmh_ready) return found;
    std::vector<xcb_window_t> listed;
    // True once the client list was read, even if it is empty. The checks for ordinary, titled
    // windows apply only to the root's children.
    bool managed = false;
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_reply(&m->ewmh, xcb_ewmh_get_client_list(&m->ewmh, 0), &list, nullptr)) {
        // The ids lie inside the reply, so they are copied before it is wiped.
        listed.assign(list.windows, list.windows + list.windows_len);
        managed = true;
        xcb_ewmh_get_windows_reply_wipe(&list);
    } else if (auto* tree = xcb_query_tree_reply(m->connection, xcb_query_tree(m->connection, m->screen->root), nullptr)) {
        const auto* children = xcb_query_tree_children(tree);
        listed.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
    }
    for (const auto id : listed) {
        if (!managed) {
            // Without a window manager only what shows and is an ordinary window: menus, tooltips and the
            // like set override-redirect.
            auto* attributes = xcb_get_window_attributes_reply(m->connection, xcb_get_window_attributes(m->connection, id), nullptr);
            if (!attributes) continue;
            const bool ordinary = attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                                  attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && !attributes->override_redirect;
            std::free(attributes);
            if (!ordinary) continue;
        }
        WindowEntry entry;
        entry.id = id;
        xcb_ewmh_get_utf8_strings_reply_t name{};
        if (xcb_ewmh_get_wm_name_reply(&m->ewmh, xcb_ewmh_get_wm_name(&m->ewmh, entry.id), &name, nullptr)) {
            // The property's text has no closing zero, so its length has to be given.
            entry.title.assign(name.strings, name.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
        } else if (auto* legacy = xcb_get_property_reply(
                       m->connection,
                       xcb_get_property(m->connection, 0, entry.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 1024), nullptr)) {
            entry.title.assign(static_cast<const char*>(xcb_get_property_value(legacy)),
                               static_cast<std::size_t>(xcb_get_property_value_length(legacy)));
            std::free(legacy);
        }
        if (!managed && entry.title.empty()) continue;
        (void)xcb_ewmh_get_wm_pid_reply(&m->ewmh, xcb_ewmh_get_wm_pid(&m->ewmh, entry.id), &entry.pid, nullptr);
        auto* geometry = xcb_get_geometry_reply(m->connection, xcb_get_geometry(m->connection, entry.id), nullptr);
        if (!geometry) continue;  // gone since the list was read
        entry.width = geometry->width;
        entry.height = geometry->height;
        std::free(geometry);
        // The geometry's own position counts from the parent, which is often a frame the window
        // manager put around the window. Translating the window's corner to the root gives its
        // place on the screen.
        if (auto* at = xcb_translate_coordinates_reply(
                m->connection, xcb_translate_coordinates(m->connection, entry.id, m->screen->root, 0, 0), nullptr)) {
            entry.x = at->dst_x;
            entry.y = at->dst_y;
            std::free(at);
        }
        found.push_back(std::move(entry));
    }
    return found;
}

// Looks at every candidate before choosing, since a window that shows wins over a minimised one
// wherever it stands in the list. It can change the screen: a minimised window is mapped again
// when nothing else was found.
std::optional<X11Capture::ProcessWindow> X11Capture::window_of_process(std::uint32_t pid) {
    if (!m->ewmh_ready || pid == 0) return std::nullopt;
    // The window manager's list when there is one, else the root's own children (a server without one).
    std::vector<xcb_window_t> tops;
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_reply(&m->ewmh, xcb_ewmh_get_client_list(&m->ewmh, 0), &list, nullptr)) {
        tops.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    }
    // Unlike in windows(), an empty client list also leads to the root's children.
    if (tops.empty()) {
        if (auto* tree = xcb_query_tree_reply(m->connection, xcb_query_tree(m->connection, m->screen->root), nullptr)) {
            const auto* children = xcb_query_tree_children(tree);
            tops.assign(children, children + xcb_query_tree_children_length(tree));
            std::free(tree);
        }
    }
    // Asked for without creating it: if no client has ever used WM_STATE the atom is none, and no
    // window can then be recognised as minimised.
    auto* wm_state_atom = xcb_intern_atom_reply(m->connection, xcb_intern_atom(m->connection, 1, 8, "WM_STATE"), nullptr);
    const xcb_atom_t wm_state = wm_state_atom ? wm_state_atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(wm_state_atom);

    std::optional<WindowEntry> best, minimised;
    for (const auto window : tops) {
        std::uint32_t owner = 0;
        if (!xcb_ewmh_get_wm_pid_reply(&m->ewmh, xcb_ewmh_get_wm_pid(&m->ewmh, window), &owner, nullptr) || owner != pid)
            continue;
        auto* attributes = xcb_get_window_attributes_reply(m->connection, xcb_get_window_attributes(m->connection, window), nullptr);
        if (!attributes) continue;
        const bool shows = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        const bool input_only = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        std::free(attributes);
        // An input-only window has no pixels to share.
        if (input_only) continue;
        auto* geometry = xcb_get_geometry_reply(m->connection, xcb_get_geometry(m->connection, window), nullptr);
        if (!geometry) continue;
        WindowEntry entry{window, {}, 0, 0, geometry->width, geometry->height};
        std::free(geometry);
        if (auto* at = xcb_translate_coordinates_reply(
                m->connection, xcb_translate_coordinates(m->connection, window, m->screen->root, 0, 0), nullptr)) {
            entry.x = at->dst_x;
            entry.y = at->dst_y;
            std::free(at);
        }
        if (shows) {
            // The larger area wins, and the first listed wins a tie. 800 x 600 (480,000) beats
            // 1000 x 400 (400,000).
            if (!best || std::uint64_t(entry.width) * entry.height > std::uint64_t(best->width) * best->height) best = entry;
            continue;
        }
        // Minimised: the ICCCM state the window manager keeps says iconic (3).
        if (wm_state == XCB_ATOM_NONE || minimised) continue;
        auto* state = xcb_get_property_reply(m->connection, xcb_get_property(m->connection, 0, window, wm_state, wm_state, 0, 2), nullptr);
        if (!state) continue;
        // The length is checked first, since a window without the property gives a reply with no
        // value. A window that is merely hidden, not iconic, is passed over.
        const bool iconic = xcb_get_property_value_length(state) >= 4 &&
                            *static_cast<const std::uint32_t*>(xcb_get_property_value(state)) == 3;
        std::free(state);
        if (iconic) minimised = entry;
    }
    if (best) return ProcessWindow{*best, false};
    if (!minimised) return std::nullopt;
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    // Mapping asks for the window to be shown, and the stacking request puts it under the others.
    // Neither has a reply to wait for, so without the flush both could stay in the client's
    // buffer.
    xcb_map_window(m->connection, minimised->id);
    xcb_configure_window(m->connection, minimised->id, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_flush(m->connection);
    return ProcessWindow{*minimised, true};
}

}  // namespace vellumtide::desktop::pc_screen
