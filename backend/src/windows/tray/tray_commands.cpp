#include "windows/tray/tray_commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "windows/tray/tray_icon.hpp"
#include "windows/tray/tray_menu.hpp"

namespace vellaris::windows {
namespace {

constexpr const char* QUICK_CAPTURE_LABEL = "quick-capture";

struct SyncItemsArgs {
    std::vector<TrayActiveInboxItem> items;
    static constexpr auto FIELDS = std::make_tuple(field("items", &SyncItemsArgs::items));
};

struct SetHiddenArgs {
    bool hidden = false;
    static constexpr auto FIELDS = std::make_tuple(field("hidden", &SetHiddenArgs::hidden));
};

/// On the UI thread, inside the caller's call: the icon's menu is its own.
Result<void> sync_tray_active_inbox_items(VellarisTray& tray, const SyncItemsArgs& args) {
    auto guard = tray.tray.lock();
    if (!guard) {
        return fail(fmt::format("tray lock: {}", guard.error().message));
    }
    if (!**guard) {
        return {};  // no tray yet: the interface sends the list again when it changes
    }
    return (**guard)->set_menu(build_tray_menu(args.items));
}

/// On a worker: the visibility change runs on the UI thread, which takes the
/// tray lock itself, so this thread never holds it while it waits there.
Result<void> set_system_tray_hidden(CommandCall& call, VellarisTray& tray, bool hidden) {
    std::lock_guard operation(window_operation_lock());
    tray.hidden.store(hidden);
    WindowHost& host = call.app.windows();
    Result<void> visibility;
    host.run_on_ui([&] {
        auto guard = tray.tray.lock();
        if (guard && **guard) {
            visibility = (**guard)->set_visible(!hidden);
        }
    });
    if (!visibility) {
        return visibility;
    }
    if (hidden && host.window_exists(QUICK_CAPTURE_LABEL)) {
        (void)host.hide(QUICK_CAPTURE_LABEL);
    }
    return {};
}

}  // namespace

void register_tray_commands(CommandTable& table, VellarisTray& tray) {
    table.add_sync<SyncItemsArgs>("sync_tray_active_inbox_items",
                                  [&tray](CommandCall&, const SyncItemsArgs& args) {
                                      return sync_tray_active_inbox_items(tray, args);
                                  });
    table.add_async<SetHiddenArgs>("set_system_tray_hidden",
                                   [&tray](CommandCall& call, const SetHiddenArgs& args) {
                                       return set_system_tray_hidden(call, tray, args.hidden);
                                   });
}

}  // namespace vellaris::windows
