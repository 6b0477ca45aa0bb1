// The relay between the page's bridge and WebKit's native channel, run in a script
// world of its own: the channel exists only in that world, and the relay only in the
// page's own documents in the main frame, so a message on it comes from such a
// document, whatever the view shows. Calls arrive as 'mk-call' DOM events; each one's
// answer goes back as an 'mk-reply' event.
(() => {
  'use strict';
  document.addEventListener('mk-call', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    const answer = (reply) =>
      document.dispatchEvent(new CustomEvent('mk-reply', { detail: JSON.stringify({ id: call.id, reply }) }));
    window.webkit.messageHandlers.mk
      .postMessage(call.message)
      .then(answer, (error) => answer({ ok: false, error: String(error) }));
  });
})();
