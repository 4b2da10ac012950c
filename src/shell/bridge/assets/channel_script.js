// Runs in the shell's own script world, in the top frame only, before any page script. Page code
// cannot see this world, its message handler, or the node this script shares with the page script;
// so only the page script's calls get through, and each one is sent with the origin of the document
// that made it, read here where the page cannot interfere.
(function () {
  'use strict';

  if (window.top !== window) return;
  const ORIGIN = "__TOVEK_ORIGIN__";
  if (window.location.origin !== ORIGIN) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers["__TOVEK_HANDLER__"];
  if (!handler || typeof handler.postMessage !== 'function') return;

  const location = window.location;
  const jsonStringify = JSON.stringify;
  const jsonParse = JSON.parse;

  // The meeting with the page script: each side offers a detached node; the second to run finds the
  // first listening, and both then use the second's node. The engine runs both scripts, in either
  // order, before any page script, so the page never sees the offers.
  const mine = document.createElement('span');
  let node = null;
  function join(shared, greet) {
    node = shared;
    node.addEventListener('tovek-call', answer);
    if (greet) node.dispatchEvent(new Event('tovek-joined'));
  }
  function onOffer(event) {
    const offered = event.relatedTarget;
    if (!offered || offered === mine || node) return;
    document.removeEventListener('tovek-offer', onOffer, true);
    join(offered, true);
  }
  document.addEventListener('tovek-offer', onOffer, true);
  mine.addEventListener('tovek-joined', function () {
    document.removeEventListener('tovek-offer', onOffer, true);
    if (!node) join(mine, false);
  });
  document.dispatchEvent(new FocusEvent('tovek-offer', { relatedTarget: mine }));

  // `outcome` is the shell's answer: [true, result] or [false, refusal text].
  function reply(id, outcome) {
    node.dispatchEvent(new CustomEvent('tovek-answer', { detail: jsonStringify({ id: id, outcome: outcome }) }));
  }

  function answer(event) {
    let call;
    try {
      call = jsonParse(event.detail);
    } catch (_) {
      return;
    }
    if (call === null || typeof call !== 'object' || typeof call.id !== 'string') return;
    handler.postMessage({
      origin: location.origin,
      command: String(call.command),
      args: typeof call.args === 'string' ? call.args : '{}',
    }).then(function (text) {
      let outcome;
      try {
        outcome = jsonParse(text);
      } catch (_) {
        outcome = [false, 'invalid_response'];
      }
      reply(call.id, outcome);
    }, function () {
      // The shell dropped the call without an answer (the window is going away).
      reply(call.id, [false, 'worker_failed']);
    });
  }
})();
