// Where a video or audio element plays a local file from. The desktop host's
// web view hands a media element's address to its GStreamer player, which
// reads no custom scheme, so an asset address is fetched by the page and
// played from a blob of its bytes. Every other address plays as it stands.

const FETCHED = /^asset:/i;

/**
 * Points `element` at `url`; answers what gives the address back (stops a
 * fetch still running, frees the blob). A fetch that fails fires the
 * element's "error" event, as a failed load does.
 */
export function playMediaFrom(element: HTMLMediaElement, url: string): () => void {
  if (!FETCHED.test(url)) {
    element.src = url;
    return () => undefined;
  }
  const stop = new AbortController();
  let blobUrl: string | null = null;
  fetch(url, { signal: stop.signal })
    .then(async (response) => {
      if (!response.ok) throw new Error(`${url} answered ${response.status}`);
      const blob = await response.blob();
      if (stop.signal.aborted) return;
      blobUrl = URL.createObjectURL(blob);
      // A seek made while the bytes were on their way holds once the player can seek.
      const at = element.currentTime;
      if (at > 0) {
        element.addEventListener('loadedmetadata', () => (element.currentTime = at), {
          once: true,
        });
      }
      element.src = blobUrl;
    })
    .catch(() => {
      if (!stop.signal.aborted) element.dispatchEvent(new Event('error'));
    });
  return () => {
    stop.abort();
    if (blobUrl !== null) URL.revokeObjectURL(blobUrl);
    blobUrl = null;
  };
}
