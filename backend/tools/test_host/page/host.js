// A small client of the loopback test host, in the shape of the interface's
// host module: invoke, listen, emit, emitTo. The window label comes from the
// page's own address (?label=…) and is handed over in the WebSocket handshake.
(() => {
  const label = new URLSearchParams(location.search).get('label') || 'main';
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;
  const socket = new WebSocket(
    `ws://${location.host}/bridge?label=${encodeURIComponent(label)}`,
  );
  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('error', reject, { once: true });
  });
  socket.addEventListener('message', (message) => {
    const data = JSON.parse(message.data);
    if (data.event !== undefined) {
      const handler = handlers.get(data.listener);
      if (handler) handler({ event: data.event, id: data.listener, payload: data.payload });
      return;
    }
    if (data.id === undefined && 'error' in data) {
      // The host refused this page (a label already connected): it closes the socket.
      window.vellarisHost.refused = data.error;
      return;
    }
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if ('error' in data) call.reject(new Error(data.error));
    else call.resolve(data.ok);
  });

  async function invoke(cmd, args = {}) {
    await opened;
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, cmd, args }));
    });
  }

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    handlers.set(id, handler);
    return async () => {
      handlers.delete(id);
      await invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  window.vellarisHost = {
    label,
    invoke,
    listen,
    emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
    emitTo: (target, event, payload) => invoke('plugin:event|emit_to', { target, event, payload }),
    // The socket may open before the body is parsed: the status line is then
    // written once the document is there.
    ready: opened.then(() => {
      const show = () => {
        document.getElementById('status').textContent = `connected as ${label}`;
      };
      if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', show, { once: true });
      } else {
        show();
      }
    }),
  };
})();
