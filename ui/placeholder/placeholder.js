// Stands in for the interface until it is built: proves the bridge end to end.
const host = window.vellarisHost;
const show = (id, text) => {
  document.getElementById(id).textContent = text;
};

// What the page received, for anyone checking it from outside.
window.placeholderLog = { events: [], openedFiles: [] };

async function takeOpenedFiles() {
  const files = await host.invoke('take_opened_file_urls', {});
  window.placeholderLog.openedFiles.push(...files);
  show('opened-files', window.placeholderLog.openedFiles.join(', ') || 'none');
}

async function start() {
  show('window-label', host.label);
  host.listen('vellaris://opened-files', (event) => {
    window.placeholderLog.events.push({ event: event.event, payload: event.payload });
    takeOpenedFiles().catch((error) => show('opened-files', String(error)));
  });
  host.listen('deep-link://new-url', (event) => {
    window.placeholderLog.events.push({ event: event.event, payload: event.payload });
    show('deep-link', event.payload[0]);
  });
  try {
    await takeOpenedFiles();
  } catch (error) {
    show('opened-files', String(error));
  }
  // The page is filled in: show the window (a hidden page gets no animation
  // frames to wait for), then announce the main window.
  await host.showWindow();
  if (host.label === 'main') {
    await host.emit('vellaris:main-window-ready', null);
  }
}

if (host) {
  start();
}
