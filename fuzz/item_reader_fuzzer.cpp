// Any bytes as a file. The items are read up to the first failure twice: from a disk file
// through 512-byte blocks in one request, and from a device one byte at a time with a new
// request for every item. Block edges and request ends must change nothing: neither the
// items nor the lines they are counted on, which the disk file mostly counts a line at a
// time and the device a byte at a time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "files/file_table.h"
#include "files/item_reader.h"
#include "support/failure_hooks.h"
#include "support/fake_file_system.h"

namespace {

using zephron::ErrorCode;
using zephron::testing::FakeFileSystem;
using zephron::testing::Op;

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

constexpr char kName[] = "DOOR.SYS";

using Lines = std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>;

struct Outcome {
  std::vector<std::string> items;
  std::vector<Lines> lines;  // of each item: by every line end, then by the first one's kind
  ErrorCode failure = ErrorCode::None;
  std::size_t reads = 0;
};

Outcome ReadAll(const std::string& content, bool device, std::size_t last_line) {
  FakeFileSystem fs;
  if (device) {
    fs.AddDevice(kName, content);
  } else {
    fs.Add(kName, content);
  }
  zephron::FileTable files(fs);
  zephron::ItemReader reader(files);
  Outcome out;
  // The top of this harness, as the end sequence is the top of a run.
  try {
    files.OpenFile(kName, 1, zephron::kDefaultRecordLength, zephron::FileMode::Input);
    reader.BeginRead(1);
    reader.CountLinesUpTo(last_line);
    for (;;) {
      // Every item takes at least one byte.
      FUZZ_CHECK(out.items.size() <= content.size());
      std::string slot;
      reader.ReadStringItem(slot);
      out.items.push_back(std::move(slot));
      const zephron::ItemReader::Lines every = reader.LastItemLines();
      const zephron::ItemReader::Lines kind = reader.LastItemLinesOfFirstKind();
      out.lines.emplace_back(every.first, every.last, kind.first, kind.last);
      if (device) {
        reader.EndRead();
        reader.BeginRead(1);
        reader.CountLinesUpTo(last_line);
      }
    }
  } catch (const zephron::testing::Raised& failure) {
    out.failure = failure.code;
  }
  out.reads = fs.LogOf(Op::Read).size();
  FUZZ_CHECK(out.failure == ErrorCode::InputPastEndOfFile);

  // The end of the data stays the end, and is not asked of the file system again.
  bool ended_again = false;
  try {
    std::string slot;
    reader.ReadStringItem(slot);
  } catch (const zephron::testing::Raised& failure) {
    ended_again = failure.code == ErrorCode::InputPastEndOfFile;
  }
  FUZZ_CHECK(ended_again);
  FUZZ_CHECK(fs.LogOf(Op::Read).size() == out.reads);
  return out;
}

bool Has(std::string_view value, std::string_view bytes) {
  return value.find_first_of(bytes) != std::string_view::npos;
}

void CheckValues(const Outcome& out, std::size_t input_size) {
  std::size_t total = 0;
  for (const std::string& value : out.items) {
    total += value.size();
    FUZZ_CHECK(value.find('\0') == std::string::npos);
    // A quotation mark is kept only in an unquoted value, which no delimiter enters and
    // which is trimmed at both ends.
    if (value.find('"') != std::string::npos) {
      FUZZ_CHECK(!Has(value, std::string_view(",\r\n")));
      FUZZ_CHECK(value.front() != ' ' && value.front() != '\t');
      FUZZ_CHECK(value.back() != ' ');
    }
  }
  FUZZ_CHECK(total <= input_size);
}

}  // namespace

// A failure ends the reading as a value: RaiseError throws Raised, which the runs catch.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zephron::testing::ThrowFailures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Lines told apart up to one of the first 32, as the drop file's are up to the 14th.
  const std::size_t last_line = size == 0 ? 14 : 1 + data[0] % 32;
  const Outcome disk = ReadAll(input, false, last_line);
  CheckValues(disk, size);

  // Each block once: up to the one holding the end-of-data mark, or all and one empty read.
  const std::size_t mark = input.find('\x1a');
  const std::size_t blocks = mark == std::string::npos
                                 ? (size + zephron::kBlockSize - 1) / zephron::kBlockSize + 1
                                 : mark / zephron::kBlockSize + 1;
  FUZZ_CHECK(disk.reads == blocks);
  for (const std::string& value : disk.items) FUZZ_CHECK(value.find('\x1a') == std::string::npos);

  // A device knows no end-of-data mark, so it is given just the bytes the disk file delivers.
  const std::string delivered = input.substr(0, mark);
  const Outcome device = ReadAll(delivered, true, last_line);
  FUZZ_CHECK(device.reads == delivered.size() + 1);
  FUZZ_CHECK(device.items == disk.items);
  FUZZ_CHECK(device.lines == disk.lines);
  return 0;
}
