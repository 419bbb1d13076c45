/*
 * Carries out desktop requests from web pages (windows, dialogs, clipboard, menus, notifications,
 * shortcuts, opener, process) with GTK, WebKitGTK and libnotify. A request enters through `call`,
 * moves to the GTK main thread and is split by service name in `call_on_main`. Services that
 * finish at once return a result that is sent there; dialogs, clipboard and menus take the reply
 * itself, since their answer may come from a later GTK callback. Such a reply is copied into a
 * heap object that the callback owns and that answers once. Steps that could remove the asking
 * window or end the process are posted to the main loop, so the answer goes first.
 */
#include "windows/gtk/gtk_services.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>
#include <libnotify/notify.h>

#include "host/system_opener.hpp"
#include "windows/gtk/main_thread.hpp"

namespace vellaris::windows::gtk {
namespace {

using Reply = std::function<void(Result<ordered_json>)>;

// Key of a marker stored on the GtkWindow object itself: a non-null pointer means the page asked
// for always-on-top, null or absent means it did not.
constexpr const char* ALWAYS_ON_TOP_KEY = "vellaris-always-on-top";
// One event name serves presses and releases alike; the `state` field of the payload tells them
// apart.
constexpr std::string_view SHORTCUT_EVENT = "global-shortcut://pressed";

// Builds the shared error text, for example service `menu` with command `close` gives
// "plugin:menu|close is not supported by this host".
std::string not_supported(std::string_view service, std::string_view command) {
    return fmt::format("plugin:{}|{} is not supported by this host", service, command);
}

// Takes ownership of a GLib-allocated string: the text is copied and the original freed, so the
// caller must not use or free it afterwards. Null gives an empty string, and `g_free` accepts
// null.
std::string owned_text(gchar* text) {
    std::string out = text == nullptr ? "" : text;
    g_free(text);
    return out;
}

/// A reply carried through a GTK callback; answers once.
struct HeldReply {
    // A copy of the caller's function, because the reference handed to the command methods ends
    // before a GTK callback runs.
    Reply reply;
    bool answered = false;

