#pragma once
// One lock per text key, for work that must not overlap on the same item
// (one video's scratch folder, one saved file's stem) while different items
// go ahead in parallel. An entry lives only while someone holds or waits
// for it.
//
//   static KeyedMutex turns;
//   auto turn = turns.lock(folder_name);  // blocks while another holder runs

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace keyloft {

class KeyedMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)), entry_(std::move(other.entry_)) {
      other.owner_ = nullptr;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->release(key_, entry_);
    }

   private:
    friend class KeyedMutex;
    Guard(KeyedMutex* owner, std::string key, std::shared_ptr<std::mutex> entry)
        : owner_(owner), key_(std::move(key)), entry_(std::move(entry)) {}
    KeyedMutex* owner_;
    std::string key_;
    std::shared_ptr<std::mutex> entry_;
  };

  Guard lock(std::string key) {
    std::shared_ptr<std::mutex> entry;
    {
      std::lock_guard lock(mutex_);
      auto& slot = entries_[key];
      if (!slot.mutex) slot.mutex = std::make_shared<std::mutex>();
      ++slot.users;
      entry = slot.mutex;
    }
    entry->lock();
    return Guard(this, std::move(key), std::move(entry));
  }

  // Keys held or waited for now.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Slot {
    std::shared_ptr<std::mutex> mutex;
    std::size_t users = 0;
  };

  void release(const std::string& key, const std::shared_ptr<std::mutex>& entry) {
    entry->unlock();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && --it->second.users == 0) entries_.erase(it);
  }

  mutable std::mutex mutex_;
  std::map<std::string, Slot> entries_;
};

}  // namespace keyloft
