// Injected before any page script into every document of the main window's top frame. It adds the
// desktop's history keys and outside-link handling, the frozen desktop bridge, and notifications that
// the shell raises. Only three window properties are visible to the page.
(function () {
  'use strict';

  if (window.top !== window) return;

  const ORIGIN = "__TOVEK_ORIGIN__";
  const PLATFORM = "__TOVEK_PLATFORM__";
  const VERSION = "__TOVEK_VERSION__";
  const DEVICE = "__TOVEK_DEVICE__";

  // Captured before the page runs, so that later page code cannot step between the bridge and the host.
  const apply = Reflect.apply;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const jsonStringify = JSON.stringify;
  const jsonParse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const NativePromise = window.Promise;
  const promiseReject = window.Promise.reject;
  const NativeError = window.Error;
  const NativeCustomEvent = window.CustomEvent;
  const NativeFocusEvent = window.FocusEvent;
  const addListener = window.EventTarget.prototype.addEventListener;
  const removeListener = window.EventTarget.prototype.removeEventListener;
  const dispatch = window.EventTarget.prototype.dispatchEvent;
  const detailOf = Object.getOwnPropertyDescriptor(window.CustomEvent.prototype, 'detail').get;
  const relatedTargetOf = Object.getOwnPropertyDescriptor(window.FocusEvent.prototype, 'relatedTarget').get;
  const createElement = window.Document.prototype.createElement;
  const document = window.document;
  const nativeOpen = window.open;
  const nativeSetTimeout = window.setTimeout;
  const NativeEventTarget = window.EventTarget;
  const NativeEvent = window.Event;
  const NativeElement = window.Element;
  const NativeURL = window.URL;
  const history = window.history;

  window.addEventListener('keydown', function (event) {
    if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key === 'ArrowLeft') {
      event.preventDefault();
      history.back();
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      history.forward();
    }
  }, true);

  if (window.location.origin !== ORIGIN) return;

  // The page-to-host channel. The shell's channel script runs in a script world of its own, where page
  // code cannot reach it; the two scripts meet here, at document start before any page script, on a
  // detached node that only they hold: each offers its node, the second to run finds the first
  // listening, and both use the second's node. The engine runs the two worlds' scripts in either order,
  // so calls made before the meeting (the start-up permission query) wait for it; once the document's
  // first task runs without a meeting there is no channel. Calls and answers travel as JSON text.
  const mine = apply(createElement, document, ['span']);
  let node = null;
  let meetingOver = false;
  const waiting = [];
  const pending = { __proto__: null };
  let nextCall = 0;

  function onOffer(event) {
    const offered = apply(relatedTargetOf, event, []);
    if (!offered || offered === mine || node) return;
    // The channel script listens on its node once it hears this; calls waiting here go after it.
    apply(dispatch, offered, [new NativeEvent('tovek-joined')]);
    joined(offered);
  }

  function joined(shared) {
    apply(removeListener, document, ['tovek-offer', onOffer, true]);
    if (node) return;
    node = shared;
    apply(addListener, node, ['tovek-answer', onAnswer]);
    for (let i = 0; i < waiting.length; i++) send(waiting[i]);
    waiting.length = 0;
  }

  apply(addListener, document, ['tovek-offer', onOffer, true]);
  apply(addListener, mine, ['tovek-joined', function () { joined(mine); }]);
  apply(dispatch, document, [new NativeFocusEvent('tovek-offer', { __proto__: null, relatedTarget: mine })]);
  apply(nativeSetTimeout, window, [function () {
    meetingOver = true;
    apply(removeListener, document, ['tovek-offer', onOffer, true]);
    for (let i = 0; i < waiting.length; i++) waiting[i].reject(new NativeError('tovek_bridge_missing'));
    waiting.length = 0;
  }, 0]);

  function onAnswer(event) {
    let answer;
    try {
      answer = jsonParse(apply(detailOf, event, []));
    } catch (_) {
      return;
    }
    if (answer === null || typeof answer !== 'object' || !apply(hasOwn, answer, ['id'])) return;
    const call = typeof answer.id === 'string' ? pending[answer.id] : undefined;
    if (!call) return;
    delete pending[answer.id];
    const outcome = apply(hasOwn, answer, ['outcome']) ? answer.outcome : null;
    if (outcome !== null && typeof outcome === 'object' && outcome[0] === true) {
      call.resolve(outcome[1]);
    } else {
      call.reject(outcome !== null && typeof outcome === 'object' && typeof outcome[1] === 'string'
        ? outcome[1] : 'invalid_response');
    }
  }

  function send(call) {
    const id = 'c' + (nextCall++);
    pending[id] = call;
    apply(dispatch, node, [new NativeCustomEvent('tovek-call', {
      __proto__: null,
      detail: jsonStringify({ id: id, command: call.command, args: call.args }),
    })]);
  }

  const ipc = freeze({
    invoke: function (command, args) {
      if (!node && meetingOver) return apply(promiseReject, NativePromise, [new NativeError('tovek_bridge_missing')]);
      return new NativePromise(function (resolve, reject) {
        const call = { __proto__: null, command: String(command),
                       args: jsonStringify(args === undefined ? {} : args), resolve: resolve, reject: reject };
        if (node) {
          send(call);
        } else {
          waiting[waiting.length] = call;
        }
      });
    },
  });

  function call(command, args) {
    if (!ipc || typeof ipc.invoke !== 'function') {
      return apply(promiseReject, NativePromise, [new NativeError('tovek_bridge_missing')]);
    }
    return ipc.invoke(command, args);
  }

  function stringOf(value) {
    return value === null || value === undefined ? '' : String(value);
  }

  function textOf(value) {
    return value === null || value === undefined ? null : String(value);
  }

  function toUndefined() {
    return undefined;
  }

  const device = freeze({
    info: function () {
      return call('device_info', {});
    },
    complete: function (input) {
      const source = input !== null && typeof input === 'object' ? input : {};
      return call('device_complete', {
        deviceId: stringOf(source.deviceId),
        pairingToken: stringOf(source.pairingToken),
        gatewayUrl: stringOf(source.gatewayUrl),
      });
    },
    setPaused: function (paused) {
      return call('device_set_paused', { paused: paused === true }).then(toUndefined);
    },
    forget: function () {
      return call('device_forget', {}).then(toUndefined);
    },
  });

  const bridge = { platform: PLATFORM, version: VERSION };
  if (DEVICE === true) bridge.device = device;
  defineProperty(window, '__TOVEK_DESKTOP__', {
    value: freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  const PERMISSION_KEY = 'tovek.desktop.notifications';
  let permission = 'default';
  try {
    const stored = window.localStorage.getItem(PERMISSION_KEY);
    if (stored === 'granted' || stored === 'denied') permission = stored;
  } catch (_) {
    permission = 'default';
  }

  function settle(value) {
    permission = value;
    try {
      window.localStorage.setItem(PERMISSION_KEY, value);
    } catch (_) {
      // Without storage the permission lives for this document only.
    }
  }

  if (permission === 'default') {
    call('notification_permission', {}).then(function (answer) {
      if (answer === 'granted' && permission === 'default') settle('granted');
    }, function () {});
  }

  function sendNotification(title, options) {
    const source = options === null || options === undefined ? {} : options;
    const data = source.data;
    const url = data !== null && typeof data === 'object' && typeof data.url === 'string' ? data.url : null;
    return call('notify', {
      title: stringOf(title),
      body: textOf(source.body),
      tag: textOf(source.tag),
      url: url,
    });
  }

  class TovekNotification extends NativeEventTarget {
    constructor(title, options) {
      super();
      const source = options === null || options === undefined ? {} : options;
      this.title = stringOf(title);
      this.body = stringOf(source.body);
      this.tag = stringOf(source.tag);
      this.icon = stringOf(source.icon);
      this.data = source.data === undefined ? null : source.data;
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;

      const self = this;
      const fire = function (type) {
        const event = new NativeEvent(type);
        const handler = self['on' + type];
        if (typeof handler === 'function') {
          try {
            apply(handler, self, [event]);
          } catch (error) {
            nativeSetTimeout(function () { throw error; }, 0);
          }
        }
        self.dispatchEvent(event);
      };

      if (permission !== 'granted') {
        nativeSetTimeout(function () { fire('error'); }, 0);
        return;
      }
      sendNotification(title, options).then(function () { fire('show'); }, function () { fire('error'); });
    }

    static get permission() {
      return permission;
    }

    static get maxActions() {
      return 0;
    }

    static requestPermission(callback) {
      return call('notification_permission', {}).then(function (answer) {
        return answer === 'granted' ? 'granted' : 'denied';
      }, function () {
        return 'denied';
      }).then(function (answer) {
        settle(answer);
        if (typeof callback === 'function') callback(answer);
        return answer;
      });
    }

    close() {}
  }

  defineProperty(window, 'Notification', {
    value: TovekNotification,
    writable: true,
    configurable: true,
    enumerable: false,
  });

  const Registration = window.ServiceWorkerRegistration;
  if (Registration && Registration.prototype) {
    Registration.prototype.showNotification = function showNotification(title, options) {
      if (permission !== 'granted') return Promise.reject(new TypeError('notifications_not_granted'));
      return sendNotification(title, options).then(toUndefined);
    };
  }

  window.document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
    const target = event.target;
    if (!(target instanceof NativeElement)) return;
    const anchor = target.closest('a[href]');
    if (!anchor || anchor.hasAttribute('download')) return;
    const frameTarget = (anchor.getAttribute('target') || '').toLowerCase();
    if (frameTarget !== '' && frameTarget !== '_self' && frameTarget !== '_top' && frameTarget !== '_parent') return;
    let resolved;
    try {
      resolved = new NativeURL(anchor.getAttribute('href'), window.document.URL);
    } catch (_) {
      return;
    }
    if (resolved.protocol !== 'http:' && resolved.protocol !== 'https:') return;
    if (resolved.origin === ORIGIN) return;
    event.preventDefault();
    apply(nativeOpen, window, [resolved.href, '_blank']);
  }, false);
})();