    // The flag is set before the reply runs, so a reply that leads back here cannot answer a
    // second time. Later answers are dropped silently, which lets cleanup code offer a fallback
    // answer without checking whether a real one was given.
    void answer(Result<ordered_json> result) {
        if (!answered) {
            answered = true;
            reply(std::move(result));
        }
    }
};

// ---------------------------------------------------------------- dialogs

struct FileFilter {
    // The label the file chooser shows for this filter.
    std::string name;
    // Written without the leading dot: `open` and `save` put "*." in front, so "png" becomes the
    // pattern "*.png".
    std::vector<std::string> extensions;
};

// Reads the optional `filters` argument of the file dialogs. No value gives an empty list, so the
// chooser gets no filters; one malformed entry rejects the whole list instead of being skipped.
// `command` serves only to name the request in the error text.
Result<std::vector<FileFilter>> read_filters(const Args& args, std::string_view command) {
    auto raw = args.get<std::optional<json>>("filters");
    if (!raw) {
        return tl::make_unexpected(raw.error());
    }
    std::vector<FileFilter> filters;
    if (!raw->has_value()) {
        return filters;
    }
    // Built once up front because three different checks below return the same error.
    const auto invalid = fail(fmt::format(
        "invalid args `filters` for command `plugin:dialog|{}`: expected a list of {{name, "
        "extensions}}",
        command));
    if (!(*raw)->is_array()) {
        return invalid;
    }
    for (const json& entry : **raw) {
        // Only `extensions` is required; an entry without a name gets an empty one.
        if (!entry.is_object() || !entry.contains("extensions") ||
            !entry["extensions"].is_array()) {
            return invalid;
        }
        FileFilter filter;
        filter.name = entry.value("name", "");
        for (const json& extension : entry["extensions"]) {
            if (!extension.is_string()) {
                return invalid;
            }
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

}  // namespace

// The shortcut handler looks up the owner at the moment of the key event, not at registration, so
// a later `set_owner` redirects the shortcut to another window. With an empty owner the event is
// dropped. The lambda uses `m_shortcuts` through `this`, so it must not run before that member is
// constructed.
GtkDesktopServices::GtkDesktopServices(ServiceWindows& windows)
    : m_windows(windows),
      m_shortcuts([this](const std::string& shortcut, const std::string& state) {
          const std::string owner = m_shortcuts.owner(shortcut);
          if (!owner.empty()) {
              m_windows.emit_to_window(owner,
                                       std::string(SHORTCUT_EVENT),
                                       ordered_json{{"shortcut", shortcut}, {"state", state}});
          }
      }) {}

// Undoes `notify_init` only if it succeeded; it is called lazily, so a run without notification
// commands has nothing to undo.
GtkDesktopServices::~GtkDesktopServices() {
    if (m_notify_started) {
        notify_uninit();
    }
}

// These names must match the branches in `call_on_main`. A name listed here without a branch there
// would be accepted and then answered with the "not supported" error.
bool GtkDesktopServices::handles(std::string_view service) const {
    for (const std::string_view known : {"window",
                                         "dialog",
                                         "clipboard-manager",
                                         "menu",
                                         "notification",
                                         "global-shortcut",
                                         "opener",
                                         "process"}) {
        if (service == known) {
            return true;
        }
    }
    return false;
}

void GtkDesktopServices::call(const host::PluginName& name,
                              const Args& args,
                              const std::string& window_label,
                              Reply reply) {
    // `args` lives only as long as this call, so a caller on another thread
    // waits until the main thread has read it.
    const bool ran = run_on_main<bool>([&] {
        // `reply` goes by reference and is called or copied, not moved from, so it stays usable in
        // this method.
        call_on_main(name, args, window_label, reply);
        return true;
    });
    // The lambda returns true whenever it runs, so false means the main thread did not take the
    // work and nothing has answered yet. Replying here keeps the page from waiting forever.
    if (!ran) {
        reply(fail(std::string(SHUTTING_DOWN)));
    }
}

// Runs on the main thread. The first three services receive `reply` and answer it themselves,
// possibly after this method has returned; the others return a result that is sent once at the
// end. A new service must follow one of the two patterns, or its request gets no answer or two.
void GtkDesktopServices::call_on_main(const host::PluginName& name,
                                      const Args& args,
                                      const std::string& label,
                                      Reply& reply) {
    const std::string& service = name.service;
    const std::string& command = name.command;
    if (service == "dialog") {
        dialog_command(command, args, label, reply);
        return;
    }
    if (service == "clipboard-manager") {
        clipboard_command(command, args, reply);
        return;
    }
    if (service == "menu") {
        menu_command(command, args, label, reply);
        return;
    }
    // Starts as the error, so a service that matches no branch below still gets an answer.
    Result<ordered_json> answer = fail(not_supported(service, command));
    if (service == "window") {
        answer = window_command(command, args, label);
    } else if (service == "notification") {
        answer = notification_command(command, args);
    } else if (service == "global-shortcut") {
        answer = shortcut_command(command, args, label);
    } else if (service == "opener") {
        answer = opener_command(command, args);
    } else if (service == "process") {
        answer = process_command(command, args);
    }
    reply(std::move(answer));
}

// ---------------------------------------------------------------- window

Result<ordered_json> GtkDesktopServices::window_command(const std::string& command,
                                                        const Args& args,
                                                        const std::string& label) {
    // Looked up before the command is examined, so for a missing window even an unknown command
    // reports "window not found".
    GtkWindow* window = m_windows.find_window(label);
    if (window == nullptr) {
        return fail(fmt::format("window not found: {}", label));
    }
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    // A snapshot taken before the command runs. A window that is not realized has no GdkWindow;
    // its state is then empty, so the maximized, minimized and fullscreen queries answer false.
    const GdkWindowState state =
        surface == nullptr ? GdkWindowState{} : gdk_window_get_state(surface);
    const auto has = [state](GdkWindowState flag) {
        return (state & flag) != 0;
    };
    // Commands that change something fall through to the null answer at the end of the chain;
    // queries and failures return from their own branch.
    if (command == "show") {
        m_windows.show_window(label);
    } else if (command == "hide") {
        gtk_widget_hide(widget);
    } else if (command == "set_focus") {
        gtk_window_present(window);
    } else if (command == "minimize") {
        gtk_window_iconify(window);
    } else if (command == "unminimize") {
        gtk_window_deiconify(window);
    } else if (command == "maximize") {
        gtk_window_maximize(window);
    } else if (command == "unmaximize") {
        gtk_window_unmaximize(window);
    } else if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        // Decided from the snapshot above, which holds what GDK last recorded. A maximize request
        // the window manager has not yet carried out does not count.
        if (has(GDK_WINDOW_STATE_MAXIMIZED)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
    } else if (command == "close" || command == "destroy") {
        // After the answer: the page asking may be the one going away.
        const bool request = command == "close";
        // The lambda copies the label instead of keeping the window pointer, because the window
        // may be gone by the time it runs. `close` goes through `close_window`, while `destroy`
        // looks the window up again and does nothing if it no longer exists.
        post_to_main([this, label, request] {
            if (request) {
                m_windows.close_window(label);
            } else if (GtkWindow* target = m_windows.find_window(label)) {
                gtk_widget_destroy(GTK_WIDGET(target));
            }
        });
    } else if (command == "answer_close_request") {
        // The id names the close request being answered and `allow` carries the page's decision;
        // both are required, and an error from the window layer is passed back to the page.
        auto request = args.get<std::uint64_t>("requestId");
        if (!request) {
            return tl::make_unexpected(request.error());
        }
        auto allow = args.get<bool>("allow");
        if (!allow) {
            return tl::make_unexpected(allow.error());
        }
        if (auto answered = m_windows.answer_close_request(label, *request, *allow); !answered) {
            return tl::make_unexpected(answered.error());
        }
    } else if (command == "start_dragging") {
        if (auto started = m_windows.start_dragging(label); !started) {
            return tl::make_unexpected(started.error());
        }
    } else if (command == "is_maximized") {
        return has(GDK_WINDOW_STATE_MAXIMIZED);
    } else if (command == "is_minimized") {
        return has(GDK_WINDOW_STATE_ICONIFIED);
    } else if (command == "is_fullscreen") {
        return has(GDK_WINDOW_STATE_FULLSCREEN);
    } else if (command == "is_focused") {
        return gtk_window_is_active(window) != FALSE;
    } else if (command == "is_visible") {
        return gtk_widget_get_visible(widget) != FALSE;
    } else if (command == "is_decorated") {
        return gtk_window_get_decorated(window) != FALSE;
    } else if (command == "is_resizable") {
        return gtk_window_get_resizable(window) != FALSE;
    } else if (command == "is_always_on_top") {
        // Reads the marker that `set_always_on_top` stores, not the window manager's state.
        return g_object_get_data(G_OBJECT(window), ALWAYS_ON_TOP_KEY) != nullptr;
    } else if (command == "set_always_on_top") {
        auto value = args.get<bool>("value");
        if (!value) {
            return tl::make_unexpected(value.error());
        }
        gtk_window_set_keep_above(window, *value ? TRUE : FALSE);
        // The window manager may not report the state back; what was asked is kept.
        g_object_set_data(
            G_OBJECT(window), ALWAYS_ON_TOP_KEY, *value ? GINT_TO_POINTER(1) : nullptr);
    } else if (command == "set_title") {
        auto value = args.get<std::string>("value");
        if (!value) {
            return tl::make_unexpected(value.error());
        }
        gtk_window_set_title(window, value->c_str());
    } else if (command == "title") {
        const char* title = gtk_window_get_title(window);
        // GTK returns null for a window without a title; the page gets an empty string instead.
        return std::string(title == nullptr ? "" : title);
    } else if (command == "set_size") {
        auto width = args.get<int>("width");
        auto height = args.get<int>("height");
        if (!width) {
            return tl::make_unexpected(width.error());
        }
        if (!height) {
            return tl::make_unexpected(height.error());
        }
        // `gtk_window_resize` requires both sides to be above zero, so 0 and negative sizes are
        // refused here and the window keeps its size.
        if (*width <= 0 || *height <= 0) {
            return fail("invalid args `width` for command `plugin:window|set_size`: the size "
                        "must be positive");
        }
        gtk_window_resize(window, *width, *height);
    } else if (command == "inner_size") {
        int width = 0;
        int height = 0;
        gtk_window_get_size(window, &width, &height);
        // GTK sizes are in application pixels and the answer is in device pixels: 800 by 600 at
        // scale 2 is reported as 1600 by 1200. `set_size` passes its numbers to GTK unscaled, so a
        // value read here cannot be handed back to it unchanged unless the scale is 1.
        const int scale = gtk_widget_get_scale_factor(widget);
        return ordered_json{{"width", width * scale}, {"height", height * scale}};
    } else if (command == "scale_factor") {
        return static_cast<double>(gtk_widget_get_scale_factor(widget));
    } else {
        return fail(not_supported("window", command));
    }
    return nullptr;
}

// ---------------------------------------------------------------- dialog

void GtkDesktopServices::dialog_command(const std::string& command,
                                        const Args& args,
                                        const std::string& label,
                                        Reply& reply) {
    // May be null if the label matches no window. GTK accepts that for the dialogs below, which
    // then open without a parent.
    GtkWindow* parent = m_windows.find_window(label);
    const auto title = args.get<std::optional<std::string>>("title");
    if (!title) {
        reply(tl::make_unexpected(title.error()));
        return;
    }
    if (command == "message") {
        auto message = args.get<std::string>("message");
        auto kind = args.get<std::optional<std::string>>("kind");
        if (!message || !kind) {
            reply(tl::make_unexpected(!message ? message.error() : kind.error()));
            return;
        }
        // A missing or unknown `kind` falls back to the information style; it is not an error.
        GtkMessageType type = GTK_MESSAGE_INFO;
        if (kind->value_or("") == "warning") {
            type = GTK_MESSAGE_WARNING;
        } else if (kind->value_or("") == "error") {
            type = GTK_MESSAGE_ERROR;
        }
        // The message is passed as an argument to "%s", so a percent sign in it is shown as text
        // and not read as a format directive.
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message->c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title->value_or("").c_str());
        // The closure owns the HeldReply. A click answers and destroys the dialog; the notifier,
        // which runs when the closure is released, answers too and then deletes the object. So a
        // dialog destroyed without a response, for example along with its parent, still gets its
        // answer, and after a click the second answer is ignored.
        g_signal_connect_data(
            dialog,
            "response",
            G_CALLBACK(+[](GtkDialog* shown, gint, gpointer data) {
                static_cast<HeldReply*>(data)->answer(true);
                gtk_widget_destroy(GTK_WIDGET(shown));
            }),
            new HeldReply{reply},
            +[](gpointer data, GClosure*) {
                auto* held = static_cast<HeldReply*>(data);
                held->answer(true);
                delete held;
            },
            GConnectFlags{});
        gtk_widget_show(dialog);
        return;
    }
    if (command != "open" && command != "save") {
        reply(fail(not_supported("dialog", command)));
        return;
    }
    auto directory = args.get<std::optional<bool>>("directory");
    auto multiple = args.get<std::optional<bool>>("multiple");
    auto default_path = args.get<std::optional<std::string>>("defaultPath");
    auto filters = read_filters(args, command);
    // All four arguments are read first and the first failure in this order is reported. The
    // pointers refer to the results above, so those must outlive the loop.
    for (const Error* error : {directory ? nullptr : &directory.error(),
                               multiple ? nullptr : &multiple.error(),
                               default_path ? nullptr : &default_path.error(),
                               filters ? nullptr : &filters.error()}) {
        if (error != nullptr) {
            reply(tl::make_unexpected(*error));
            return;
        }
    }
    const bool save = command == "save";
    // Saving ignores both `directory` and `multiple`: the save action picks a single file name.
    const bool folders = !save && directory->value_or(false);
    const GtkFileChooserAction action = save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
    // A null title and null button labels leave the choice of text to GTK.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title->has_value() ? (*title)->c_str() : nullptr, parent, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    const bool many = !save && multiple->value_or(false);
    gtk_file_chooser_set_select_multiple(files, many ? TRUE : FALSE);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (default_path->has_value()) {
        const std::string& path = **default_path;
        // An existing directory is opened as the start folder for every action. Otherwise saving
        // splits the path, since the file need not exist yet: "/tmp/out/report.txt" gives folder
        // "/tmp/out" and suggested name "report.txt". Opening selects the file itself.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(files, path.c_str());
        } else if (save) {
            const std::string folder = owned_text(g_path_get_dirname(path.c_str()));
            // `g_path_get_dirname` returns "." for a bare name such as "report.txt"; the chooser
            // then keeps its own start folder and only the name is filled in.
            if (folder != ".") {
                gtk_file_chooser_set_current_folder(files, folder.c_str());
            }
            gtk_file_chooser_set_current_name(
                files, owned_text(g_path_get_basename(path.c_str())).c_str());
        } else {
            gtk_file_chooser_set_filename(files, path.c_str());
        }
    }
    for (const FileFilter& wanted : *filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions) {
            gtk_file_filter_add_pattern(filter, fmt::format("*.{}", extension).c_str());
        }
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(files, filter);
    }
    // Everything the response handler needs after this method has returned. `many` is kept because
    // it decides the shape of the answer.
    struct Pending {
        HeldReply reply;
        bool many;
    };
    g_signal_connect_data(
        chooser,
        "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            // Accepting answers a list if several files were allowed, even when one was picked,
            // and otherwise a single path string. Cancelling or closing answers null.
            auto* pending = static_cast<Pending*>(data);
            ordered_json answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                ordered_json chosen = ordered_json::array();
                for (GSList* item = names; item != nullptr; item = item->next) {
                    // Each string in the list belongs to the caller and is freed by `owned_text`;
                    // `g_slist_free` then frees only the list nodes.
                    chosen.push_back(owned_text(static_cast<gchar*>(item->data)));
                }
                g_slist_free(names);
                if (pending->many) {
                    answer = chosen;
                } else if (!chosen.empty()) {
                    answer = chosen.front();
                }
            }
            pending->reply.answer(answer);
            // Drops the reference that `gtk_file_chooser_native_new` returned. A native dialog is
            // not a widget, so it is released this way and not with `gtk_widget_destroy`.
            // Releasing it also releases the closure and with it `pending`.
            g_object_unref(dialog);
        }),
        new Pending{HeldReply{reply}, many},
        +[](gpointer data, GClosure*) {
            auto* pending = static_cast<Pending*>(data);
            // Takes effect only if the chooser goes away without a response; after one, the reply
            // has been answered.
            pending->reply.answer(nullptr);
            delete pending;
        },
        GConnectFlags{});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---------------------------------------------------------------- clipboard

