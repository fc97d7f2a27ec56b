// Faults of the real file system, made for real where this machine allows it: a file-size
// limit, a tiny or read-only medium in a mount namespace of its own, a directory that takes no
// further entry, a read-only file opened by an unprivileged user, a directory where a file
// should be, a program file that is running, no free handle. Each fault is met twice: by the
// file table's own calls in the order of the run, and by the built program, whose one
// failure report must name it.
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_table.h"
#include "files/line_writer.h"
#include "platform/posix/posix_child.h"
#include "platform/posix/posix_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::FailureOf;
using testing::kExampleNode;
using testing::ReadFile;
using testing::ReportLine;
using testing::TempDir;

constexpr uid_t kNobody = 65534;

// The program the fault runs; a child that gives up root runs a copy it can reach.
std::string g_program = ZEPHRON_BINARY;
constexpr char kMissing[] = "<missing>";
constexpr char kDirectory[] = "<directory>";

// Thrown in the child when this machine cannot make the fault; the test skips with it.
struct CannotSetUp {
  std::string why;
};

[[noreturn]] void Refuse(const std::string& what) {
  throw CannotSetUp{what + ": " + std::strerror(errno)};
}

void WriteHere(const std::string& name, const std::string& data, mode_t mode = 0644) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Refuse("create " + name);
  if (::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    Refuse("write " + name);
  }
  ::close(fd);
  if (::chmod(name.c_str(), mode) != 0) Refuse("chmod " + name);
}

// ZEPHRON.ANS as it is now: its bytes, or what stands there instead.
std::string ScreenHere() {
  const int fd = ::open("ZEPHRON.ANS", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? kMissing : std::string("<") + std::strerror(errno) + ">";
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kDirectory;
  }
  std::string data = testing::ReadAll(fd);
  ::close(fd);
  return data;
}

void WriteFileAt(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    Refuse("write " + path);
  }
  ::close(fd);
}

// A mount namespace of the child's own, so that what it mounts is gone with it. Root needs
// only that; anyone else maps themselves to root in a user namespace first.
void EnterOwnMountNamespace() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) Refuse("unshare a mount namespace");
  } else {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) Refuse("unshare a user namespace");
    WriteFileAt("/proc/self/setgroups", "deny");
    WriteFileAt("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteFileAt("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // EINVAL: "/" is no mount point, as in a chroot made without a bind mount of its root.
    Refuse(errno == EINVAL
               ? "make the mounts private (/ is no mount point here: a chroot without a bind "
                 "mount of its root?)"
               : "make the mounts private");
  }
}

// How the node is made and which fault the child takes on before the work.
struct Node {
  std::optional<std::string> tmpfs = {};  // a medium of its own on the node directory
  bool read_only_medium = false;          // remounted read-only once the node is made
  std::optional<rlim_t> file_size_limit = {};
  bool no_free_handle = false;      // the open-file limit at the descriptors in use
  bool unprivileged = false;        // the work runs as nobody
  std::function<void()> make = {};  // fills the node directory, the current one
};

// The work's result and ZEPHRON.ANS after it, or why the fault could not be made.
struct Outcome {
  std::string skipped = {};
  std::string result = {};
  std::string screen = {};
};

// A pipe whose ends lie above the standard descriptors, which may be closed when the tests
// start and are set up again in the program's process.
bool Pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    ::close(fds[i]);
    fds[i] = moved;
  }
  return fds[0] >= 0 && fds[1] >= 0;
}

void Send(int fd, const std::string& field) {
  const std::uint64_t size = field.size();
  std::string out(reinterpret_cast<const char*>(&size), sizeof size);
  out += field;
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Take(std::string& in) {
  std::uint64_t size = 0;
  if (in.size() < sizeof size) return {};
  std::memcpy(&size, in.data(), sizeof size);
  std::string field = in.substr(sizeof size, size);
  in.erase(0, sizeof size + size);
  return field;
}

void Prepare(const fs::path& dir, const Node& node) {
  if (node.tmpfs) {
    EnterOwnMountNamespace();
    if (::mount("zephron", dir.c_str(), "tmpfs", 0, node.tmpfs->c_str()) != 0) {
      Refuse("mount a tmpfs with " + *node.tmpfs);
    }
  }
  if (::chdir(dir.c_str()) != 0) Refuse("chdir");
  if (node.make) node.make();
  if (node.read_only_medium &&
      ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    Refuse("remount the medium read-only");
  }
  if (node.file_size_limit) {
    const rlimit limit{*node.file_size_limit, *node.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) Refuse("setrlimit RLIMIT_FSIZE");
    ::signal(SIGXFSZ, SIG_IGN);  // as the program does
  }
  if (node.unprivileged) {
    if (::geteuid() == 0) {
      if (::chmod(dir.c_str(), 0755) != 0) Refuse("chmod the node");
      // The build tree may lie where nobody cannot reach; the program goes beside the node.
      std::error_code error;
      const fs::path copy = dir / "zephron";
      fs::copy_file(ZEPHRON_BINARY, copy, fs::copy_options::overwrite_existing, error);
      if (error || ::chmod(copy.c_str(), 0755) != 0) Refuse("copy the program for nobody");
      g_program = copy.string();
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        Refuse("become nobody");
      }
    }
    if (::access("ZEPHRON.ANS", W_OK) == 0) {
      throw CannotSetUp{"this user may write to a read-only file"};
    }
  }
}

