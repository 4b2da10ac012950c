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
  const INVOKE_KEY = "__TOVEK_INVOKE_KEY__";

  // Captured before the page runs, so that later page code cannot step between the bridge and the host.
  const apply = Reflect.apply;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const jsonStringify = JSON.stringify;
  const jsonParse = JSON.parse;
  const nativeFetch = window.fetch;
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

  // The page-to-host channel: a POST to the shell's own scheme. The shell checks the frame's Origin
  // header and this launch's invoke key on every call; a refusal rejects with its text. The key stays
  // in this closure, so frames without this script cannot call.
  const ipc = typeof nativeFetch !== 'function' ? undefined : freeze({
    invoke: function (command, args) {
      return apply(nativeFetch, window, ['tovek-ipc://localhost/' + command, {
        method: 'POST',
        mode: 'cors',
        credentials: 'omit',
        cache: 'no-store',
        redirect: 'error',
        headers: { 'Content-Type': 'application/json', 'X-Tovek-Invoke': INVOKE_KEY },
        body: jsonStringify(args === undefined ? {} : args),
      }]).then(function (response) {
        return response.text().then(function (text) {
          let value;
          try {
            value = text === '' ? null : jsonParse(text);
          } catch (_) {
            throw 'invalid_response';
          }
          if (response.ok) return value;
          throw value;
        });
      });
    },
  });

  function call(command, args) {
    if (!ipc || typeof ipc.invoke !== 'function') {
      return Promise.reject(new Error('tovek_bridge_missing'));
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