void GtkDesktopServices::clipboard_command(const std::string& command,
                                           const Args& args,
                                           Reply& reply) {
    // The clipboard used by copy and paste commands, not the X11 primary selection that follows
    // the mouse.
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (command == "write_text") {
        auto text = args.get<std::string>("text");
        if (!text) {
            reply(tl::make_unexpected(text.error()));
            return;
        }
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.InnerPointer): nothing changes `text` meanwhile
        gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
        // Hands the text to a clipboard manager, if any, so it outlives us.
        gtk_clipboard_store(clipboard);
        reply(nullptr);
        return;
    }
    if (command != "read_text") {
        reply(fail(not_supported("clipboard-manager", command)));
        return;
    }
    // The text arrives asynchronously from whichever application owns the clipboard, so the reply
    // is copied to the heap. GTK runs the callback once, also when no text could be fetched, and
    // the callback takes ownership there.
    gtk_clipboard_request_text(
        clipboard,
        +[](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<HeldReply> held(static_cast<HeldReply*>(data));
            // No text on the clipboard reads as null, not as a failure.
            held->answer(text == nullptr ? ordered_json(nullptr) : ordered_json(text));
        },
        new HeldReply{reply});
}

// ---------------------------------------------------------------- menu

namespace {

// State shared by all items of one popup, submenus included, and by the dismissal handler. Sharing
// one HeldReply is what limits the whole menu to a single answer.
struct MenuPopup {
    HeldReply reply;
    // Not owned; the target of editing commands such as Copy.
    WebKitWebView* view = nullptr;
};

// Data of one selectable item, owned by its "activate" closure and deleted with it. Each holds a
// share of the popup state, so that lives as long as an item may still fire.
struct MenuChoice {
    std::shared_ptr<MenuPopup> popup;
    ordered_json id;
    // The WebKit command name for a standard item; empty for an item that only reports its id.
    std::optional<std::string> editing;
};

// Matches the exact spelling, so "copy" is not found. An unknown name gives no value, which
// `build_menu` turns into an error for the whole menu.
std::optional<const char*> editing_command(std::string_view item) {
    static const std::pair<std::string_view, const char*> commands[] = {
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO},
        {"Redo", WEBKIT_EDITING_COMMAND_REDO},
        {"Cut", WEBKIT_EDITING_COMMAND_CUT},
        {"Copy", WEBKIT_EDITING_COMMAND_COPY},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (const auto& [name, command] : commands) {
        if (item == name) {
            return command;
        }
    }
    return std::nullopt;
}

// Builds a menu from the JSON list, calling itself for submenus. On success the caller owns the
// returned widget; on failure everything built so far is destroyed. It does not touch the reply in
// either case, so `menu_command` must report the error.
Result<GtkWidget*> build_menu(const json& items, const std::shared_ptr<MenuPopup>& popup) {
    const auto invalid = [](std::string_view why) {
        return fail(fmt::format("invalid args `items` for command `plugin:menu|popup`: {}", why));
    };
    if (!items.is_array()) {
        return invalid("expected a list of items");
    }
    GtkWidget* menu = gtk_menu_new();
    for (const json& item : items) {
        if (!item.is_object()) {
            gtk_widget_destroy(menu);
            return invalid("each item is an object");
        }
        // Other fields of a separator are ignored, and it gets no handler.
        if (item.value("separator", false)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        std::string text = item.contains("text") && item["text"].is_string()
                               ? item["text"].get<std::string>()
                               : std::string();
        std::optional<const char*> editing;
        if (item.contains("item") && item["item"].is_string()) {
            editing = editing_command(item["item"].get<std::string>());
            if (!editing) {
                gtk_widget_destroy(menu);
                return invalid(
                    fmt::format("unknown standard item `{}`", item["item"].get<std::string>()));
            }
            // A standard item without its own text shows its name, so "Copy" is labelled "Copy".
            if (text.empty()) {
                text = item["item"].get<std::string>();
            }
        }
        // The presence of a boolean `checked` makes a check item, so false gives an unticked box
        // and not a plain item.
        GtkWidget* entry = item.contains("checked") && item["checked"].is_boolean()
                               ? gtk_check_menu_item_new_with_label(text.c_str())
                               : gtk_menu_item_new_with_label(text.c_str());
        if (GTK_IS_CHECK_MENU_ITEM(entry)) {
            // Must come before the "activate" handler is connected: changing the state of a check
            // item emits "activate", which would otherwise answer the popup before the menu is
            // even shown.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry),
                                           item["checked"].get<bool>() ? TRUE : FALSE);
        }
        gtk_widget_set_sensitive(entry, item.value("enabled", true) ? TRUE : FALSE);
        // An item with a submenu gets no handler of its own, so its `id` is not reported; the
        // items inside share the same `popup` and answer for themselves.
        if (item.contains("items")) {
            auto submenu = build_menu(item["items"], popup);
            if (!submenu) {
                // `entry` has not been added to `menu` yet, so destroying the menu alone would
                // leave it behind.
                gtk_widget_destroy(entry);
                gtk_widget_destroy(menu);
                return submenu;
            }
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), *submenu);
        } else {
            // An item without an `id` answers null, the same as a dismissed menu.
            auto* choice = new MenuChoice{popup, to_ordered(item.value("id", json())), {}};
            if (editing) {
                choice->editing = *editing;
            }
            g_signal_connect_data(
                entry,
                "activate",
                G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto* chosen = static_cast<MenuChoice*>(data);
                    // The editing command goes to the web view first, then the id is answered, so
                    // a standard item both acts and reports.
                    if (chosen->editing && chosen->popup->view != nullptr) {
                        webkit_web_view_execute_editing_command(chosen->popup->view,
                                                                chosen->editing->c_str());
                    }
                    chosen->popup->reply.answer(chosen->id);
                }),
                choice,
                +[](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); },
                GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    return menu;
}

}  // namespace

