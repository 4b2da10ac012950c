// The page channel on WebView2: runs before any page script in the top frame and forwards the page
// script's calls to the shell with window.chrome.webview. The shell takes the caller's origin from the
// document the message came from, never from the message, and answers only the main frame.
(function () {
  'use strict';

  if (window.top !== window) return;
  const ORIGIN = "__TOVEK_ORIGIN__";
  if (window.location.origin !== ORIGIN) return;

  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== 'function') return;
  const post = webview.postMessage.bind(webview);
  const jsonStringify = JSON.stringify;
  const jsonParse = JSON.parse;

  // The meeting with the page script, as it expects it: each side offers a detached node; the second to
  // run finds the first listening, and both then use the second's node.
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

  // The shell's answers: {id, outcome: [true, result] or [false, refusal text]}.
  webview.addEventListener('message', function (event) {
    const answer = event.data;
    if (!node || answer === null || typeof answer !== 'object' || typeof answer.id !== 'string') return;
    node.dispatchEvent(new CustomEvent('tovek-answer', { detail: jsonStringify(answer) }));
  });

  function answer(event) {
    let call;
    try {
      call = jsonParse(event.detail);
    } catch (_) {
      return;
    }
    if (call === null || typeof call !== 'object' || typeof call.id !== 'string') return;
    post({
      id: call.id,
      command: String(call.command),
      args: typeof call.args === 'string' ? call.args : '{}',
    });
  }
})();
