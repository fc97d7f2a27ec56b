/*
 * Keeps files as strings in a map and hands out numbered handles that remember a name, a position
 * and a direction, so that file code can run without a disk. A read, write or truncation finds its
 * handle, is logged, asks Planned whether the test wants it refused, and only then checks the
 * direction and touches the bytes. As a handle stores the file's name and not its data, handles on
 * one file see each other's writes. Names are compared as plain text: a relative name is not
 * joined to the current directory.
 */
#include "support/fake_file_system.h"

#include <algorithm>
#include <cstring>

namespace zephron::testing {

void FakeFileSystem::FailOn(Op op, const std::string& name, Condition condition, int nth) {
  faults_.push_back(Fault{op, name, condition, nth});
}

std::vector<Call> FakeFileSystem::LogOf(Op op) const {
  std::vector<Call> calls;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(calls),
               [op](const Call& c) { return c.op == op; });
  return calls;
}

// Each call counts, refused or not, and the count starts with the object, not with FailOn. With
// nth = 1, the first call gets n = 0 and passes, the second gets n = 1 and is refused, the third
// passes again. A plan for nth = 0 made after the first such call never matches.
std::optional<Condition> FakeFileSystem::Planned(Op op, const std::string& name) {
  const int n = counts_[{op, name}]++;
  for (const Fault& f : faults_) {
    if (f.op == op && f.name == name && f.nth == n) return f.condition;
  }
  return std::nullopt;
}

bool FakeFileSystem::IsDirectory(const std::string& path) const {
  if (path.empty()) return false;
  // The root needs its own test, as "/" + "/" is a prefix of no ordinary path. The last test finds
  // ancestors: with "/a/b" current, "/a" gives "/a/", which begins it.
  if (directories_.count(path) != 0 || path == "/" || current_directory_ == path ||
      current_directory_.rfind(path + "/", 0) == 0) {
    return true;
  }
  // A file added under a full path implies its directories: "/x/y/F" makes "/x" and "/x/y" exist.
  // The closing slash keeps "/x" from matching "/xy/F".
  const std::string below = path + "/";
  auto holds = [&below](const std::string& name) { return name.rfind(below, 0) == 0; };
  return std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return holds(f.first); }) ||
         std::any_of(directories_.begin(), directories_.end(), holds);
}

// In the order the POSIX seam meets them: the handle first, then the path, then the file.
Condition FakeFileSystem::Open(Op op, const std::string& name, bool create, Handle& handle) {
  // Logged before any check, so refused opens show in the log too.
  log_.push_back(Call{op, name, 0});
  if (auto planned = Planned(op, name)) return *planned;
  if (max_handles_ && handles_.size() >= *max_handles_) return Condition::NoFreeHandle;
  const std::size_t slash = name.rfind('/');
  // A name without a slash lies in the current directory, which exists. For "/F" the parent would
  // be the empty string, which IsDirectory denies, so a slash at 0 skips the check.
  if (slash != std::string::npos && slash != 0 && !IsDirectory(name.substr(0, slash))) {
    return Condition::PathNotFound;
  }
  if (IsDirectory(name)) return Condition::AccessDenied;
  auto it = files_.find(name);
  if (it == files_.end()) {
    if (!create) return Condition::NotFound;
    // Only a missing file is added, empty; one that exists keeps its bytes, even through Create.
    it = files_.emplace(name, File{}).first;
  }
  // Numbers are not reused, so a closed handle stays unknown instead of reaching a later file. On
  // a refusal `handle` is left as it was.
  handle = next_handle_++;
  handles_[handle] = OpenFile{name, 0, op != Op::OpenRead};
  return Condition::Ok;
}

Condition FakeFileSystem::OpenRead(const std::string& name, Handle& handle) {
  return Open(Op::OpenRead, name, false, handle);
}
Condition FakeFileSystem::OpenWrite(const std::string& name, Handle& handle) {
  return Open(Op::OpenWrite, name, false, handle);
}
Condition FakeFileSystem::Create(const std::string& name, Handle& handle) {
  return Open(Op::Create, name, true, handle);
}

