// The README's message table and the manual page's DIAGNOSTICS against the program: both
// list every message a run can end with and none that it cannot, and between them they
// account for every row of the program's own table.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_run.h"
#include "error/error.h"
#include "files/item_reader.h"
#include "platform/posix/posix_file_system.h"
#include "support/fake_console.h"
#include "support/fake_file_system.h"
#include "support/forwarding_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::FakeConsole;
using testing::FakeFileSystem;
using testing::Op;
using Messages = std::set<std::string>;

using testing::kSourceDir;

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "item " + std::to_string(i) + "\r\n";
  return text;
}

// A node whose files are all there, under the names given, as disk files or as devices.
FakeFileSystem Node(const std::string& config, const std::string& drop, bool devices) {
  FakeFileSystem fs;
  if (devices) {
    fs.AddDevice(config, Lines(kConfigItems));
    fs.AddDevice(drop, Lines(kDropItems));
    fs.AddDevice("ZEPHRON.ANS");
  } else {
    fs.Add(config, Lines(kConfigItems));
    fs.Add(drop, Lines(kDropItems));
  }
  return fs;
}

// The seam with memory running out at its `at`-th call.
class NoMemoryAt final : public testing::ForwardingFileSystem {
 public:
  NoMemoryAt(FileSystem& inner, int at) : ForwardingFileSystem(inner), at_(at) {}
  bool Reached() const { return calls_ > at_; }

 private:
  void Before(Op) override {
    // What the allocator does when it finds no memory.
    if (calls_++ == at_) std::get_new_handler()();
  }
  int at_;
  int calls_ = 0;
};

// The message of every failure report a run printed.
void Collect(const std::string& output, Messages& into) {
  static const std::regex report("\r\n(.+) in module ZEPHRON  at address 1000:00[0-9A-F]0\r\n");
  for (std::sregex_iterator it(output.begin(), output.end(), report), end; it != end; ++it) {
    into.insert((*it)[1].str());
  }
}

void RunOn(FileSystem& fs, Messages& into) {
  FakeConsole console;
  console.stdin_is_console = false;  // no key wait
  ASSERT_EQ(testing::ExitCodeOf([&] { RunZephron(console, fs, testing::ThrowExited); }), 0);
  Collect(console.output, into);
}

// Every condition this platform's seam can report: any errno it maps, and the answers it
// gives of its own.
std::vector<Condition> PlatformConditions() {
  // Besides errno's: a FIFO or device that stays silent past its bound is not ready.
  std::set<Condition> seen = {Condition::NotFound, Condition::PathNotFound, Condition::AccessDenied,
                              Condition::Other, Condition::DeviceNotReady};
  for (int error = 1; error < 4096; ++error) seen.insert(ConditionFromErrno(error));
  seen.erase(Condition::Ok);
  return {seen.begin(), seen.end()};
}

// What runs can print: every refusal the seam can give at every call of a run, a node
// with its files as disk files and as devices, in the exact and in another letter case;
// short files, an item too long for the string space, a full medium, no free handle, and
// memory running out at any call.
const Messages& PrintableMessages() {
  static const Messages messages = [] {
    Messages found;
    const std::vector<Condition> conditions = PlatformConditions();
    const Op ops[] = {Op::OpenRead, Op::OpenWrite, Op::Create,  Op::Read, Op::Write,
                      Op::Truncate, Op::Close,     Op::MakeRaw, Op::List};
    const std::pair<const char*, const char*> spellings[] = {{"ZEPHRON.CFG", "DOOR.SYS"},
                                                             {"zephron.cfg", "door.sys"}};
    for (const auto& [config, drop] : spellings) {
      for (bool devices : {false, true}) {
        if (devices && config != spellings[0].first) continue;  // the disk's letter case
        for (const char* name : {config, drop, "ZEPHRON.ANS", "."}) {
          for (Op op : ops) {
            // The listing is the directory's; the files' own calls are the rest.
            if ((op == Op::List) != (std::string(name) == ".")) continue;
            for (Condition condition : conditions) {
              for (int nth : {0, 1}) {
                FakeFileSystem fs = Node(config, drop, devices);
                fs.FailOn(op, name, condition, nth);
                RunOn(fs, found);
              }
            }
          }
        }
        for (int at = 0;; ++at) {
          FakeFileSystem inner = Node(config, drop, devices);
          NoMemoryAt fs(inner, at);
          RunOn(fs, found);
          if (!fs.Reached()) break;
        }
      }
    }
    const std::string huge(kStringSpace + 1, 'x');
    const struct {
      std::string config, drop;
    } contents[] = {
        {"", Lines(kDropItems)},                       // nothing in the file
        {Lines(kConfigItems - 1), Lines(kDropItems)},  // one item short
        {Lines(kConfigItems), Lines(kDropItems - 1)},
        {huge, Lines(kDropItems)},  // an item too long
        {Lines(kConfigItems), huge},
    };
    for (const auto& c : contents) {
      FakeFileSystem fs;
      fs.Add("ZEPHRON.CFG", c.config);
      fs.Add("DOOR.SYS", c.drop);
      RunOn(fs, found);
    }
    for (const char* present : {"ZEPHRON.CFG", "DOOR.SYS"}) {  // the other one missing
      FakeFileSystem fs;
      fs.Add(present, Lines(kDropItems));
      RunOn(fs, found);
    }
    for (std::size_t space : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
      FakeFileSystem fs = Node("ZEPHRON.CFG", "DOOR.SYS", false);
      fs.LimitSpace(space);
      RunOn(fs, found);
    }
    for (std::size_t handles : {0, 1, 2}) {
      FakeFileSystem fs = Node("ZEPHRON.CFG", "DOOR.SYS", false);
      fs.LimitHandles(handles);
      RunOn(fs, found);
    }
    return found;
  }();
  return messages;
}

