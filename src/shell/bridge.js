// Injected before the page's own script: the page's call channel to the
// native side, its event listeners, the global script interface, and the
// window's drag regions and link interception.
(() => {
  'use strict';
  // Calls leave through a relay the window runs apart from every page script (in a
  // script world of its own where the toolkit allows it), reached through two DOM
  // events with JSON text: the native channel itself is out of the page's reach, so
  // only a document the relay was given to can speak to the launcher.
  const pending = new Map();
  let nextCall = 1;
  document.addEventListener('mk-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    const { id, reply } = JSON.parse(event.detail);
    const settle = pending.get(id);
    pending.delete(id);
    settle?.(reply);
  });
  const post = (message) =>
    new Promise((resolve) => {
      const id = nextCall++;
      pending.set(id, resolve);
      document.dispatchEvent(new CustomEvent('mk-call', { detail: JSON.stringify({ id, message }) }));
    });

  function invoke(cmd, args = {}) {
    const message = { cmd };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message.bytes = Array.from(view);
    } else {
      message.args = args ?? {};
    }
    return post(message).then((reply) => {
      if (reply && reply.ok === true) return reply.value;
      throw reply ? reply.error : 'no answer from the launcher';
    });
  }

  const listeners = new Map();
  let nextListener = 1;

  async function listen(event, handler) {
    const id = nextListener++;
    await invoke('plugin:event|listen', { event, handler: id });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return id;
  }

  async function unlisten(event, id) {
    listeners.get(event)?.delete(id);
    await invoke('plugin:event|unlisten', { event, eventId: id });
  }

  function dispatch(batch) {
    for (const item of batch) {
      const handlers = listeners.get(item.event);
      if (!handlers) continue;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event: item.event, payload: item.payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  const internals = Object.freeze({ invoke, listen, unlisten, dispatch });
  Object.defineProperty(window, '__MK_INTERNALS__', { value: internals, enumerable: false });

  if (__MK_GLOBAL_INTERFACE__) {
    Object.defineProperty(window, '__MK__', {
      enumerable: false,
      value: Object.freeze({
        core: Object.freeze({ invoke }),
        event: Object.freeze({
          listen,
          unlisten,
          emit: (event, payload) => invoke('plugin:event|emit', { event, payload }),
        }),
        opener: Object.freeze({ openUrl: (url) => invoke('plugin:opener|open_url', { url }) }),
        process: Object.freeze({ relaunch: () => invoke('plugin:process|restart') }),
        updater: Object.freeze({ check: () => invoke('plugin:updater|check') }),
      }),
    });
  }

  // Drag regions: data-drag-region ("" or "true": the element itself, "deep":
  // it and everything inside, "false": never).
  const interactiveTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const interactiveRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  function interactive(el) {
    if (interactiveTags.has(el.tagName)) return true;
    const editable = el.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabindex = el.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    return interactiveRoles.has(el.getAttribute('role'));
  }
  function dragWanted(event) {
    for (const el of event.composedPath()) {
      if (!(el instanceof Element)) continue;
      const mark = el.getAttribute('data-drag-region');
      if (mark === null) {
        if (interactive(el)) return false;
        continue;
      }
      if (mark === 'false') return false;
      if (mark === 'deep') return true;
      if (mark === '' || mark === 'true') return el === event.target;
      return false;
    }
    return false;
  }
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!dragWanted(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    invoke(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging').catch(() => {});
  }, true);

  // Links meant for a new window open in the desktop's default handler.
  const openable = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((el) => el instanceof Element && el.tagName === 'A');
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!openable.has(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
  });
})();
