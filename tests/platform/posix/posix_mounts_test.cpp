// Who made a mount: the two answers the kernel gives (a line of /proc/self/mountinfo, a
// statmount(2) reply) read as pure functions, and the verdicts a
// run reaches on this kernel by each way of asking it, the older kernels' ways forced with a
// seccomp filter.
#include "platform/posix/posix_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix_child.h"
#include "platform/posix/posix_missing_calls.h"
#include "support/test_support.h"

namespace zephron {
namespace {

using testing::TempDir;

TEST(PosixMounts, MountInfoLines) {
  struct Row {
    const char* name;
    const char* line;
    bool parsed;
    std::uint64_t id;
    unsigned major, minor;
    const char* type;
    const char* super_options;
  } const rows[] = {
      {"a disk, with a tag", "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw", true,
       36, 98, 0, "ext3", "rw"},
      {"no tags", "25 1 0:22 / /dev/shm rw,nosuid - tmpfs tmpfs rw,size=65536k", true, 25, 0, 22,
       "tmpfs", "rw,size=65536k"},
      {"a user's FUSE", "40 25 0:45 / /home/u/x rw shared:1 - fuse.sshfs u@h:/ rw,user_id=1000",
       true, 40, 0, 45, "fuse.sshfs", "rw,user_id=1000"},
      // The mounter names the source and the point as he likes; the kernel escapes spaces, so
      // neither can end the tags or stand for the options.
      {"a source that names root", "41 25 0:46 / /n rw - fuse.x user_id=0\\040-\\040y rw,user_id=7",
       true, 41, 0, 46, "fuse.x", "rw,user_id=7"},
      {"a point with a dash", "42 25 0:47 / /a\\040-\\040b rw - fuse f rw,user_id=7", true, 42, 0,
       47, "fuse", "rw,user_id=7"},
      {"two tags", "43 25 0:48 / /c rw shared:3 master:2 - tmpfs t rw", true, 43, 0, 48, "tmpfs",
       "rw"},
      // Not of the table's form.
      {"no separator", "44 25 0:49 / /d rw tmpfs t rw", false, 0, 0, 0, "", ""},
      {"an ID that is no number", "x4 25 0:49 / /d rw - tmpfs t rw", false, 0, 0, 0, "", ""},
      {"a device without a colon", "45 25 049 / /d rw - tmpfs t rw", false, 0, 0, 0, "", ""},
      {"no type", "46 25 0:49 / /d rw - ", false, 0, 0, 0, "", ""},
      {"empty", "", false, 0, 0, 0, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<MountFacts> facts = ParseMountInfoLine(row.line);
    ASSERT_EQ(facts.has_value(), row.parsed);
    if (!facts) continue;
    EXPECT_EQ(facts->id, row.id);
    EXPECT_EQ(facts->major, row.major);
    EXPECT_EQ(facts->minor, row.minor);
    EXPECT_EQ(facts->type, row.type);
    EXPECT_EQ(facts->super_options, row.super_options);
  }
}

// A reply as the kernel writes it: the fixed part, then the strings it points at.
struct Reply {
  StatmountReply fixed{};
  std::string strings;

  std::uint32_t Add(const std::string& text) {
    const auto at = static_cast<std::uint32_t>(strings.size());
    strings += text;
    strings += '\0';
    return at;
  }
  std::vector<unsigned char> Bytes() {
    if (fixed.size == 0) fixed.size = static_cast<std::uint32_t>(sizeof fixed + strings.size());
    std::vector<unsigned char> bytes(sizeof fixed + strings.size());
    std::memcpy(bytes.data(), &fixed, sizeof fixed);
    std::memcpy(bytes.data() + sizeof fixed, strings.data(), strings.size());
    return bytes;
  }
};

Reply MakeReply(const std::string& type, const char* options) {
  Reply reply;
  reply.fixed.mask = kStatmountSbBasic | kStatmountMntBasic | kStatmountFsType;
  reply.fixed.mnt_id = 0x100000007;
  reply.fixed.sb_dev_minor = 52;
  reply.fixed.fs_type = reply.Add(type);
  if (options != nullptr) {
    reply.fixed.mask |= kStatmountMntOpts;
    reply.fixed.mnt_opts = reply.Add(options);
  }
  return reply;
}

TEST(PosixMounts, StatmountReplies) {
  {
    Reply reply = MakeReply("fuse", "user_id=1000,group_id=1000,allow_other");
    const std::vector<unsigned char> bytes = reply.Bytes();
    const std::optional<MountFacts> facts = ParseStatmountReply(bytes.data(), bytes.size());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->id, 0x100000007u);
    EXPECT_EQ(facts->major, 0u);
    EXPECT_EQ(facts->minor, 52u);
    EXPECT_EQ(facts->type, "fuse");
    EXPECT_EQ(facts->super_options, "user_id=1000,group_id=1000,allow_other");
  }
  {
    SCOPED_TRACE("a file system with no options of its own gets no string");
    Reply reply = MakeReply("tmpfs", nullptr);
    const std::vector<unsigned char> bytes = reply.Bytes();
    const std::optional<MountFacts> facts = ParseStatmountReply(bytes.data(), bytes.size());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->type, "tmpfs");
    EXPECT_EQ(facts->super_options, "");
  }
  struct Row {
    const char* name;
    void (*spoil)(Reply&, std::vector<unsigned char>&);
  } const refused[] = {
      {"FUSE without options (the first kernels with the call): the table says who mounted it",
       [](Reply& r, std::vector<unsigned char>& b) {
         r = MakeReply("fuse", nullptr);
         b = r.Bytes();
       }},
      {"no type asked for",
       [](Reply& r, std::vector<unsigned char>& b) {
         r.fixed.mask &= ~kStatmountFsType;
         b = r.Bytes();
       }},
      {"shorter than its fixed part", [](Reply&, std::vector<unsigned char>& b) { b.resize(500); }},
      {"a size past what was received",
       [](Reply& r, std::vector<unsigned char>& b) {
         r.fixed.size = static_cast<std::uint32_t>(b.size() + 1);
         b = r.Bytes();
       }},
      {"a string past the end",
       [](Reply& r, std::vector<unsigned char>& b) {
         r.fixed.mnt_opts = static_cast<std::uint32_t>(r.strings.size());
         b = r.Bytes();
       }},
      {"a string without its end",
       [](Reply& r, std::vector<unsigned char>& b) {
         r.strings.pop_back();
         r.fixed.size = 0;
         b = r.Bytes();
       }},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.name);
    Reply reply = MakeReply("fuse", "user_id=0");
    std::vector<unsigned char> bytes = reply.Bytes();
    row.spoil(reply, bytes);
    EXPECT_FALSE(ParseStatmountReply(bytes.data(), bytes.size()));
  }
}

