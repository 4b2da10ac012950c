// Ids of recently accepted gateway requests, so that a request is carried out at most once.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tovek::device {

// A bounded first-in-first-out set: constant-time look-up, insertion and eviction of the oldest id.
// All access goes through `lock()`, so that a check and the following insert form one step.
class ReplayCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 1000;

  explicit ReplayCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  ReplayCache(const ReplayCache&) = delete;
  ReplayCache& operator=(const ReplayCache&) = delete;

  // The cache while its mutex is held. Keep it only for the checks of one request.
  class Locked {
   public:
    bool contains(std::string_view id) const;
    // Adding a known id changes nothing; a new one may push out the oldest.
    void insert(std::string_view id);
    std::size_t size() const;

   private:
    friend class ReplayCache;
    explicit Locked(ReplayCache& cache) : cache_(cache), guard_(cache.mutex_) {}
    ReplayCache& cache_;
    std::unique_lock<std::mutex> guard_;
  };

  Locked lock() { return Locked(*this); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::deque<std::string> order_;
  // Views into `order_`'s strings; std::deque never moves its elements on push_back or pop_front.
  std::unordered_set<std::string_view> ids_;
};

}  // namespace tovek::device
