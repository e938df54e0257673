#pragma once

// A look-up table that keeps what was used lately and forgets the rest, so that a process that
// meets new names without end (a batch of 100,000 keywords, a harvest of 20,000 pages) holds a
// bounded number of them.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

namespace qelvanto {

// Two generations of at most limit/2 entries each: what is added or found goes into the young
// one; when that is full it becomes the old one and the old one is forgotten. So an entry used
// within the last limit/2 additions is always kept, a look-up costs at most two probes and an
// addition what a map's costs.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class BoundedCache {
  public:
    explicit BoundedCache(std::size_t limit) : half_(std::max<std::size_t>(limit / 2, 1)) {}

    // The value of `key`, or null when it is not kept. Valid until the next Find or Add.
    const Value* Find(const Key& key) {
        if (const auto young = young_.find(key); young != young_.end()) return &young->second;
        const auto old = old_.find(key);
        if (old == old_.end()) return nullptr;
        auto node = old_.extract(old);
        return &Keep(std::move(node.key()), std::move(node.mapped()));
    }
    // Keeps `value` for `key`, which is not kept yet; the value kept, valid as Find's.
    const Value& Add(Key key, Value value) { return Keep(std::move(key), std::move(value)); }
    void Clear() {
        young_.clear();
        old_.clear();
    }
    std::size_t size() const { return young_.size() + old_.size(); }

  private:
    Value& Keep(Key key, Value value) {
        if (young_.size() >= half_) {
            old_ = std::move(young_);
            young_.clear();
        }
        return young_.insert_or_assign(std::move(key), std::move(value)).first->second;
    }

    const std::size_t half_;
    std::unordered_map<Key, Value, Hash> young_;
    std::unordered_map<Key, Value, Hash> old_;
};

}  // namespace qelvanto
