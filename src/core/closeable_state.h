// What a channel between threads shares: the contents, a closed flag and the reader's listener. A change
// rings the listener once the lock is given up, so the listener may take the lock again. `Listener` is
// anything with `ring()` that is safe from any thread: a Wakeup, or a callback of the reader's. One that
// also has `closed()` hears the closing through it instead.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tovek::core {

// What a change did: nothing (the contents refused it), or changed them, telling the reader or not.
enum class Sent { nothing, quietly, ring };

template <class Contents, class Listener>
class CloseableState {
 public:
  // Runs `change(contents)` unless closed, then rings the listener. `change` returns true (changed, ring)
  // or false (changed nothing), or a `Sent` for a change the reader need not hear about. False when closed
  // or when nothing changed.
  template <class Change>
  bool send(Change&& change) {
    std::shared_ptr<Listener> listener;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      const Sent sent = as_sent(change(contents_));
      if (sent == Sent::nothing) return false;
      if (sent == Sent::ring) listener = listener_;
    }
    if (listener) listener->ring();
    return true;
  }

  // Closes for good, runs `finish(contents)` under the lock (to take what is left out, say) and tells the
  // listener.
  template <class Finish>
  void close(Finish&& finish) {
    std::shared_ptr<Listener> listener;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      finish(contents_);
      listener = listener_;
    }
    if (!listener) return;
    if constexpr (requires { listener->closed(); }) {
      listener->closed();
    } else {
      listener->ring();
    }
  }
  void close() {
    close([](Contents&) {});
  }

  // Runs `look(contents, closed)` under the lock and gives back what it returns; `look` may close.
  template <class Look>
  auto read(Look&& look) {
    std::lock_guard lock(mutex_);
    return look(contents_, closed_);
  }

  // The listener that a change or the closing rings; replaces the previous one, null for none.
  void listen(std::shared_ptr<Listener> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

 private:
  static Sent as_sent(Sent sent) { return sent; }
  static Sent as_sent(bool changed) { return changed ? Sent::ring : Sent::nothing; }

  std::mutex mutex_;
  Contents contents_;
  bool closed_ = false;
  std::shared_ptr<Listener> listener_;
};

}  // namespace tovek::core