// Runs `work` in a child that has made the node in `dir` and taken on its fault.
Outcome InNode(const fs::path& dir, const Node& node, const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (!Pipe(pipe_fds)) return {"pipe: " + std::string(std::strerror(errno))};
  const pid_t pid = ::fork();
  if (pid < 0) return {"fork: " + std::string(std::strerror(errno))};
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(60);  // a hang ends the child, and the test fails instead of waiting
    Outcome out;
    try {
      Prepare(dir, node);
      out.result = work();
      out.screen = ScreenHere();
    } catch (const CannotSetUp& cannot) {
      out.skipped = cannot.why;
    } catch (...) {
      out.result = "unexpected exception";
    }
    Send(pipe_fds[1], out.skipped);
    Send(pipe_fds[1], out.result);
    Send(pipe_fds[1], out.screen);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string in;
  char buffer[65536];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome out;
  out.skipped = Take(in);
  out.result = Take(in);
  out.screen = Take(in);
  if (!WIFEXITED(status)) out.result = "child ended by signal " + std::to_string(WTERMSIG(status));
  return out;
}

// The first failure of the file table's calls in the order of the run, and the stage where it
// came; then whatever the end's close-all raises.
std::string FileTableRun(const std::string& screen, bool no_free_handle) {
  PosixFileSystem posix;
  FileTable files(posix);
  struct rlimit saved {};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  if (no_free_handle) {
    // UBSan checks the first call of each polymorphic type through a pipe; those come now,
    // while a pipe can still be had.
    FileSystem& seam = posix;
    Handle unused = -1;
    (void)seam.OpenRead("", unused);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    const rlimit limit{static_cast<rlim_t>(lowest), saved.rlim_max};
    if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) Refuse("setrlimit RLIMIT_NOFILE");
  }
  std::string stage;
  const std::optional<ErrorCode> failure = FailureOf([&] {
    stage = "open 1";
    files.OpenFile("ZEPHRON.CFG", 1, kDefaultRecordLength, FileMode::Input);
    stage = "close 1";
    files.CloseFiles({1});
    stage = "open 2";
    files.OpenFile("DOOR.SYS", 2, kDefaultRecordLength, FileMode::Input);
    stage = "close 2";
    files.CloseFiles({2});
    stage = "open 3";
    files.OpenFile("ZEPHRON.ANS", 3, kDefaultRecordLength, FileMode::Output);
    stage = "write 3";
    LineWriter writer(files);
    writer.BeginWrite(3);
    writer.WriteText(screen);
    stage = "close 3";
    files.CloseFiles({3});
  });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  std::string out = failure ? std::to_string(static_cast<int>(*failure)) + " at " + stage : "ok";
  if (const auto again = FailureOf([&] { files.CloseFiles(); })) {
    out += ", then " + std::to_string(static_cast<int>(*again));
  }
  if (testing::OpenCount(files) != 0) out += ", a file left open";
  return out;
}

// The built program in the current directory, with no terminal and standard input at its
// end: what it wrote to standard output, and how it ended when that was not exit code 0.
std::string ProgramRun(bool no_free_handle) {
  testing::ChildSetup setup = testing::DetachedSetup(fs::current_path());
  setup.program = g_program;
  // The three standard streams and nothing else.
  if (no_free_handle) setup.open_files_limit = 3;
  // A pipe, not a file: whoever this child has become may have nowhere to put one.
  int out[2];
  if (!Pipe(out)) Refuse("pipe");
  setup.out = testing::Stream::Shared(out[1]);
  setup.err = testing::Stream::Of(testing::Stream::Kind::DevNull);
  testing::DetachedChild child(setup);
  ::close(out[1]);
  // A report is far less than a pipe holds: the program never waits for this reader.
  const testing::ChildRun run = child.Wait();
  const std::string output = testing::ReadAll(out[0]);
  ::close(out[0]);
  if (!run.problem.empty()) throw CannotSetUp{run.problem};
  if (run.status && WIFSIGNALED(*run.status)) {
    return output + "[signal " + std::to_string(WTERMSIG(*run.status)) + "]";
  }
  if (!run.ExitedWith(0)) return output + "[" + testing::DescribeStatus(run.status) + "]";
  return output;
}

