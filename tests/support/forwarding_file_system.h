// A file system that hands every call on to another, so that a test can wrap a fake (or a
// system's layer) and override only what it changes. Before each call that the fake logs,
// `Before` hears of it with the call's Op.
#pragma once

#include <string>

#include "files/file_system.h"
#include "support/fake_file_system.h"

namespace zephron::testing {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}

  Condition OpenRead(const std::string& name, Handle& handle) override {
    Before(Op::OpenRead);
    return target_.OpenRead(name, handle);
  }
  Condition OpenWrite(const std::string& name, Handle& handle) override {
    Before(Op::OpenWrite);
    return target_.OpenWrite(name, handle);
  }
  Condition Create(const std::string& name, Handle& handle) override {
    Before(Op::Create);
    return target_.Create(name, handle);
  }
  Condition Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) override {
    Before(Op::Read);
    return target_.Read(handle, buffer, size, got);
  }
  Condition Write(Handle handle, const char* data, std::size_t size, std::size_t& taken) override {
    Before(Op::Write);
    return target_.Write(handle, data, size, taken);
  }
  Condition Truncate(Handle handle) override {
    Before(Op::Truncate);
    return target_.Truncate(handle);
  }
  Condition Close(Handle handle) override {
    Before(Op::Close);
    return target_.Close(handle);
  }
  bool IsDevice(Handle handle) override { return target_.IsDevice(handle); }
  Condition MakeRaw(Handle handle) override {
    Before(Op::MakeRaw);
    return target_.MakeRaw(handle);
  }
  const PathStyle& Paths() const override { return target_.Paths(); }
  std::string CurrentDirectory() override { return target_.CurrentDirectory(); }
  Condition VisitCurrentDirectoryNames(NameVisitor& visitor) override {
    Before(Op::List);
    return target_.VisitCurrentDirectoryNames(visitor);
  }

 protected:
  // Called before a call of `op` reaches the target.
  virtual void Before(Op op) { (void)op; }

 private:
  FileSystem& target_;
};

}  // namespace zephron::testing
