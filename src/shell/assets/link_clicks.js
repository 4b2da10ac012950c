// Runs in a script world of the shell's own, in the top frame of every document, before any page script.
// It tells the shell which link the window's own document activated (the user's click, a middle click, or
// the page's own script clicking a link), so that the shell knows the navigation that follows is the main
// frame's and can decide it at once, without holding it. Page code cannot reach this world, and clicks
// inside frames never reach this document. Whether the user started it is the engine's word, not this
// script's.
//
// It also tells the shell of each press of the user's (pointer, touch or key) that reaches this document:
// a press the shell saw on the view that this document did not see went into a frame, so what the user
// started with it is that frame's.
(function () {
  'use strict';

  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["__TOVEK_HANDLER__"];
  const pressHandler = handlers && handlers["__TOVEK_PRESS_HANDLER__"];
  if (!handler || typeof handler.postMessage !== 'function') return;

  function activated(event) {
    // The innermost link on the click's path, also inside an open shadow tree.
    const path = event.composedPath();
    for (let i = 0; i < path.length; i++) {
      const node = path[i];
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href')) {
        handler.postMessage(String(node.href));
        return;
      }
    }
  }
  window.addEventListener('click', activated, true);
  window.addEventListener('auxclick', activated, true);

  function pressed(event) {
    if (event.isTrusted) pressHandler.postMessage('');
  }
  if (pressHandler && typeof pressHandler.postMessage === 'function') {
    for (const type of ['pointerdown', 'mousedown', 'touchstart', 'keydown']) window.addEventListener(type, pressed, true);
  }
})();