// The example node, its caller's name made long enough that the screen outgrows one page of
// memory, the unit a tmpfs counts in.
struct ExampleNode {
  std::string config = ReadFile(kExampleNode / "ZEPHRON.CFG");
  std::string drop = LongName(ReadFile(kExampleNode / "DOOR.SYS"));

  static std::string LongName(std::string drop) {
    const std::string name = "Marcus Webb";
    const std::size_t at = drop.find(name);
    if (at != std::string::npos) drop.replace(at, name.size(), std::string(3700, 'W'));
    return drop;
  }
  void MakeHere() const {
    WriteHere("ZEPHRON.CFG", config);
    WriteHere("DOOR.SYS", drop);
  }
};

// Starts a copy of a small program from the node's ZEPHRON.ANS, so that the file is a program
// that is running, and waits until it runs. It dies with the child that started it.
void RunningProgramAsScreen(const std::string& program) {
  WriteHere("ZEPHRON.ANS", program, 0755);
  int ready[2];
  if (!Pipe(ready)) Refuse("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) Refuse("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::execl("./ZEPHRON.ANS", "sleep", "60", static_cast<char*>(nullptr));
    const int error = errno;
    (void)!::write(ready[1], &error, sizeof error);
    _exit(127);
  }
  ::close(ready[1]);
  int error = 0;
  const bool failed = ::read(ready[0], &error, sizeof error) == sizeof error;
  ::close(ready[0]);
  if (failed) {
    errno = error;
    Refuse("run a program from the node directory");
  }
  const int fd = ::open("ZEPHRON.ANS", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    throw CannotSetUp{"this system lets a running program's file be opened for writing"};
  }
}

// What the faults are measured against: the screen that the node gets from a run without a
// fault, and the program that is run from the node in one case.
struct Reference {
  ExampleNode node;
  std::string screen;
  std::string sleep_program = ReadFile("/bin/sleep");
  std::string problem;

  Reference() {
    TempDir dir;
    const Outcome run =
        InNode(dir.path(), {.make = [this] { node.MakeHere(); }}, [] { return ProgramRun(false); });
    if (!run.skipped.empty() || !run.result.empty()) {
      problem = "a run without a fault: " + run.skipped + run.result;
    } else if (run.screen.size() <= 4096 + kBlockSize) {
      problem = "the screen must outgrow a page by a block";
    } else if (node.drop.size() >= 4096) {
      problem = "the drop file must fit one page of the medium";
    }
    screen = run.screen;
  }
  // Where the last write-out, the one of the close, begins.
  std::size_t BeforeClose() const { return (screen.size() - 1) / kBlockSize * kBlockSize; }
};

const Reference& Ref() {
  static const Reference reference;
  return reference;
}

struct FaultCase {
  const char* name;
  std::function<Node(const Reference&)> node;
  std::string table;                                    // the file table's result
  std::string report;                                   // the program's standard output
  std::function<std::string(const Reference&)> screen;  // ZEPHRON.ANS afterwards
};

auto Fixed(Node node) {
  return [node](const Reference&) { return node; };
}
auto ScreenPrefix(std::size_t size) {
  return [size](const Reference& r) { return r.screen.substr(0, size); };
}
auto Text(std::string text) {
  return [text](const Reference&) { return text; };
}