void GtkDesktopServices::menu_command(const std::string& command,
                                      const Args& args,
                                      const std::string& label,
                                      Reply& reply) {
    if (command != "popup") {
        reply(fail(not_supported("menu", command)));
        return;
    }
    auto items = args.get<json>("items");
    auto x = args.get<std::optional<int>>("x");
    auto y = args.get<std::optional<int>>("y");
    // As with the file dialogs, the first failing argument in this order is reported.
    for (const Error* error :
         {items ? nullptr : &items.error(), x ? nullptr : &x.error(), y ? nullptr : &y.error()}) {
        if (error != nullptr) {
            reply(tl::make_unexpected(*error));
            return;
        }
    }
    WebKitWebView* view = m_windows.find_view(label);
    if (view == nullptr) {
        reply(fail(fmt::format("window not found: {}", label)));
        return;
    }
    // From here the reply has two holders, this copy and the `reply` parameter. If building fails
    // only the parameter answers; once the menu is shown only `popup` may.
    auto popup = std::make_shared<MenuPopup>(MenuPopup{HeldReply{reply}, view});
    auto menu = build_menu(*items, popup);
    if (!menu) {
        reply(tl::make_unexpected(menu.error()));
        return;
    }
    GtkWidget* shown = *menu;
    gtk_menu_attach_to_widget(GTK_MENU(shown), GTK_WIDGET(view), nullptr);
    // A dismissed menu answers null; an activated item has answered already.
    g_signal_connect_data(
        shown,
        "deactivate",
        G_CALLBACK(+[](GtkMenuShell* shell, gpointer data) {
            // GTK emits "deactivate" before the chosen item's "activate", so answering null right
            // here would beat the user's choice. Posting it lets the item answer first, and also
            // keeps the menu from being destroyed inside its own signal. The copied pointer keeps
            // the state alive until the posted work runs.
            auto held = *static_cast<std::shared_ptr<MenuPopup>*>(data);
            GtkWidget* owned = GTK_WIDGET(shell);
            post_to_main([held, owned] {
                held->reply.answer(nullptr);
                gtk_widget_destroy(owned);
            });
        }),
        new std::shared_ptr<MenuPopup>(popup),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<MenuPopup>*>(data); },
        GConnectFlags{});
    gtk_widget_show_all(shown);
    // Both coordinates are needed; with just one given, the menu opens at the pointer. They are
    // relative to the view's GdkWindow, and the menu's top left corner is placed on that point.
    if (x->has_value() && y->has_value()) {
        const GdkRectangle at{**x, **y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(shown),
                               gtk_widget_get_window(GTK_WIDGET(view)),
                               &at,
                               GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST,
                               nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(shown), nullptr);
    }
}

