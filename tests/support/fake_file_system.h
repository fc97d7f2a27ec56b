// An in-memory file system for tests: files, a plan of refusals, and a log of every call.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/file_system.h"

namespace zephron::testing {

enum class Op { OpenRead, OpenWrite, Create, Read, Write, Truncate, Close, MakeRaw, List };

struct Call {
  Op op;
  std::string name;
  std::size_t size = 0;  // bytes asked for (Read) or offered (Write)
  bool operator==(const Call&) const = default;
};

class FakeFileSystem final : public FileSystem {
 public:
  struct File {
    std::string data;
    bool device = false;
  };

  // A file of the current directory, or a full path.
  void Add(const std::string& name, std::string data) { files_[name] = File{std::move(data)}; }
  void AddDevice(const std::string& name, std::string input = {}) {
    files_[name] = File{std::move(input), true};
  }
  // A directory: it opens for nothing, and names below it have a parent. The current
  // directory and its ancestors always exist.
  void AddDirectory(const std::string& name) { directories_.insert(name); }
  bool Exists(const std::string& name) const { return files_.count(name) != 0; }
  const std::string& Content(const std::string& name) const { return files_.at(name).data; }
  // Every file, by name as added or created.
  std::vector<std::string> Names() const;
  void SetCurrentDirectory(std::string path) { current_directory_ = std::move(path); }
  void SetPathStyle(PathStyle style) { style_ = style; }

  // Refuses the `nth` call (counting from 0) of `op` on `name` with `condition`.
  void FailOn(Op op, const std::string& name, Condition condition, int nth = 0);
  // The medium holds at most `bytes` more bytes; a write beyond takes what is left.
  void LimitSpace(std::size_t bytes) { space_left_ = bytes; }
  // At most this many handles at once.
  void LimitHandles(std::size_t count) { max_handles_ = count; }

  const std::vector<Call>& Log() const { return log_; }
  std::vector<Call> LogOf(Op op) const;
  std::size_t OpenHandles() const { return handles_.size(); }
  bool IsOpen(Handle handle) const { return handles_.count(handle) != 0; }

  Condition OpenRead(const std::string& name, Handle& handle) override;
  Condition OpenWrite(const std::string& name, Handle& handle) override;
  Condition Create(const std::string& name, Handle& handle) override;
  Condition Read(Handle handle, char* buffer, std::size_t size, std::size_t& got) override;
  Condition Write(Handle handle, const char* data, std::size_t size, std::size_t& taken) override;
  Condition Truncate(Handle handle) override;
  Condition Close(Handle handle) override;
  bool IsDevice(Handle handle) override;
  Condition MakeRaw(Handle handle) override;
  const PathStyle& Paths() const override { return style_; }
  std::string CurrentDirectory() override { return current_directory_; }
  Condition VisitCurrentDirectoryNames(NameVisitor& visitor) override;

 private:
  struct Fault {
    Op op;
    std::string name;
    Condition condition;
    int nth;
  };
  struct OpenFile {
    std::string name;
    std::size_t position = 0;
    bool writable = false;
  };
  std::optional<Condition> Planned(Op op, const std::string& name);
  Condition Open(Op op, const std::string& name, bool create, Handle& handle);
  bool IsDirectory(const std::string& path) const;

  std::map<std::string, File> files_;
  std::set<std::string> directories_;
  std::string current_directory_ = "/node";
  PathStyle style_ = kPosixPaths;
  std::map<Handle, OpenFile> handles_;
  std::vector<Fault> faults_;
  std::map<std::pair<Op, std::string>, int> counts_;
  std::vector<Call> log_;
  std::optional<std::size_t> space_left_;
  std::optional<std::size_t> max_handles_;
  Handle next_handle_ = 10;
};

}  // namespace zephron::testing