// What a run judges, in a child of its own (a run keeps what it learnt): a tmpfs mounted, one
// detached after its descriptor was taken, an overlay, and a pipe, whose mount is the kernel's own
// and in no table. One line: the way the kernel was asked and each verdict.
std::string VerdictsInAChild(const std::vector<long>& missing, std::string& problem,
                             bool without_proc = false) {
  TempDir place;
  ::mkdir((place / "kept").c_str(), 0755);
  ::mkdir((place / "gone").c_str(), 0755);
  int report[2];
  if (::pipe(report) != 0) return problem = "no pipe", "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    auto say = [&](const std::string& text) {
      (void)!::write(report[1], text.data(), text.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      say("!cannot make a mount namespace: " + std::string(std::strerror(errno)));
    }
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    const std::string kept = (place / "kept").string();
    const std::string gone = (place / "gone").string();
    if (::mount("none", kept.c_str(), "tmpfs", 0, "size=64k") != 0 ||
        ::mount("none", gone.c_str(), "tmpfs", 0, "size=64k") != 0) {
      say("!cannot mount a tmpfs: " + std::string(std::strerror(errno)));
    }
    // An overlay on layers of the tmpfs, as in a container: a file on it reports its layer's
    // device, not the overlay's.
    const std::string layers = kept + "/";
    const std::string over = (place / "over").string();
    ::mkdir(over.c_str(), 0755);
    for (const char* part : {"lower", "upper", "work"}) ::mkdir((layers + part).c_str(), 0755);
    testing::WriteFile(layers + "lower/ZEPHRON.CFG", "cfg");
    const std::string layout =
        "lowerdir=" + layers + "lower,upperdir=" + layers + "upper,workdir=" + layers + "work";
    if (::mount("none", over.c_str(), "overlay", 0, layout.c_str()) != 0) {
      say("!cannot mount an overlay: " + std::string(std::strerror(errno)));
    }
    const int kept_fd = ::open(kept.c_str(), O_PATH | O_DIRECTORY);
    const int gone_fd = ::open(gone.c_str(), O_PATH | O_DIRECTORY);
    int ends[2];
    if (kept_fd < 0 || gone_fd < 0 || ::pipe(ends) != 0 ||
        ::umount2(gone.c_str(), MNT_DETACH) != 0) {
      say("!cannot set up the mounts");
    }
    if (!missing.empty() && !testing::MakeCallsMissing(missing)) {
      say("!cannot set a seccomp filter: " + std::string(std::strerror(errno)));
    }
    auto verdict = [](int dir, const char* name, bool follow) -> std::string {
      MountVerdict v = MountVerdict::kRefused;
      mode_t mode = 0;
      if (JudgeMount(dir, name, follow, v, mode) != 0) return std::strerror(errno);
      return v == MountVerdict::kTrusted    ? "trusted"
             : v == MountVerdict::kUnlisted ? "unlisted"
                                            : "refused";
    };
    const std::string pipe_name = "/proc/self/fd/" + std::to_string(ends[0]);
    if (without_proc) {
      // As in a chroot without /proc: no table, no descriptor info, no /proc/self/fd.
      if (::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self", F_OK) == 0) {
        say("!cannot take /proc away: " + std::string(std::strerror(errno)));
      }
      say("tmpfs " + verdict(kept_fd, "", false) + ", detached " + verdict(gone_fd, "", false));
    }
    std::string line =
        "tmpfs " + verdict(kept_fd, "", false) + ", detached " + verdict(gone_fd, "", false) +
        ", a pipe " + verdict(AT_FDCWD, pipe_name.c_str(), true) + ", the tmpfs again " +
        verdict(kept_fd, "", false) + ", an overlay " + verdict(AT_FDCWD, over.c_str(), false) +
        ", a file on it " + verdict(AT_FDCWD, (over + "/ZEPHRON.CFG").c_str(), false);
    const MountSource source = MountSourceInUse();
    line += source == MountSource::kStatmount ? " (statmount)"
            : source == MountSource::kTable   ? " (table)"
                                              : " (descriptor info)";
    say(line);
  }
  ::close(report[1]);
  std::string got;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got.empty() && got[0] == '!') return problem = got.substr(1), "";
  return got;
}