// ---------------------------------------------------------------- notification

namespace {

// Asks the notification service for its details over D-Bus; a failed call is taken to mean that no
// server is available. The name is fetched only to be freed.
bool notification_server_running() {
    gchar* name = nullptr;
    const bool running = notify_get_server_info(&name, nullptr, nullptr, nullptr) != FALSE;
    g_free(name);
    return running;
}

// True if the server lists "body-markup", meaning it reads the body as markup and not as plain
// text. The list and its strings belong to the caller and are freed together.
bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap != nullptr; cap = cap->next) {
        markup = markup || std::string_view(static_cast<const char*>(cap->data)) == "body-markup";
    }
    g_list_free_full(caps, g_free);
    return markup;
}

// Replaces the three characters that would start or end markup, so AT&T becomes AT&amp;T. Working
// character by character from the input means that the ampersands it adds are not escaped again.
std::string escape_markup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace

// Tries `notify_init` again on each call until it succeeds, so an early failure is not final.
// Without a running server it fails with an error instead of dropping the notification silently.
Result<void> GtkDesktopServices::show_notification(const std::string& title,
                                                   const std::optional<std::string>& body) {
    if (!m_notify_started) {
        m_notify_started = notify_init("Vellaris") != FALSE;
    }
    if (!m_notify_started || !notification_server_running()) {
        return fail("No notification server is running: the notification was not shown");
    }
    std::optional<std::string> shown_body = body;
    // Escaped only for servers that read markup; others would show the entities literally. The
    // title is passed as it is, since the capability concerns the body alone.
    if (shown_body && server_reads_markup()) {
        shown_body = escape_markup(*shown_body);
    }
    NotifyNotification* notification =
        notify_notification_new(title.c_str(), shown_body ? shown_body->c_str() : nullptr, nullptr);
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error) != FALSE;
    // Releases only the local object; the notification already sent stays on screen under the
    // server's control.
    g_object_unref(notification);
    if (!shown) {
        // The text is copied before `g_clear_error` frees the error that holds it.
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return fail(fmt::format("Failed to show the notification: {}", message));
    }
    return {};
}