// A handle that is not open, or not open for the transfer asked, is refused as the
// system refuses a bad descriptor.
Condition FakeFileSystem::Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return Condition::Other;
  OpenFile& open = it->second;
  log_.push_back(Call{Op::Read, open.name, size});
  if (auto planned = Planned(Op::Read, open.name)) return *planned;
  if (open.writable) return Condition::Other;
  const std::string& data = files_.at(open.name).data;
  // With 10 bytes, position 8 and size 4, got is min(4, 10 - 8) = 2; the next read gets 0 and
  // still returns Ok, which is the end of the file. The inner min keeps the unsigned subtraction
  // from wrapping when the file has become shorter than the position.
  got = std::min(size, data.size() - std::min(data.size(), open.position));
  std::memcpy(buffer, data.data() + open.position, got);
  open.position += got;
  return Condition::Ok;
}

Condition FakeFileSystem::Write(Handle handle, const char* data, std::size_t size,
                                std::size_t& taken) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return Condition::Other;
  OpenFile& open = it->second;
  log_.push_back(Call{Op::Write, open.name, size});
  if (auto planned = Planned(Op::Write, open.name)) return *planned;
  if (!open.writable) return Condition::Other;
  // A full medium shows in `taken`, not in the condition: with 3 bytes left, a write of 5 takes 3
  // and the next takes 0, both Ok. Overwriting uses up space as well.
  taken = space_left_ ? std::min(size, *space_left_) : size;
  if (space_left_) *space_left_ -= taken;
  std::string& file = files_.at(open.name).data;
  if (file.size() < open.position + taken) file.resize(open.position + taken);
  std::memcpy(file.data() + open.position, data, taken);
  open.position += taken;
  return Condition::Ok;
}

// A device has no length to truncate.
Condition FakeFileSystem::Truncate(Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return Condition::Other;
  OpenFile& open = it->second;
  log_.push_back(Call{Op::Truncate, open.name, 0});
  if (auto planned = Planned(Op::Truncate, open.name)) return *planned;
  File& file = files_.at(open.name);
  if (!open.writable || file.device) return Condition::Other;
  // The position stays. After 5 bytes written and a truncation, a write of 2 lands at 5, and
  // Write's resize fills the gap with zero bytes.
  file.data.clear();
  return Condition::Ok;
}

Condition FakeFileSystem::Close(Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    log_.push_back(Call{Op::Close, "", 0});
    return Condition::Other;
  }
  // Copied, because erase destroys the entry that holds the name. The handle is gone before a
  // planned refusal is returned, so a refused close still frees it.
  const std::string name = it->second.name;
  handles_.erase(it);
  log_.push_back(Call{Op::Close, name, 0});
  if (auto planned = Planned(Op::Close, name)) return *planned;
  return Condition::Ok;
}

bool FakeFileSystem::IsDevice(Handle handle) {
  auto it = handles_.find(handle);
  return it != handles_.end() && files_.at(it->second.name).device;
}

Condition FakeFileSystem::MakeRaw(Handle handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return Condition::Other;
  const std::string& name = it->second.name;
  log_.push_back(Call{Op::MakeRaw, name, 0});
  if (auto planned = Planned(Op::MakeRaw, name)) return *planned;
  return Condition::Ok;
}

std::vector<std::string> FakeFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) names.push_back(name);
  return names;
}

// A listing can be refused under the name "."; it is not logged, as it moves no byte.
Condition FakeFileSystem::VisitCurrentDirectoryNames(NameVisitor& visitor) {
  if (auto planned = Planned(Op::List, ".")) return *planned;
  // Files come first, then directories, each in sorted order. A name with a slash is left out,
  // even a full path that lies in the current directory.
  for (const auto& [name, file] : files_) {
    if (name.find('/') == std::string::npos) visitor.Visit(name);
  }
  for (const std::string& name : directories_) {
    if (name.find('/') == std::string::npos) visitor.Visit(name);
  }
  return Condition::Ok;
}

}  // namespace zephron::testing
