// Throughput of the item reader and the line writer over files of 4 KiB to 512 KiB held in
// memory, so that the figures are the buffering and the byte handling, not the disk.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "files/file_table.h"
#include "files/item_reader.h"
#include "files/line_writer.h"
#include "support/failure_hooks.h"

namespace {

using namespace zephron;

// One file to read, and a sink that takes every write whole.
class MemoryFileSystem final : public FileSystem {
 public:
  explicit MemoryFileSystem(std::string_view input) : input_(input) {}
  std::size_t Written() const { return written_; }

  Condition OpenRead(const std::string&, Handle& handle) override {
    handle = kInput;
    position_ = 0;
    return Condition::Ok;
  }
  Condition OpenWrite(const std::string&, Handle& handle) override {
    handle = kOutput;
    return Condition::Ok;
  }
  Condition Create(const std::string&, Handle& handle) override {
    handle = kOutput;
    return Condition::Ok;
  }
  Condition Read(Handle, char* buffer, std::size_t size, std::size_t& got) override {
    got = std::min(size, input_.size() - position_);
    std::memcpy(buffer, input_.data() + position_, got);
    position_ += got;
    return Condition::Ok;
  }
  Condition Write(Handle, const char* data, std::size_t size, std::size_t& taken) override {
    benchmark::DoNotOptimize(data);
    written_ += size;
    taken = size;
    return Condition::Ok;
  }
  Condition Truncate(Handle) override { return Condition::Ok; }
  Condition Close(Handle) override { return Condition::Ok; }
  bool IsDevice(Handle) override { return false; }
  Condition MakeRaw(Handle) override { return Condition::Ok; }
  const PathStyle& Paths() const override { return kPosixPaths; }
  std::string CurrentDirectory() override { return "/node"; }
  Condition VisitCurrentDirectoryNames(NameVisitor&) override { return Condition::Ok; }

 private:
  static constexpr Handle kInput = 1;
  static constexpr Handle kOutput = 2;
  std::string_view input_;
  std::size_t position_ = 0;
  std::size_t written_ = 0;
};

// Lines of the kinds a drop file holds: numbers, names, a place with a comma, a quoted item.
std::string DropFileText(std::size_t size) {
  static constexpr std::array<std::string_view, 6> kLines = {"COM1:\r\n",
                                                             "38400\r\n",
                                                             "Marcus Webb\r\n",
                                                             "Riverside, CA\r\n",
                                                             "\"Webb, Marcus\"\r\n",
                                                             "  12/21/26  \r\n"};
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += kLines[i % kLines.size()];
  text.resize(size);
  return text;
}

// Reads every item of `content`, up to the end of the file.
std::size_t ReadEveryItem(std::string_view content) {
  MemoryFileSystem fs(content);
  FileTable files(fs);
  files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
  ItemReader reader(files);
  reader.BeginRead(2);
  std::array<std::string, 16> slots;
  std::size_t items = 0;
  try {
    for (;;) {
      reader.ReadStringItem(slots[items % slots.size()]);
      benchmark::DoNotOptimize(slots[items % slots.size()].data());
      ++items;
    }
  } catch (const testing::Raised& failure) {
    if (failure.code != ErrorCode::InputPastEndOfFile) throw;
  }
  reader.EndRead();
  files.CloseFiles({2});
  return items;
}

void BM_ReadItems(benchmark::State& state) {
  const std::string content = DropFileText(static_cast<std::size_t>(state.range(0)));
  std::size_t items = 0;
  for (auto _ : state) items += ReadEveryItem(content);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
  state.counters["items/s"] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsRate);
}

// One item as long as the file: reading is one pass, so its cost grows with its length.
void BM_ReadOneItem(benchmark::State& state) {
  const std::string content(static_cast<std::size_t>(state.range(0)), 'A');
  for (auto _ : state) {
    if (ReadEveryItem(content) != 1) state.SkipWithError("not one item");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

// Writes `size` bytes as lines of `line` bytes each (the last one shorter), then closes.
std::size_t WriteLines(std::size_t size, std::string_view line) {
  MemoryFileSystem fs({});
  FileTable files(fs);
  files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
  LineWriter writer(files);
  const std::string_view piece = line.substr(0, line.size() - 2);
  // Sizes and line lengths are even, so the last line has room for its line end.
  for (std::size_t left = size; left > 0;) {
    const std::size_t take = std::min(left, line.size());
    writer.BeginWrite(3);
    writer.WriteLine(piece.substr(0, take - 2));
    left -= take;
  }
  files.CloseFiles({3});
  return fs.Written();
}

void BM_WriteLines(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // A banner record: colour escapes and block characters, 80 bytes with its line end.
  std::string line = "\x1b[1;34m\xdb\xdb\xdb\xb2\xb1\xb0\x1b[0m ";
  line.resize(78, '\xdc');
  line += "\r\n";
  for (auto _ : state) {
    if (WriteLines(size, line) != size) state.SkipWithError("size mismatch");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_WriteOneLine(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string line = std::string(size - 2, 'W') + "\r\n";
  for (auto _ : state) {
    if (WriteLines(size, line) != size) state.SkipWithError("size mismatch");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

constexpr std::int64_t kSmallest = 4 << 10;
constexpr std::int64_t kLargest = 512 << 10;

BENCHMARK(BM_ReadItems)->RangeMultiplier(2)->Range(kSmallest, kLargest);
BENCHMARK(BM_ReadOneItem)->RangeMultiplier(2)->Range(kSmallest, kLargest);
BENCHMARK(BM_WriteLines)->RangeMultiplier(2)->Range(kSmallest, kLargest);
BENCHMARK(BM_WriteOneLine)->RangeMultiplier(2)->Range(kSmallest, kLargest);

}  // namespace

int main(int argc, char** argv) {
  // Each iteration frees its long item, and glibc would hand blocks of a megabyte back to
  // the system and fault them in anew every time: that is the allocator's cost, not the
  // reader's, and a run pays it once. Keep large blocks on the heap instead.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  zephron::testing::ThrowFailures();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