// Every kernel reaches the same verdicts, by whichever way it is asked.
TEST(PosixMounts, EveryWayOfAskingGivesTheSameVerdicts) {
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": a seccomp filter would act on the emulator";
  }
  const std::string verdicts =
      "tmpfs trusted, detached unlisted, a pipe unlisted, the tmpfs again trusted, an overlay "
      "trusted, a file on it trusted";
  struct Row {
    const char* kernel;
    std::vector<long> missing;
    const char* source;
  } const rows[] = {
      {"this one", {}, " (statmount)"},
      {"6.1, 5.10: no statmount", {testing::kStatmountCall}, " (table)"},
      {"before 4.11: no statx", {testing::kStatmountCall, SYS_statx}, " (descriptor info)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kernel);
    std::string problem;
    const std::string got = VerdictsInAChild(row.missing, problem);
    if (!problem.empty()) GTEST_SKIP() << "PosixMounts: " << problem;
    std::string want = verdicts + row.source;
    if (row.missing.empty() && got.find("(table)") != std::string::npos) {
      want = verdicts + " (table)";  // a kernel before 6.8
    }
    EXPECT_EQ(got, want);
  }
}

// Without /proc only statmount(2) can name a mount's maker: where the kernel has none, every
// mount without a disk is refused rather than passed.
TEST(PosixMounts, WithoutProcOnlyStatmountCanAnswer) {
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": a seccomp filter would act on the emulator";
  }
  struct Row {
    const char* kernel;
    std::vector<long> missing;
    const char* verdicts;
  } const rows[] = {
      {"this one", {}, "tmpfs trusted, detached unlisted"},
      {"6.1, 5.10: no statmount", {testing::kStatmountCall}, "tmpfs refused, detached refused"},
      {"before 4.11: no statx",
       {testing::kStatmountCall, SYS_statx},
       "tmpfs refused, detached refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kernel);
    std::string problem;
    const std::string got = VerdictsInAChild(row.missing, problem, /*without_proc=*/true);
    if (!problem.empty()) GTEST_SKIP() << "PosixMounts: " << problem;
    if (row.missing.empty() && ::syscall(testing::kStatmountCall, nullptr, nullptr, 0, 0) != 0 &&
        errno == ENOSYS) {
      continue;  // a kernel before 6.8: the next row is what it does
    }
    EXPECT_EQ(got, row.verdicts);
  }
}

}  // namespace
}  // namespace zephron