const FaultCase kFaults[] = {
    {"FileSizeLimitAtABlocksWriteOut", Fixed({.file_size_limit = 2 * kBlockSize}), "61 at write 3",
     ReportLine("Disk full", "0090"), ScreenPrefix(2 * kBlockSize)},
    // The bytes that the system accepted stay, also those of the short write.
    {"FileSizeLimitInsideABlock", Fixed({.file_size_limit = 1000}), "61 at write 3",
     ReportLine("Disk full", "0090"), ScreenPrefix(1000)},
    {"FileSizeLimitAtTheWriteOutOfTheClose",
     [](const Reference& r) { return Node{.file_size_limit = r.BeforeClose()}; }, "61 at close 3",
     ReportLine("Disk full", "00A0"),
     [](const Reference& r) { return r.screen.substr(0, r.BeforeClose()); }},
    // A page each for the two input files, one for the screen.
    {"FullMedium", Fixed({.tmpfs = "size=12k,mode=0755"}), "61 at write 3",
     ReportLine("Disk full", "0090"), ScreenPrefix(4096)},
    // Inodes for the root and the two input files.
    {"DirectoryTakesNoFurtherEntry", Fixed({.tmpfs = "size=1m,nr_inodes=3,mode=0755"}),
     "67 at open 3", ReportLine("Too many files", "0080"), Text(kMissing)},
    {"WriteProtectedMediumWithAnEarlierScreen",
     Fixed({.tmpfs = "size=1m,mode=0755",
            .read_only_medium = true,
            .make = [] { WriteHere("ZEPHRON.ANS", "earlier screen"); }}),
     "70 at open 3", ReportLine("Permission denied", "0080"), Text("earlier screen")},
    {"WriteProtectedMediumWithNoScreenYet",
     Fixed({.tmpfs = "size=1m,mode=0755", .read_only_medium = true}), "70 at open 3",
     ReportLine("Permission denied", "0080"), Text(kMissing)},
    {"ReadOnlyScreenOpenedByAnUnprivilegedUser",
     Fixed(
         {.unprivileged = true, .make = [] { WriteHere("ZEPHRON.ANS", "earlier screen", 0444); }}),
     "75 at open 3", ReportLine("Path/File access error", "0080"), Text("earlier screen")},
    {"DirectoryNamedZephronAns", Fixed({.make = [] { fs::create_directory("ZEPHRON.ANS"); }}),
     "75 at open 3", ReportLine("Path/File access error", "0080"), Text(kDirectory)},
    {"DirectoryNamedDoorSys",
     Fixed({.make =
                [] {
                  fs::remove("DOOR.SYS");
                  fs::create_directory("DOOR.SYS");
                }}),
     "75 at open 2", ReportLine("Path/File access error", "0050"), Text(kMissing)},
    // Text file busy: the one sharing conflict that this system makes.
    {"ScreenIsARunningProgram",
     [](const Reference& r) {
       const std::string program = r.sleep_program;
       return Node{.make = [program] { RunningProgramAsScreen(program); }};
     },
     "70 at open 3", ReportLine("Permission denied", "0080"),
     [](const Reference& r) { return r.sleep_program; }},
    {"NoFreeHandle", Fixed({.no_free_handle = true}), "53 at open 1",
     ReportLine("File not found", "0020"), Text(kMissing)},
    // No fault: a name that leads to a device is written by the rules for devices.
    {"ScreenToTheNullDevice",
     Fixed({.make = [] { fs::create_symlink("/dev/null", "ZEPHRON.ANS"); }}), "ok", "", Text("")},
};

void PrintTo(const FaultCase& fault, std::ostream* os) { *os << fault.name; }

// Whether the program is loaded by a dynamic loader, which needs handles of its own first.
bool LinkedDynamically(const std::string& program) {
  const std::string image = ReadFile(program);
  Elf64_Ehdr header{};
  if (image.size() < sizeof header) return false;
  std::memcpy(&header, image.data(), sizeof header);
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    const std::size_t at = header.e_phoff + static_cast<std::size_t>(i) * header.e_phentsize;
    if (at + sizeof segment > image.size()) break;
    std::memcpy(&segment, image.data() + at, sizeof segment);
    if (segment.p_type == PT_INTERP) return true;
  }
  return false;
}

class RealFault : public ::testing::TestWithParam<std::tuple<FaultCase, bool>> {};

TEST_P(RealFault, ReachesTheRunsOneFailureReport) {
  const auto& [fault, program] = GetParam();
  const Reference& ref = Ref();
  ASSERT_EQ(ref.problem, "");
  if (program && fault.node(ref).no_free_handle && LinkedDynamically(ZEPHRON_BINARY)) {
    GTEST_SKIP() << "the program is linked dynamically here, and its loader needs a free handle "
                    "before the program can meet the fault";
  }
  if (program && fault.node(ref).no_free_handle) {
    if (auto emulated = testing::Emulated()) {
      GTEST_SKIP() << *emulated << ", which itself needs a free handle to run the program";
    }
  }
  Node node = fault.node(ref);
  const std::function<void()> own = node.make;
  node.make = [&] {
    ref.node.MakeHere();
    if (own) own();
  };
  TempDir dir;
  const Outcome out = InNode(dir.path(), node, [&] {
    return program ? ProgramRun(node.no_free_handle)
                   : FileTableRun(ref.screen, node.no_free_handle);
  });
  if (!out.skipped.empty()) GTEST_SKIP() << "this machine cannot make the fault: " << out.skipped;
  EXPECT_EQ(out.result, program ? fault.report : fault.table);
  const std::string screen = fault.screen(ref);
  EXPECT_EQ(out.screen.size(), screen.size());
  EXPECT_TRUE(out.screen == screen) << "ZEPHRON.ANS is not as expected";
}

INSTANTIATE_TEST_SUITE_P(Faults, RealFault,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<RealFault::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Program" : "_FileTable");
                         });

}  // namespace
}  // namespace zephron
