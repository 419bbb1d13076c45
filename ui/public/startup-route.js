// Runs before the interface's modules: a window opened at "/" goes straight to
// the route of the last workspace, so the router mounts it directly instead of
// "/" followed by a redirect. Any failure leaves the path alone.
(function () {
  try {
    // The desktop host opens the main window at its page file; that is "/".
    if (window.location.pathname === '/index.html') {
      window.history.replaceState(window.history.state, '', '/' + window.location.search);
    }
    if (window.location.pathname !== '/') return;
    var stored = JSON.parse(window.localStorage.getItem('lastUsedWorkspace') || 'null');
    var uuid = typeof stored === 'string' ? stored : stored && stored.uuid;
    if (typeof uuid !== 'string' || uuid === '') return;
    // The query is kept: the loopback test host's first load carries its token there.
    window.history.replaceState(
      window.history.state,
      '',
      '/workspace/' + encodeURIComponent(uuid) + '/notes' + window.location.search,
    );
  } catch (error) {
    // The router starts from "/" and the index page decides.
  }
})();
