// A device made raw under one or more handles: what it had before the first is kept, and put
// back when the last of them goes. Each handle saving its own would have the second save the
// raw settings of the first. The Win32 layer keeps it for its consoles; the settings and how
// they are changed are the system's.
#pragma once

#include <map>

namespace zephron {

template <typename Device, typename Settings>
class RawModeUsers {
 public:
  // What `device` had before a handle first made it raw; nullptr while no handle has.
  Settings* Found(const Device& device) {
    auto it = users_.find(device);
    return it == users_.end() ? nullptr : &it->second.found;
  }

  // One more handle has `device` raw. `found` counts only for the first: the caller made it
  // raw and this is what it had before.
  void Add(const Device& device, const Settings& found) {
    auto [it, first] = users_.try_emplace(device);
    if (first) it->second.found = found;
    ++it->second.users;
  }

  // One handle of `device` is closed. True when it was the last: `found` then holds what
  // the device is to get back, and the device is forgotten.
  bool Remove(const Device& device, Settings& found) {
    auto it = users_.find(device);
    if (it == users_.end() || --it->second.users > 0) return false;
    found = it->second.found;
    users_.erase(it);
    return true;
  }

 private:
  struct Users {
    Settings found{};
    int users = 0;
  };
  std::map<Device, Users> users_;
};

}  // namespace zephron
