// The keyboard through the X protocol. XCB rather than Xlib: Xlib ends the
// process when a connection breaks (unless a process-wide handler, which GDK
// also sets, says otherwise), while XCB only marks the connection as failed,
// so a display that goes away leaves the reader answering "gone".

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <X11/keysym.h>
#include <fmt/format.h>
#include <xcb/xcb.h>

#include "platform/keyboard_state.hpp"

namespace vellaris::platform {
namespace {

/// Keycodes below 8 do not exist in the X protocol.
constexpr unsigned FIRST_KEYCODE = 8;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

template <class T>
using ReplyPointer = std::unique_ptr<T, FreeReply>;

class XcbKeyboardState final : public KeyboardState {
public:
    XcbKeyboardState(xcb_connection_t* connection, std::array<bool, 256> ctrl_codes)
        : m_connection(connection), m_ctrl_codes(ctrl_codes) {}
    ~XcbKeyboardState() override { xcb_disconnect(m_connection); }
    XcbKeyboardState(const XcbKeyboardState&) = delete;
    XcbKeyboardState& operator=(const XcbKeyboardState&) = delete;

    std::optional<KeyboardSnapshot> read() override {
        if (xcb_connection_has_error(m_connection) != 0) {
            return std::nullopt;
        }
        // One round trip answers the state of every key at once.
        xcb_generic_error_t* error = nullptr;
        const ReplyPointer<xcb_query_keymap_reply_t> reply(
            xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), &error));
        std::free(error);  // XCB allocates with malloc
        if (!reply) {
            return std::nullopt;
        }
        KeyboardSnapshot snapshot;
        for (unsigned code = FIRST_KEYCODE; code < m_ctrl_codes.size(); ++code) {
            if ((reply->keys[code / 8] & (1U << (code % 8))) == 0) {
                continue;
            }
            if (m_ctrl_codes[code]) {
                snapshot.ctrl_down = true;
            } else {
                snapshot.other_key_down = true;
            }
        }
        return snapshot;
    }

private:
    xcb_connection_t* m_connection;
    std::array<bool, 256> m_ctrl_codes;  // keycodes that give Control_L or Control_R
};

/// Every keycode whose mapping holds Control_L or Control_R in any column, so
/// a key remapped to Ctrl counts as Ctrl.
Result<std::array<bool, 256>> ctrl_keycodes(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - first + 1);
    xcb_generic_error_t* error = nullptr;
    const ReplyPointer<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, first, count), &error));
    std::free(error);  // XCB allocates with malloc
    if (!mapping) {
        return fail("the keyboard mapping cannot be read");
    }
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    const int per_code = mapping->keysyms_per_keycode;
    std::array<bool, 256> codes{};
    bool any = false;
    for (int at = 0; per_code > 0 && at < length; ++at) {
        if (symbols[at] == XK_Control_L || symbols[at] == XK_Control_R) {
            codes.at(first + static_cast<unsigned>(at / per_code)) = true;
            any = true;
        }
    }
    if (!any) {
        return fail("no key gives Control");
    }
    return codes;
}

}  // namespace

Result<std::unique_ptr<KeyboardState>> open_keyboard_state(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (const int error = xcb_connection_has_error(connection); error != 0) {
        xcb_disconnect(connection);
        return fail(fmt::format("cannot open display {} (XCB error {})", display, error));
    }
    auto codes = ctrl_keycodes(connection);
    if (!codes) {
        xcb_disconnect(connection);
        return fail(fmt::format("display {}: {}", display, codes.error().message));
    }
    return std::make_unique<XcbKeyboardState>(connection, *codes);
}

}  // namespace vellaris::platform