Messages Backticked(const std::string& text) {
  Messages out;
  static const std::regex quoted("`([^`]+)`");
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it) {
    out.insert((*it)[1].str());
  }
  return out;
}

// The README's "When something is wrong": the messages of its table's first column, and
// those of the paragraph on the messages that cannot arise.
struct ReadmeMessages {
  Messages listed, others;
};

ReadmeMessages FromReadme() {
  std::istringstream in(testing::ReadFile(kSourceDir / "README.md"));
  ReadmeMessages out;
  bool section = false, table = false, others = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) section = line == "## When something is wrong";
    if (!section) continue;
    if (line.rfind("| Message", 0) == 0) table = true;
    if (table && line.rfind("|", 0) != 0) table = false;
    if (table && line.rfind("|---", 0) != 0) {
      const std::string first = line.substr(0, line.find('|', 1));
      for (const std::string& m : Backticked(first)) out.listed.insert(m);
    }
    if (line.rfind("Other messages", 0) == 0) others = true;
    if (others && line.empty()) others = false;
    if (others) out.others.merge(Backticked(line));
  }
  return out;
}

// The manual page's DIAGNOSTICS as this system reads it: the message of each ".It Li" entry,
// and the ".Li" words of the text outside the entries (the messages that cannot arise). The
// blocks for the Windows and the DOS text (`.ie \n[windows] \{\`, `.ie \n[dos] \{\` or `.if`
// up to `.\}`) are not this one's.
struct ManualMessages {
  Messages listed, others;
};

ManualMessages FromManual() {
  std::istringstream in(testing::ReadFile(kSourceDir / "docs" / "zephron.1"));
  ManualMessages out;
  bool section = false, other_system = false;
  int lists = 0;
  for (std::string line; std::getline(in, line);) {
    for (const char* opening :
         {".ie \\n[windows]", ".if \\n[windows]", ".ie \\n[dos]", ".if \\n[dos]"}) {
      if (line.rfind(opening, 0) == 0 && line.ends_with("\\{\\")) other_system = true;
    }
    if (line == ".\\}") other_system = false;
    if (other_system) continue;
    if (line.rfind(".Sh ", 0) == 0) section = line == ".Sh DIAGNOSTICS";
    if (!section) continue;
    if (line.rfind(".Bl ", 0) == 0) ++lists;
    if (line.rfind(".It Li ", 0) == 0 && lists == 1) out.listed.insert(line.substr(7));
    if (line.rfind(".Li ", 0) == 0) {
      std::string words = line.substr(4);
      // Trailing punctuation is mdoc's own word, set apart by a space.
      while (words.size() > 2 && words[words.size() - 2] == ' ' &&
             std::ispunct(static_cast<unsigned char>(words.back()))) {
        words.resize(words.size() - 2);
      }
      out.others.insert(words);
    }
  }
  return out;
}

Messages ProgramTable() {
  Messages texts;
  for (const ErrorRow& row : ErrorTable) texts.emplace(row.text);
  return texts;
}

std::string Show(const Messages& messages) {
  std::string out;
  for (const std::string& m : messages) out += "\n  " + m;
  return out.empty() ? " (none)" : out;
}

Messages Minus(const Messages& a, const Messages& b) {
  Messages out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// One test: finding what runs can print takes thousands of runs.
TEST(MessageDocuments, ReadmeAndManualPageListExactlyTheMessagesARunCanPrint) {
  const Messages& printable = PrintableMessages();
  ASSERT_GE(printable.size(), 5u) << "the runs met almost no failure:" << Show(printable);
  EXPECT_EQ(Minus(printable, ProgramTable()), Messages{}) << "printed, but not in the table";

  const Messages table = ProgramTable();
  const ReadmeMessages readme = FromReadme();
  const ManualMessages manual = FromManual();
  const struct {
    const char* name;
    Messages listed, others;
  } documents[] = {{"README.md", readme.listed, readme.others},
                   {"docs/zephron.1", manual.listed, manual.others}};
  for (const auto& doc : documents) {
    SCOPED_TRACE(doc.name);
    ASSERT_FALSE(doc.listed.empty()) << "no message list found";
    EXPECT_EQ(Minus(printable, doc.listed), Messages{}) << "printable, but not listed";
    EXPECT_EQ(Minus(doc.listed, printable), Messages{}) << "listed, but never printed";
    EXPECT_EQ(Minus(Minus(table, doc.listed), doc.others), Messages{})
        << "in the program's table, but not mentioned";
    EXPECT_EQ(Minus(doc.others, Minus(table, printable)), Messages{})
        << "said not to arise, yet printable or not the program's";
  }
}

}  // namespace
}  // namespace zephron
