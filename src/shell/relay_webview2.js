// The relay between the page's bridge (DOM events) and the WebView2 runtime's message
// channel, and back: calls go out as {id, message}; replies come back as {id, reply}
// and event batches as {events}. The runtime names each message's sending document.
//
// The runtime adds this script to every frame's documents, and any document may reach
// the channel. Only the page's own top document relays: a frame, or a document of any
// other origin, gets nothing from here (the window fills in the page's origin).
(() => {
  'use strict';
  const pageOrigin = '__MK_PAGE_ORIGIN__';
  if (window.top !== window || window.location.origin !== pageOrigin) return;
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  document.addEventListener('mk-call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    channel.postMessage({ id: call.id, message: call.message });
  });
  channel.addEventListener('message', (event) => {
    const data = event.data;
    if (data && Array.isArray(data.events)) {
      if (window.__MK_INTERNALS__) window.__MK_INTERNALS__.dispatch(data.events);
      return;
    }
    if (data && typeof data.id === 'number') {
      document.dispatchEvent(new CustomEvent('mk-reply', { detail: JSON.stringify({ id: data.id, reply: data.reply }) }));
    }
  });
})();