// The desktop has no permission prompt here, so permission simply means that a notification server
// answers. `request_permission` therefore asks the user nothing and can change from "denied" to
// "granted" once a server starts.
Result<ordered_json> GtkDesktopServices::notification_command(const std::string& command,
                                                              const Args& args) {
    if (!m_notify_started) {
        m_notify_started = notify_init("Vellaris") != FALSE;
    }
    if (command == "is_permission_granted") {
        return notification_server_running();
    }
    if (command == "request_permission" || command == "permission_state") {
        return notification_server_running() ? "granted" : "denied";
    }
    if (command != "notify" && command != "show") {
        return fail(not_supported("notification", command));
    }
    auto title = args.get<std::string>("title");
    auto body = args.get<std::optional<std::string>>("body");
    if (!title) {
        return tl::make_unexpected(title.error());
    }
    if (!body) {
        return tl::make_unexpected(body.error());
    }
    if (auto shown = show_notification(*title, *body); !shown) {
        return tl::make_unexpected(shown.error());
    }
    return nullptr;
}

// ---------------------------------------------------------------- global shortcut

Result<ordered_json> GtkDesktopServices::shortcut_command(const std::string& command,
                                                          const Args& args,
                                                          const std::string& label) {
    // Required by every command and read first, so an unknown command without it reports the
    // missing argument.
    auto shortcut = args.get<std::string>("shortcut");
    if (!shortcut) {
        return tl::make_unexpected(shortcut.error());
    }
    if (command == "register") {
        // The owner is set only after the grab succeeded, so a failed registration leaves the
        // owner as it was. The label of the asking window decides where the key events go.
        if (auto added = m_shortcuts.add(*shortcut); !added) {
            return tl::make_unexpected(added.error());
        }
        m_shortcuts.set_owner(*shortcut, label);
        return nullptr;
    }
    // The result of the removal is dropped, so a page gets null here even if the removal reports
    // an error.
    if (command == "unregister") {
        (void)m_shortcuts.remove(*shortcut);
        return nullptr;
    }
    if (command == "is_registered") {
        // Looks for the text exactly as given: "Ctrl+A" and "Control+A" name the same keys but are
        // different entries to this check.
        return m_shortcuts.contains(*shortcut);
    }
    return fail(not_supported("global-shortcut", command));
}

