#include "device/replay_cache.h"

namespace tovek::device {

bool ReplayCache::Locked::contains(std::string_view id) const { return cache_.ids_.contains(id); }

void ReplayCache::Locked::insert(std::string_view id) {
  if (cache_.ids_.contains(id)) return;
  cache_.order_.emplace_back(id);
  cache_.ids_.insert(cache_.order_.back());
  while (cache_.order_.size() > cache_.capacity_) {
    cache_.ids_.erase(cache_.order_.front());
    cache_.order_.pop_front();
  }
}

std::size_t ReplayCache::Locked::size() const { return cache_.order_.size(); }

}  // namespace tovek::device
