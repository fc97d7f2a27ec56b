/*
 * Gives tests throwaway directories, a current directory that is put back, whole-file reads and
 * writes, and short ways to drive the file table, item reader and line writer. Both guards do
 * their work in the constructor and undo it in the destructor. A ScopedChdir into a TempDir
 * belongs after it in declaration order, so that the process has left the directory before it is
 * removed.
 */
#include "support/test_support.h"

#include "files/line_writer.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zephron::testing {

// As mkdtemp does, on every system: a random name, taken only if nobody has it yet, and a
// directory only the owner can enter.
TempDir::TempDir() {
  // One generator for the whole process, seeded once, so that successive guards draw successive
  // numbers.
  static std::mt19937_64 random{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("zephron-" + std::to_string(random()));
    // False means that the name is taken, and the next attempt draws another; other errors, such
    // as a missing base directory, throw at once.
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory in " + base.string());
}

TempDir::~TempDir() {
  // Errors go here and are dropped, since an exception leaving a destructor would end the test
  // program.
  std::error_code ignored;
  // Tests make read-only files and directories; restore the rights so all can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // A directory gets its rights before the increment steps into it; without them its contents
    // could not be listed.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  WriteFile(path_ / name, content);
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(path_ / name); }

ScopedChdir::ScopedChdir(const std::filesystem::path& dir)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

// A file that cannot be opened gives "", just as an empty one does.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string ReadAll(int fd) {
  std::string data;
  char buffer[4096];
  // Ends at 0, the end of the data, or at an error, keeping what came before. On a pipe the end
  // comes only once every write end is closed.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // Binary mode keeps CR LF as given on systems that translate line ends. No directory is created,
  // so the parent must exist.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// "File not found" with "0020" gives exactly kMissingConfigReport, including the two spaces after
// ZEPHRON.
std::string ReportLine(const std::string& text, const std::string& offset) {
  return "\r\n" + text + " in module ZEPHRON  at address 1000:" + offset + "\r\n";
}

std::string ExampleNodeFile(const std::string& name) { return ReadFile(kExampleNode / name); }

void MakeValidNode(const std::filesystem::path& dir) {
  for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) WriteFile(dir / name, ExampleNodeFile(name));
}

std::string NextItem(ItemReader& reader) {
  std::string slot;
  reader.ReadStringItem(slot);
  return slot;
}

std::size_t OpenCount(FileTable& files) {
  std::size_t count = 0;
  for (int number = 1; number <= kMaxFileNumber; ++number) {
    if (files.FindFile(number) != nullptr) ++count;
  }
  return count;
}

void AppendText(FileTable& files, int number, const std::string& bytes) {
  LineWriter writer(files);
  writer.BeginWrite(number);
  writer.WriteText(bytes);
}

Condition ListNames(FileSystem& fs, std::vector<std::string>& names) {
  struct Collect final : NameVisitor {
    std::vector<std::string>& into;
    explicit Collect(std::vector<std::string>& names) : into(names) {}
    void Visit(std::string_view name) override { into.emplace_back(name); }
  } collect(names);
  // Cleared first, so names from an earlier listing do not survive a refused one.
  names.clear();
  return fs.VisitCurrentDirectoryNames(collect);
}

}  // namespace zephron::testing