// ---------------------------------------------------------------- opener, process

Result<ordered_json> GtkDesktopServices::opener_command(const std::string& command,
                                                        const Args& args) {
    // The router has checked the target against the opener's scope already.
    const bool is_url = command == "open_url";
    if (!is_url && command != "open_path" && command != "reveal_item_in_dir") {
        return fail(not_supported("opener", command));
    }
    // The argument name depends on the command: `url` for `open_url`, `path` for the other two.
    auto target = args.get<std::string>(is_url ? "url" : "path");
    if (!target) {
        return tl::make_unexpected(target.error());
    }
    auto done = command == "reveal_item_in_dir" ? host::reveal_in_file_manager(*target)
                                                : host::open_with_system(*target);
    if (!done) {
        return tl::make_unexpected(done.error());
    }
    return nullptr;
}

Result<ordered_json> GtkDesktopServices::process_command(const std::string& command,
                                                         const Args& args) {
    // Stays 0 for `restart`, which reads no arguments, and for `exit` without a `code`.
    int code = 0;
    if (command == "exit") {
        auto given = args.get<std::optional<int>>("code");
        if (!given) {
            return tl::make_unexpected(given.error());
        }
        code = given->value_or(0);
    } else if (command != "restart") {
        return fail(not_supported("process", command));
    }
    const bool restart = command == "restart";
    // Posted so that the null answer is returned before the exit begins; the values are copied
    // because this method has ended by then.
    post_to_main([this, code, restart] { m_windows.request_exit(code, restart); });
    return nullptr;
}

}  // namespace vellaris::windows::gtk
