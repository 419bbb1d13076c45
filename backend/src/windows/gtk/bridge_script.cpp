/*
 * Builds the script that gives a page its `vellarisHost` object, by filling three placeholders in
 * a fixed JavaScript template. In the page, each call posts a message carrying the token and gets
 * back JSON text, which either resolves the promise with `value` or rejects it with `error`.
 * Events take the other way: the host calls the deliver function with a listener id, which finds
 * the handler that `listen` stored once its own answer came. Without the message handler, or when
 * `vellarisHost` already exists, the script defines nothing.
 */
#include "windows/gtk/bridge_script.hpp"

#include "lib/json.hpp"

namespace vellaris::windows::gtk {
namespace {

// Answers travel as JSON text {"ok":true,"value":…} or {"ok":false,"error":"…"}
// so a failure reaches the page as the back end's own text.
constexpr std::string_view SCRIPT = R"JS((() => {
  const label = @LABEL@;
  const token = @TOKEN@;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellaris;
  if (!handler || window.vellarisHost) return;
  const post = (message) =>
    handler.postMessage(Object.assign({ token }, message)).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  // Listeners live in the host's event hub; it delivers to the listener id it
  // answered. `page` tells the host that a new document listens, so the
  // previous document's listeners are dropped.
  const page = (crypto.randomUUID && crypto.randomUUID()) || String(Math.random()).slice(2);
  const handlers = new Map();
  const deliver = (event, listener, payload) => {
    const fn = handlers.get(listener);
    if (!fn) return;
    try {
      fn({ event, id: listener, payload });
    } catch (error) {
      console.error(error);
    }
  };
  const text = (value) => JSON.stringify(value === undefined ? null : value);
  const host = Object.freeze({
    label,
    invoke: (name, args) =>
      post({ kind: 'invoke', name: String(name), args: JSON.stringify(args === undefined ? {} : args) }),
    // Resolves with the unlisten function once the host has registered the listener.
    listen: (event, fn) =>
      post({ kind: 'listen', event: String(event), page }).then((listener) => {
        handlers.set(listener, fn);
        return () => {
          if (handlers.delete(listener)) post({ kind: 'unlisten', listener }).catch(() => undefined);
        };
      }),
    emit: (event, payload) => post({ kind: 'emit', event: String(event), payload: text(payload) }),
    emitTo: (target, event, payload) =>
      post({ kind: 'emit', target: String(target), event: String(event), payload: text(payload) }),
    showWindow: () => post({ kind: 'show' }),
    startDragging: () => post({ kind: 'drag' }),
  });
  Object.defineProperty(window, 'vellarisHost', { value: host, writable: false, configurable: false });
  Object.defineProperty(window, '@DELIVER@', { value: deliver, writable: false, configurable: false });
})();
)JS";

// Changes the first match only, and a placeholder that isn't found leaves the text as it was,
// without an error.
void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
    const auto at = text.find(placeholder);
    if (at != std::string::npos) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view token) {
    std::string script(SCRIPT);
    // Dumping as JSON gives a quoted and escaped literal, so a label such as a"b becomes "a\"b"
    // and can't end the JavaScript string early.
    replace_once(script, "@LABEL@", dump_json(json(std::string(label))));
    replace_once(script, "@TOKEN@", dump_json(json(std::string(token))));
    // Goes in raw, unlike the two above, because the template already has quotes around this
    // placeholder.
    replace_once(script, "@DELIVER@", DELIVER_FUNCTION);
    return script;
}

}  // namespace vellaris::windows::gtk
