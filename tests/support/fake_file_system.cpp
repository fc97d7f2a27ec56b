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

std::optional<Condition> FakeFileSystem::Planned(Op op, const std::string& name) {
  const int n = counts_[{op, name}]++;
  for (const Fault& f : faults_) {
    if (f.op == op && f.name == name && f.nth == n) return f.condition;
  }
  return std::nullopt;
}

Condition FakeFileSystem::Open(Op op, const std::string& name, bool create, Handle& handle) {
  log_.push_back(Call{op, name, 0});
  if (auto planned = Planned(op, name)) return *planned;
  if (max_handles_ && handles_.size() >= *max_handles_) return Condition::NoFreeHandle;
  auto it = files_.find(name);
  if (it == files_.end()) {
    if (!create) return Condition::NotFound;
    it = files_.emplace(name, File{}).first;
  }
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

Condition FakeFileSystem::Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) {
  OpenFile& open = handles_.at(handle);
  log_.push_back(Call{Op::Read, open.name, size});
  if (auto planned = Planned(Op::Read, open.name)) return *planned;
  const std::string& data = files_.at(open.name).data;
  got = std::min(size, data.size() - std::min(data.size(), open.position));
  std::memcpy(buffer, data.data() + open.position, got);
  open.position += got;
  return Condition::Ok;
}

Condition FakeFileSystem::Write(Handle handle, const char* data, std::size_t size,
                                std::size_t& taken) {
  OpenFile& open = handles_.at(handle);
  log_.push_back(Call{Op::Write, open.name, size});
  if (auto planned = Planned(Op::Write, open.name)) return *planned;
  taken = space_left_ ? std::min(size, *space_left_) : size;
  if (space_left_) *space_left_ -= taken;
  std::string& file = files_.at(open.name).data;
  if (file.size() < open.position + taken) file.resize(open.position + taken);
  std::memcpy(file.data() + open.position, data, taken);
  open.position += taken;
  return Condition::Ok;
}

Condition FakeFileSystem::Truncate(Handle handle) {
  OpenFile& open = handles_.at(handle);
  log_.push_back(Call{Op::Truncate, open.name, 0});
  if (auto planned = Planned(Op::Truncate, open.name)) return *planned;
  files_.at(open.name).data.clear();
  return Condition::Ok;
}

Condition FakeFileSystem::Close(Handle handle) {
  auto it = handles_.find(handle);
  const std::string name = it->second.name;
  handles_.erase(it);
  log_.push_back(Call{Op::Close, name, 0});
  if (auto planned = Planned(Op::Close, name)) return *planned;
  return Condition::Ok;
}

bool FakeFileSystem::IsDevice(Handle handle) { return files_.at(handles_.at(handle).name).device; }

Condition FakeFileSystem::MakeRaw(Handle handle) {
  const std::string& name = handles_.at(handle).name;
  log_.push_back(Call{Op::MakeRaw, name, 0});
  if (auto planned = Planned(Op::MakeRaw, name)) return *planned;
  return Condition::Ok;
}

std::vector<std::string> FakeFileSystem::CurrentDirectoryNames() {
  std::vector<std::string> names;
  for (const auto& [name, file] : files_) {
    if (name.find('/') == std::string::npos) names.push_back(name);
  }
  return names;
}

}  // namespace zephron::testing
