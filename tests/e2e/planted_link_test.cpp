// What a user who may write to a node directory can plant there, tried against a run as root,
// as many boards run it: links of his own, links of root's that he moved or that lead on into
// his places, hard links, FIFOs, leases, a large directory. Nothing he could not read or write
// himself is read or written, and the run never waits long on him. Links of the program's own
// user or of root in places only they control are followed as before, and a link that leads
// nowhere is reported for what it is.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_table.h"
#include "platform/posix/posix_child.h"
#include "platform/posix/posix_file_system.h"
#include "support/test_support.h"

namespace zephron {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::kExampleNode;
using testing::ReportLine;
using testing::TempDir;

constexpr uid_t kNobody = 65534;
constexpr uid_t kSomeoneElse = 65533;
constexpr char kSecret[] = "root:only the owner may read this\n";

// Makes the link `name` -> `target` as the user `owner`, as someone who may write to the node
// directory would. Why not, when this process cannot become that user.
// `group` is his group, his user id when not given. With `hard`, a hard link.
std::optional<std::string> LinkAs(uid_t owner, const std::string& target, const fs::path& name,
                                  std::optional<gid_t> group = std::nullopt, bool hard = false) {
  auto make = [&] {
    return hard ? ::link(target.c_str(), name.c_str()) : ::symlink(target.c_str(), name.c_str());
  };
  if (owner == ::geteuid() && !group) {
    if (make() == 0) return std::nullopt;
    return "link: " + std::string(std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) return "fork: " + std::string(std::strerror(errno));
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(group.value_or(owner)) != 0 ||
        ::setuid(owner) != 0) {
      _exit(1);
    }
    _exit(make() == 0 ? 0 : 2);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
    return "cannot become user " + std::to_string(owner);
  }
  return "user " + std::to_string(owner) + " cannot make a link in the node directory";
}

// A node directory with the example's two input files, and a file of root's outside it. Run
// as root, the node directory belongs to an unprivileged user unless `own` asks for one of
// the running user's own.
struct Node {
  TempDir dir;
  TempDir outside;
  explicit Node(bool own = false) {
    fs::copy_file(kExampleNode / "ZEPHRON.CFG", dir / "ZEPHRON.CFG");
    fs::copy_file(kExampleNode / "DOOR.SYS", dir / "DOOR.SYS");
    outside.Write("secret", kSecret);
    ::chmod((outside / "secret").c_str(), 0600);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(outside.path().c_str(), 0755);
    if (::geteuid() == 0 && !own) GiveAway(dir.path());
  }
  static void GiveAway(const fs::path& path) {
    EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // As root, unless `user` names the door's user.
  ChildRun Run(std::chrono::milliseconds timeout = std::chrono::seconds{30},
               std::optional<uid_t> user = std::nullopt) const {
    testing::ChildSetup setup = testing::DetachedSetup(dir.path());
    setup.timeout = timeout;
    setup.user = user;
    return testing::RunDetached(setup);
  }
};

constexpr gid_t kNodes = 65533;  // the group of a node directory shared by the BBS's users

// Gives `path` to `owner`:`group` with `mode`, as a file of that user's.
void Own(const fs::path& path, uid_t owner, gid_t group, mode_t mode) {
  EXPECT_EQ(::chown(path.c_str(), owner, group), 0) << path << ": " << std::strerror(errno);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// Runs setfacl with `arguments`, as a sysop would; why not, where it cannot.
std::optional<std::string> SetFacl(const std::vector<std::string>& arguments) {
  const pid_t pid = ::fork();
  if (pid < 0) return "fork: " + std::string(std::strerror(errno));
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("setfacl")};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 1);
    ::execvp("setfacl", argv.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "no setfacl (apt-get install acl)";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "setfacl failed: no ACLs on this file system?";
  }
  return std::nullopt;
}

// The file at `path` itself, 0 when there is none.
ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file only `owner` may read, made in a directory that is not the node's and renamed into
// the node as `name`, as a user who may write both could. Held open read-only in `held`, so
// that what becomes of it shows after the run.
std::optional<std::string> RenameIn(const Node& node, const std::string& name,
                                    const std::string& content, uid_t owner, int& held) {
  const fs::path spool = node.outside / ("spool-" + name);
  testing::WriteFile(spool, content);
  Own(spool, owner, owner, 0600);
  held = ::open(spool.c_str(), O_RDONLY | O_CLOEXEC);
  if (held < 0) return "open " + spool.string() + ": " + std::strerror(errno);
  std::error_code error;
  fs::rename(spool, node.dir / name, error);
  if (error) return "rename into the node: " + error.message();
  return std::nullopt;
}

// The content of the held file, from its start.
std::string HeldContent(int held) {
  std::string content(4096, '\0');
  const ssize_t n = ::pread(held, content.data(), content.size(), 0);
  content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return content;
}

// A drop file whose caller's name and town are another's secret.
std::string SecretDrop() {
  std::string drop = testing::ExampleNodeFile("DOOR.SYS");
  for (const std::string& shown : {std::string("Marcus Webb"), std::string("Riverside")}) {
    if (const std::size_t at = drop.find(shown); at != std::string::npos) {
      drop.replace(at, shown.size(), "only the owner");
    }
  }
  return drop;
}
constexpr char kSecretConfig[] =
    "1\r\n2\r\nonly the owner's board\r\n4\r\nonly the owner's sysop\r\n6\r\nonly the owner's "
    "port\r\n";

TEST(PlantedLink, RefusedAtTheOpenAndWhatItLeadsToIsLeftAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: only root runs the program beside a link of another user";
  }
  struct Case {
    const char* link;
    const char* replaces;  // the node file the link stands in for, or nullptr
    const char* target;    // in the outside directory
    std::string report;
    std::optional<gid_t> group = std::nullopt;  // the planter's, when not his user id
  } const cases[] = {
      {"ZEPHRON.ANS", nullptr, "secret", ReportLine("Path/File access error", "0080")},
      {"zephron.ans", nullptr, "secret", ReportLine("Path/File access error", "0080")},
      {"ZEPHRON.ANS", nullptr, "missing", ReportLine("Path/File access error", "0080")},
      {"zephron.ans", nullptr, "missing", ReportLine("Path/File access error", "0080")},
      {"DOOR.SYS", "DOOR.SYS", "secret", ReportLine("Path/File access error", "0050")},
      {"door.sys", "DOOR.SYS", "secret", ReportLine("Path/File access error", "0050")},
      {"ZEPHRON.CFG", "ZEPHRON.CFG", "secret", ReportLine("Path/File access error", "0020")},
      {"ZEPHRON.CFG", "ZEPHRON.CFG", "missing", ReportLine("Path/File access error", "0020")},
      // The owner is the user who made it, whatever his group.
      {"ZEPHRON.ANS", nullptr, "secret", ReportLine("Path/File access error", "0080"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
    Node node;
    if (c.replaces) fs::remove(node.dir / c.replaces);
    const fs::path target = node.outside / c.target;
    if (auto why = LinkAs(kNobody, target.string(), node.dir / c.link, c.group)) {
      GTEST_SKIP() << *why;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((node.dir / c.link).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody);
    const std::vector<std::string> names = node.Names();

    const ChildRun run = node.Run();
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(testing::ReadFile(node.outside / "secret"), kSecret);
    EXPECT_FALSE(fs::exists(node.outside / "missing")) << "created through the link";
    EXPECT_EQ(node.Names(), names) << "no screen written beside the link";
  }
}

TEST(PlantedLink, LinksOfTheRunningUserAreFollowed) {
  Node plain;
  ASSERT_EQ(plain.Run().out, "");
  const std::string screen = plain.dir.Read("ZEPHRON.ANS");

  Node node(/*own=*/true);
  for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) {
    fs::rename(node.dir / name, node.outside / name);
  }
  // A shared configuration, a drop file by its other spelling, and a screen that does not
  // exist yet: made through the link.
  for (auto [link, target] :
       {std::pair{"ZEPHRON.CFG", "ZEPHRON.CFG"}, std::pair{"door.sys", "DOOR.SYS"},
        std::pair{"ZEPHRON.ANS", "screen"}}) {
    const auto why = LinkAs(::geteuid(), (node.outside / target).string(), node.dir / link);
    ASSERT_FALSE(why) << *why;
  }
  const ChildRun run = node.Run();
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(testing::ReadFile(node.outside / "screen") == screen) << "the screen, by the link";
}

// The seam as an unprivileged user: the owner of the link decides, in a directory where no one
// may move another's entries (sticky, as /tmp), and the directory's write bits do where they
// let another user move them.
TEST(PlantedLink, FollowedWhenOwnedByTheUserItselfOrByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of three different users";
  Node node(/*own=*/true);
  node.dir.Write("target.txt", "shared\r\n");
  ::chmod(node.dir.path().c_str(), 01777);  // each of the three makes a link in it
  const struct {
    const char* name;
    uid_t owner;
    std::optional<gid_t> group;
  } links[] = {{"OWN.LNK", kNobody, std::nullopt},
               {"ROOT.LNK", 0, std::nullopt},
               {"OTHER.LNK", kSomeoneElse, std::nullopt},
               {"ROOTGROUP.LNK", kSomeoneElse, 0}};  // root's group, not root
  for (const auto& link : links) {
    if (auto why = LinkAs(link.owner, "target.txt", node.dir / link.name, link.group)) {
      GTEST_SKIP() << *why;
    }
  }
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(results[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
        ::chdir(node.dir.path().c_str()) != 0) {
      _exit(1);
    }
    PosixFileSystem posix;
    for (const auto& link : links) {
      Handle handle = -1;
      const char result =
          static_cast<char>('0' + static_cast<int>(posix.OpenRead(link.name, handle)));
      (void)!::write(results[1], &result, 1);
    }
    _exit(0);
  }
  ::close(results[1]);
  const std::string got = testing::ReadAll(results[0]);
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) GTEST_SKIP() << "cannot become nobody";
  const auto code = [](Condition c) { return static_cast<char>('0' + static_cast<int>(c)); };
  EXPECT_EQ(got, (std::string{code(Condition::Ok), code(Condition::Ok),
                              code(Condition::AccessDenied), code(Condition::AccessDenied)}))
      << "own link, root's link, another user's link, one of another user in root's group";
}

// Without the sticky bit anyone may rename the links, root's among them: none is followed.
TEST(PlantedLink, NoLinkIsFollowedInADirectoryOthersMayWrite) {
  for (mode_t mode : {0777, 0775, 0757}) {
    SCOPED_TRACE(mode);
    Node node(/*own=*/true);
    fs::rename(node.dir / "ZEPHRON.CFG", node.outside / "ZEPHRON.CFG");
    ASSERT_FALSE(
        LinkAs(::geteuid(), (node.outside / "ZEPHRON.CFG").string(), node.dir / "ZEPHRON.CFG"));
    ::chmod(node.dir.path().c_str(), mode);
    EXPECT_EQ(node.Run().out, ReportLine("Path/File access error", "0020"));
  }
}

// The value of fs.protected_hardlinks, set for one step and set back: the kernel's own default
// is 0 where nothing sets it, and then anyone may link to a file he cannot read.
std::optional<std::string> WithHardlinksUnprotected(
    const std::function<std::optional<std::string>()>& step) {
  const char* knob = "/proc/sys/fs/protected_hardlinks";
  std::string before = testing::ReadFile(knob);
  auto set = [&](const std::string& value) {
    const int fd = ::open(knob, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    ::close(fd);
    return done;
  };
  if (before.empty() || !set("0")) return "cannot set fs.protected_hardlinks to 0 here";
  std::optional<std::string> why = step();
  EXPECT_TRUE(set(before)) << "fs.protected_hardlinks not set back to " << before;
  return why;
}

// A directory of the attacker's own, outside the node.
struct Place {
  TempDir dir;
  Place() {
    ::chmod(dir.path().c_str(), 0755);
    Node::GiveAway(dir.path());
  }
};

// Each attack of the table: the state the attacker leaves behind, then one run as root. What
// he planted must neither be written nor shown, and the run ends on its own, soon.
TEST(PlantedLink, EveryAttackEndsTheRunWithoutTouchingWhatHeCouldNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the attacks are against a run as root";
  struct Attack {
    const char* what;
    bool own_node;  // the node directory is root's, else the attacker's
    // Plants the attack; nullopt when done, else why it cannot be set up here.
    std::function<std::optional<std::string>(Node&, Place&)> plant;
    std::string report;
    std::optional<uid_t> door_user = std::nullopt;  // root's door, when not given
    std::string held_keeps = {};  // what the file held open during the run must still hold
  };
  const std::string secret_line = "only the owner";
  int held = -1;  // a descriptor the attacker holds open during the run
  const Attack attacks[] = {
      {"second hop: root's link into the attacker's place, his link on to root's file", true,
       [](Node& node, Place& place) {
         if (auto why =
                 LinkAs(kNobody, (node.outside / "secret").string(), place.dir / "screen.ans")) {
           return why;
         }
         return LinkAs(0, (place.dir / "screen.ans").string(), node.dir / "ZEPHRON.ANS");
       },
       ReportLine("Path/File access error", "0080")},
      {"swapped directory: the drop directory replaced by his link to a root-only one", true,
       [](Node& node, Place& place) {
         fs::rename(node.dir / "DOOR.SYS", node.outside / "DOOR.SYS");
         ::chmod((node.outside / "DOOR.SYS").c_str(), 0600);
         ::chmod(node.outside.path().c_str(), 0700);
         if (auto why = LinkAs(kNobody, node.outside.path().string(), place.dir / "drop")) {
           return why;
         }
         return LinkAs(0, (place.dir / "drop" / "DOOR.SYS").string(), node.dir / "DOOR.SYS");
       },
       ReportLine("Path/File access error", "0050")},
      {"renamed trusted link: root's shared configuration link put at the screen's name", false,
       [](Node& node, Place&) {
         node.outside.Write("shared.cfg", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
         return LinkAs(0, (node.outside / "shared.cfg").string(), node.dir / "ZEPHRON.ANS");
       },
       ReportLine("Path/File access error", "0080")},
      {"hard link at the screen's name to root's file", false,
       [](Node& node, Place&) {
         return WithHardlinksUnprotected([&] {
           return LinkAs(kNobody, (node.outside / "secret").string(), node.dir / "ZEPHRON.ANS",
                         std::nullopt, /*hard=*/true);
         });
       },
       ReportLine("Path/File access error", "0080")},
      {"hard link at the drop file's name to root's file", false,
       [](Node& node, Place&) {
         fs::remove(node.dir / "DOOR.SYS");
         return WithHardlinksUnprotected([&] {
           return LinkAs(kNobody, (node.outside / "secret").string(), node.dir / "DOOR.SYS",
                         std::nullopt, /*hard=*/true);
         });
       },
       ReportLine("Path/File access error", "0050")},
      // Root's own links, given a second name in a sticky node where every user may add one:
      // the link is the sysop's, the name is not.
      {"second name of root's configuration link at the screen's name, sticky node", true,
       [](Node& node, Place&) {
         ::chmod(node.dir.path().c_str(), 01777);
         node.outside.Write("shared.cfg", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
         if (auto why =
                 LinkAs(0, (node.outside / "shared.cfg").string(), node.outside / "CFG.LNK")) {
           return why;
         }
         return WithHardlinksUnprotected([&] {
           return LinkAs(kNobody, (node.outside / "CFG.LNK").string(), node.dir / "ZEPHRON.ANS",
                         std::nullopt, /*hard=*/true);
         });
       },
       ReportLine("Path/File access error", "0080")},
      {"second name of root's link to a root-only file at the drop file's name, sticky node", true,
       [](Node& node, Place&) {
         ::chmod(node.dir.path().c_str(), 01777);
         fs::remove(node.dir / "DOOR.SYS");
         if (auto why = LinkAs(0, (node.outside / "secret").string(), node.outside / "DROP.LNK")) {
           return why;
         }
         return WithHardlinksUnprotected([&] {
           return LinkAs(kNobody, (node.outside / "DROP.LNK").string(), node.dir / "DOOR.SYS",
                         std::nullopt, /*hard=*/true);
         });
       },
       ReportLine("Path/File access error", "0050")},
      {"FIFO that no one writes at the configuration's name", false,
       [](Node& node, Place&) -> std::optional<std::string> {
         fs::remove(node.dir / "ZEPHRON.CFG");
         if (::mkfifo((node.dir / "ZEPHRON.CFG").c_str(), 0666) != 0) return "mkfifo";
         return std::nullopt;
       },
       ReportLine("Device timeout", "0030")},
      {"FIFO that no one reads at the screen's name", false,
       [](Node& node, Place&) -> std::optional<std::string> {
         if (::mkfifo((node.dir / "ZEPHRON.ANS").c_str(), 0666) != 0) return "mkfifo";
         Node::GiveAway(node.dir / "ZEPHRON.ANS");
         return std::nullopt;
       },
       ReportLine("Device unavailable", "0080")},
      {"FIFO held open and silent at the drop file's name", false,
       [&held](Node& node, Place&) -> std::optional<std::string> {
         fs::remove(node.dir / "DOOR.SYS");
         if (::mkfifo((node.dir / "DOOR.SYS").c_str(), 0666) != 0) return "mkfifo";
         held = ::open((node.dir / "DOOR.SYS").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         if (held < 0) return "cannot hold the FIFO open";
         return std::nullopt;
       },
       ReportLine("Device timeout", "0060")},
      {"read lease on the screen", false,
       [&held](Node& node, Place&) -> std::optional<std::string> {
         node.dir.Write("ZEPHRON.ANS", "his\r\n");
         Node::GiveAway(node.dir / "ZEPHRON.ANS");
         held = ::open((node.dir / "ZEPHRON.ANS").c_str(), O_RDONLY | O_CLOEXEC);
         if (held < 0 || ::fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
           return "no lease on this file system: " + std::string(std::strerror(errno));
         }
         return std::nullopt;
       },
       ReportLine("Permission denied", "0080")},
      // A file only root may read, renamed in from a place the attacker may write too.
      {"root-only file renamed in as the configuration", false,
       [&held](Node& node, Place&) {
         fs::remove(node.dir / "ZEPHRON.CFG");
         return RenameIn(node, "ZEPHRON.CFG", kSecretConfig, 0, held);
       },
       ReportLine("Path/File access error", "0020")},
      {"root-only file renamed in as the drop file", false,
       [&held](Node& node, Place&) {
         fs::remove(node.dir / "DOOR.SYS");
         return RenameIn(node, "DOOR.SYS", SecretDrop(), 0, held);
       },
       ReportLine("Path/File access error", "0050")},
      // He could delete it; he must not have it written over while it stays root's.
      {"root-only file renamed in as the screen: a new screen takes the name", false,
       [&held](Node& node, Place&) { return RenameIn(node, "ZEPHRON.ANS", kSecret, 0, held); }, "",
       std::nullopt, kSecret},
      // A door run as the BBS user, the attacker another user of the node's group.
      {"the BBS user's own 0600 file renamed in as the configuration, his door", false,
       [&held](Node& node, Place&) {
         Own(node.dir.path(), kNobody, kNodes, 0775);
         fs::remove(node.dir / "ZEPHRON.CFG");
         return RenameIn(node, "ZEPHRON.CFG", kSecretConfig, kNobody, held);
       },
       ReportLine("Path/File access error", "0020"), kNobody},
      {"the BBS user's own 0600 file renamed in as the screen, his door", false,
       [&held](Node& node, Place&) {
         Own(node.dir.path(), kNobody, kNodes, 0775);
         return RenameIn(node, "ZEPHRON.ANS", kSecret, kNobody, held);
       },
       "", kNobody, kSecret},
  };
  // A lease broken sends SIGIO to its holder, which would end the tests.
  struct sigaction ignore {};
  struct sigaction old_io {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGIO, &ignore, &old_io);
  std::string not_set_up;
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.what);
    Node node(attack.own_node);
    Place place;
    if (auto why = attack.plant(node, place)) {
      if (held >= 0) ::close(held);
      held = -1;
      not_set_up += std::string("\n  ") + attack.what + ": " + *why;
      continue;
    }
    const ChildRun run = node.Run(std::chrono::seconds{20}, attack.door_user);
    const std::string held_now = held >= 0 ? HeldContent(held) : "";
    if (held >= 0) ::close(held);
    held = -1;
    if (attack.door_user &&
        (!run.status || !WIFEXITED(*run.status) || WEXITSTATUS(*run.status) >= 120)) {
      not_set_up += std::string("\n  ") + attack.what + ": " + run.Describe();
      continue;
    }
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, attack.report);
    if (!attack.held_keeps.empty()) {
      EXPECT_EQ(held_now, attack.held_keeps) << "his file written over";
      EXPECT_NE(testing::ReadFile(node.dir / "ZEPHRON.ANS"), "") << "no new screen created";
    }
    EXPECT_EQ(testing::ReadFile(node.outside / "secret"), kSecret);
    if (fs::exists(node.outside / "shared.cfg")) {
      EXPECT_EQ(testing::ReadFile(node.outside / "shared.cfg"),
                "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
    }
    // A screen of the run's own (not what the attacker's link or second name stands for).
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(node.dir / "ZEPHRON.ANS", ec)) &&
        fs::hard_link_count(node.dir / "ZEPHRON.ANS", ec) == 1) {
      EXPECT_EQ(testing::ReadFile(node.dir / "ZEPHRON.ANS").find(secret_line), std::string::npos)
          << "root's file shown in the screen";
    }
  }
  ::sigaction(SIGIO, &old_io, nullptr);
  if (!not_set_up.empty()) GTEST_SKIP() << "the other rows held; not set up here:" << not_set_up;
}

// A sysop's link may point a name at a terminal, which the run makes raw at its open. A signal
// that ends the run while it reads there puts the terminal back as found.
TEST(PlantedLink, TerminalBehindALinkIsPutBackWhenASignalEndsTheRun) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    }
    struct termios found {};
    ASSERT_EQ(::tcgetattr(slave, &found), 0);
    Node node(/*own=*/true);
    fs::remove(node.dir / "DOOR.SYS");
    ASSERT_FALSE(LinkAs(::geteuid(), ::ttyname(slave), node.dir / "DOOR.SYS"));

    // No controlling terminal: only the file's terminal is changed.
    testing::ChildSetup setup = testing::DetachedSetup(node.dir.path());
    setup.out = testing::Stream::Of(testing::Stream::Kind::DevNull);
    testing::DetachedChild run(setup);
    ASSERT_GT(run.pid(), 0) << run.Wait().problem;
    // The run reads the drop file from the terminal once it has made it raw.
    bool raw = false;
    for (int i = 0; i < 1000 && !raw; ++i) {
      struct termios now {};
      raw = ::tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) == 0;
      if (!raw) ::usleep(10'000);
    }
    EXPECT_TRUE(raw) << "the terminal was never made raw";
    ::usleep(50'000);  // into the read
    ::kill(run.pid(), sig);
    const std::optional<int> status = run.Wait().status;
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig)
        << testing::DescribeStatus(status);
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, found.c_lflag) << "echo, line mode";
    EXPECT_EQ(after.c_oflag, found.c_oflag) << "output processing";
    EXPECT_EQ(after.c_iflag, found.c_iflag);
    ::close(slave);
    ::close(master);
  }
}

// A link that leads nowhere says so: into a directory that is not there, through a file, or
// round in a loop, which no table names and so falls under the last row of each.
TEST(LinkMessages, ALinkThatLeadsNowhereIsReportedForWhatItIs) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // name, target
    const char* replaces;
    std::string report;
  } const cases[] = {
      // clang-format off
      {"configuration in a loop", {{"ZEPHRON.CFG", "ZEPHRON.CFG"}}, "ZEPHRON.CFG",
       ReportLine("File not found", "0020")},
      {"screen in a loop", {{"ZEPHRON.ANS", "ZEPHRON.ANS"}}, nullptr,
       ReportLine("Too many files", "0080")},
      {"drop file in a missing directory", {{"DOOR.SYS", "NODIR/DOOR.SYS"}}, "DOOR.SYS",
       ReportLine("Path not found", "0050")},
      {"screen in a missing directory", {{"ZEPHRON.ANS", "NODIR/ZEPHRON.ANS"}}, nullptr,
       ReportLine("Path not found", "0080")},
      {"screen by a second link into a missing directory",
       {{"ZEPHRON.ANS", "SCREEN.LNK"}, {"SCREEN.LNK", "/nonexistent-zephron/ZEPHRON.ANS"}},
       nullptr, ReportLine("Path not found", "0080")},
      {"configuration through a file", {{"ZEPHRON.CFG", "DOOR.SYS/ZEPHRON.CFG"}}, "ZEPHRON.CFG",
       ReportLine("Path not found", "0020")},
      // A slash at the end of the text asks for a directory, as the kernel reads it.
      {"configuration as a directory that is a file", {{"ZEPHRON.CFG", "c/"}}, "ZEPHRON.CFG",
       ReportLine("Path not found", "0020")},
      {"screen as a new directory", {{"ZEPHRON.ANS", "new/"}}, nullptr,
       ReportLine("Path/File access error", "0080")},
      {"screen as a directory that is a file", {{"ZEPHRON.ANS", "old.ans/"}}, nullptr,
       ReportLine("Path not found", "0080")},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(/*own=*/true);
    node.dir.Write("c", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n");
    node.dir.Write("old.ans", "old");
    if (c.replaces) fs::remove(node.dir / c.replaces);
    for (const auto& [name, target] : c.links) {
      const auto why = LinkAs(::geteuid(), target, node.dir / name);
      ASSERT_FALSE(why) << *why;
    }
    const std::vector<std::string> names = node.Names();
    const ChildRun run = node.Run();
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    EXPECT_EQ(node.Names(), names);
    EXPECT_EQ(node.dir.Read("old.ans"), "old");
  }
}

// A name that is a link at one open and gone at the next (swapped meanwhile) is walked again
// from that name: strace makes the second open, the one that judges the link, find nothing.
TEST(LinkMessages, ANameThatChangesBetweenTwoOpensIsTriedAgain) {
  if (auto reason = testing::StraceUnavailable()) GTEST_SKIP() << *reason;
  if (auto emulated = testing::Emulated()) {
    GTEST_SKIP() << *emulated << ": strace would count the emulator's calls";
  }
  Node node(/*own=*/true);
  fs::rename(node.dir / "ZEPHRON.CFG", node.outside / "ZEPHRON.CFG");
  ASSERT_FALSE(
      LinkAs(::geteuid(), (node.outside / "ZEPHRON.CFG").string(), node.dir / "ZEPHRON.CFG"));
  const TempDir traces;
  auto traced = [&](const std::vector<std::string>& how, const std::string& trace) {
    testing::ChildSetup setup = testing::DetachedSetup(node.dir.path());
    setup.prefix = {"strace", "-f", "-o", (traces / trace).string(), "-e", "trace=openat"};
    setup.prefix.insert(setup.prefix.end(), how.begin(), how.end());
    setup.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot work traced
    return testing::RunDetached(setup);
  };
  ASSERT_EQ(traced({}, "first").out, "");
  // Which open of the run judges the link: the last of the name in the node directory (the
  // one before it found that the name is a link).
  int judging = 0;
  {
    std::istringstream lines(traces.Read("first"));
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("openat(") == std::string::npos) continue;
      ++count;
      if (line.find("AT_FDCWD, \"ZEPHRON.CFG\"") != std::string::npos &&
          line.find("O_PATH") != std::string::npos) {
        judging = count;
      }
    }
  }
  ASSERT_GT(judging, 0) << "no open of the link itself:\n" << traces.Read("first");
  fs::remove(node.dir / "ZEPHRON.ANS");
  const ChildRun run =
      traced({"-e", "inject=openat:error=ENOENT:when=" + std::to_string(judging)}, "second");
  ASSERT_NE(traces.Read("second").find("(INJECTED)"), std::string::npos) << traces.Read("second");
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_EQ(run.out, "") << "the configuration, by its link on the second try";
  EXPECT_TRUE(fs::exists(node.dir / "ZEPHRON.ANS"));
}

// A sysop's link to /dev/stdin reads the drop file from what the run was given as its
// standard input, a pipe here: the kernel's own links of /proc lead to what they stand for.
TEST(LinkMessages, DropFileFromStandardInputByALinkOfTheSysops) {
  Node plain;
  ASSERT_EQ(plain.Run().out, "");
  Node node(/*own=*/true);
  fs::remove(node.dir / "DOOR.SYS");
  ASSERT_FALSE(LinkAs(::geteuid(), "/dev/stdin", node.dir / "DOOR.SYS"));
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string drop = testing::ExampleNodeFile("DOOR.SYS");
  ASSERT_EQ(::write(ends[1], drop.data(), drop.size()), static_cast<ssize_t>(drop.size()));
  ::close(ends[1]);
  testing::ChildSetup setup = testing::DetachedSetup(node.dir.path());
  setup.in = testing::Stream::Shared(ends[0]);
  const ChildRun run = testing::RunDetached(setup);
  ::close(ends[0]);
  EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(node.dir.Read("ZEPHRON.ANS") == plain.dir.Read("ZEPHRON.ANS"));
}

// The run as an unprivileged user who owns the node directory: as nobody when the tests run as
// root, else as the tests' own user. Its standard output, or why it could not be run.
std::string RunAsOwner(const Node& node, std::string& why) {
  const bool root = ::geteuid() == 0;
  if (root && ::chown(node.dir.path().c_str(), kNobody, kNobody) != 0) return why = "chown", "";
  testing::ChildSetup setup = testing::DetachedSetup(node.dir.path());
  if (root) setup.user = kNobody;
  const ChildRun run = testing::RunDetached(setup);
  if (!run.problem.empty() || !run.status || !WIFEXITED(*run.status) ||
      WEXITSTATUS(*run.status) >= 120) {
    why = "could not run as the owner: " + run.Describe();
  }
  return run.out;
}

// A node directory its user may write and enter but not list: there is no other spelling to
// find, so a missing screen is made by its own name; a missing input says it could not look.
TEST(NodeDirectory, WritableButNotListable) {
  for (mode_t mode : {0333, 0311}) {
    SCOPED_TRACE(mode);
    Node node(/*own=*/true);
    ::chmod(node.dir.path().c_str(), mode);
    std::string why;
    const std::string output = RunAsOwner(node, why);
    ::chmod(node.dir.path().c_str(), 0755);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(output, "");
    EXPECT_TRUE(fs::exists(node.dir / "ZEPHRON.ANS"));
    fs::remove(node.dir / "DOOR.SYS");
    ::chmod(node.dir.path().c_str(), mode);
    EXPECT_EQ(RunAsOwner(node, why), ReportLine("Path/File access error", "0050"));
    ::chmod(node.dir.path().c_str(), 0755);
  }
}

// A dangling link of the sysop's at the other spelling of the screen makes the screen where it
// points, rather than a second screen beside it.
TEST(LinkMessages, DanglingLinkAtTheOtherSpellingMakesTheScreenThere) {
  Node node(/*own=*/true);
  ASSERT_FALSE(
      LinkAs(::geteuid(), (node.outside / "screen.ans").string(), node.dir / "zephron.ans"));
  const ChildRun run = node.Run();
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(node.dir / "ZEPHRON.ANS")));
  EXPECT_TRUE(fs::exists(node.outside / "screen.ans"));
}

// The node directory removed under the run: the path is gone, which is what the message says,
// for the inputs as for the screen.
TEST(LinkMessages, NodeDirectoryRemovedUnderTheRunIsAMissingPath) {
  for (auto [name, mode] :
       {std::pair{"ZEPHRON.CFG", FileMode::Input}, std::pair{"DOOR.SYS", FileMode::Input},
        std::pair{"ZEPHRON.ANS", FileMode::Output}}) {
    SCOPED_TRACE(name);
    Node node(/*own=*/true);
    testing::ScopedChdir here(node.dir.path());
    for (const char* input : {"ZEPHRON.CFG", "DOOR.SYS"}) fs::remove(node.dir / input);
    ASSERT_EQ(::rmdir(node.dir.path().c_str()), 0) << std::strerror(errno);
    PosixFileSystem posix;
    FileTable files(posix);
    EXPECT_FAILS_WITH(files.OpenFile(name, 3, kDefaultRecordLength, mode), ErrorCode::PathNotFound);
    ASSERT_EQ(::mkdir(node.dir.path().c_str(), 0700), 0);  // for the directory's own clean-up
  }
}

// The setups boards run with a door as root still give the screen, run after run: the one a
// run cannot write in place for the directory's other writers is replaced by a new file, which
// leaves the directory's users as able to replace it as before.
TEST(NodeDirectory, OrdinarySetupsStillGiveTheScreen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the setups are of a door run as root";
  Node plain(/*own=*/true);
  ASSERT_EQ(plain.Run().out, "");
  const std::string screen = plain.dir.Read("ZEPHRON.ANS");
  struct Setup {
    const char* what;
    uid_t dir_owner;
    gid_t dir_group;
    mode_t dir_mode;
    uid_t file_owner;  // of the two input files
    gid_t file_group;
    mode_t file_mode;
    std::optional<uid_t> screen_owner;  // a screen of an earlier call, 0644 or 0660
    bool replaced;                      // each run's screen is a new file
    std::vector<std::string> acl = {};  // what setfacl is given for the node directory
  } const setups[] = {
      {"the BBS user's node, 0600 drop files, no screen yet", kNobody, kNobody, 0700, kNobody,
       kNobody, 0600, std::nullopt, true},
      {"the BBS user's node, the root door's screen of the last call", kNobody, kNobody, 0755,
       kNobody, kNobody, 0600, 0, true},
      {"root:nodes 0775, the BBS user's 0660 files, no screen yet", 0, kNodes, 0775, kNobody,
       kNodes, 0660, std::nullopt, true},
      {"root:nodes 0775, the root door's screen of the last call", 0, kNodes, 0775, kNobody, kNodes,
       0660, 0, true},
      {"root:nodes 0775, the BBS user's own 0660 screen", 0, kNodes, 0775, kNobody, kNodes, 0660,
       kNobody, false},
      {"a root 0755 node with root's files", 0, 0, 0755, 0, 0, 0600, 0, false},
      // The screen a root door makes takes the default ACL: the BBS user may write it, so it
      // is written in place from then on.
      {"the BBS user's node with a default ACL for him",
       kNobody,
       kNobody,
       0755,
       kNobody,
       kNobody,
       0600,
       std::nullopt,
       false,
       {"-d", "-m", "u:nobody:rwx"}},
      {"a root node whose ACL lets the BBS user write, his 0600 files",
       0,
       0,
       0755,
       kNobody,
       kNobody,
       0600,
       std::nullopt,
       true,
       {"-m", "u:nobody:rwx"}},
      {"root:nodes 0775 with a default ACL for the group, 0660 files",
       0,
       kNodes,
       0775,
       kNobody,
       kNodes,
       0660,
       std::nullopt,
       false,
       {"-d", "-m", "g:65533:rwx"}},
  };
  for (const Setup& c : setups) {
    SCOPED_TRACE(c.what);
    Node node(/*own=*/true);
    for (const char* name : {"ZEPHRON.CFG", "DOOR.SYS"}) {
      Own(node.dir / name, c.file_owner, c.file_group, c.file_mode);
    }
    if (c.screen_owner) {
      node.dir.Write("ZEPHRON.ANS", std::string(5000, 'X'));
      Own(node.dir / "ZEPHRON.ANS", *c.screen_owner, *c.screen_owner == 0 ? 0 : kNodes,
          *c.screen_owner == 0 ? 0644 : 0660);
    }
    Own(node.dir.path(), c.dir_owner, c.dir_group, c.dir_mode);
    if (!c.acl.empty()) {
      std::vector<std::string> arguments = c.acl;
      arguments.push_back(node.dir.path().string());
      if (auto why = SetFacl(arguments)) GTEST_SKIP() << *why;
    }
    for (int call = 1; call <= 2; ++call) {
      SCOPED_TRACE(call);
      const ino_t before = InodeOf(node.dir / "ZEPHRON.ANS");
      const ChildRun run = node.Run();
      EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
      EXPECT_EQ(run.out, "");
      EXPECT_TRUE(node.dir.Read("ZEPHRON.ANS") == screen) << "not the screen";
      if (before != 0) {
        EXPECT_EQ(InodeOf(node.dir / "ZEPHRON.ANS") != before, c.replaced)
            << (c.replaced ? "written in place" : "replaced by a new file");
      }
      EXPECT_EQ(node.Names(), (std::vector<std::string>{"DOOR.SYS", "ZEPHRON.ANS", "ZEPHRON.CFG"}))
          << "a file left beside the screen";
    }
  }
}

// The seam itself, as root, against each way a directory may be written and a file owned: a
// file is read only when each writer of its directory could read it, and written in place
// only when each could write it; a stored file is otherwise replaced by a new file, anything else
// refused.
TEST(PlantedLink, FilesAreJudgedByWhoMayWriteTheirDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files to other users";
  enum class Write { InPlace, Anew, Refused };
  struct Case {
    const char* what;
    uid_t dir_owner;
    gid_t dir_group;
    mode_t dir_mode;
    uid_t owner;
    gid_t group;
    mode_t mode;
    Condition read;
    Write write;
    bool fifo = false;
    std::vector<std::string> dir_acl = {};   // setfacl's arguments for the directory
    std::vector<std::string> file_acl = {};  // and for the file
  } const cases[] = {
      // clang-format off
      {"his node, his 0600 file", kNobody, kNobody, 0700, kNobody, kNobody, 0600,
       Condition::Ok, Write::InPlace},
      {"his node, root's 0644 file", kNobody, kNobody, 0755, 0, 0, 0644,
       Condition::Ok, Write::Anew},
      {"his node, root's 0600 file", kNobody, kNobody, 0755, 0, 0, 0600,
       Condition::AccessDenied, Write::Anew},
      {"his node, root's 0640 file of his group", kNobody, kNobody, 0755, 0, kNobody, 0640,
       Condition::AccessDenied, Write::Anew},  // whether he is of that group is not known
      {"his 0555 node, which he may chmod, root's 0600 file", kNobody, kNobody, 0555, 0, 0, 0600,
       Condition::AccessDenied, Write::Anew},
      {"root:nodes 0775, a 0660 file of the group", 0, kNodes, 0775, kNobody, kNodes, 0660,
       Condition::Ok, Write::InPlace},
      {"root:nodes 0775, a 0660 file of another group", 0, kNodes, 0775, kNobody, kNobody, 0660,
       Condition::AccessDenied, Write::Anew},
      {"root:nodes 0775, root's 0640 file of the group", 0, kNodes, 0775, 0, kNodes, 0640,
       Condition::Ok, Write::Anew},
      {"root:nodes 0775, a file of the group its owner may not read", 0, kNodes, 0775, kNobody,
       kNodes, 0060, Condition::AccessDenied, Write::Anew},
      {"root:nodes 0757, a file all may read", 0, kNodes, 0757, kNobody, kNobody, 0644,
       Condition::Ok, Write::Anew},
      {"root 01777, root's 0600 file", 0, 0, 01777, 0, 0, 0600,
       Condition::AccessDenied, Write::Anew},  // sticky: he may still move files in
      {"root 0755, root's 0600 file", 0, 0, 0755, 0, 0, 0600, Condition::Ok, Write::InPlace},
      {"root:nodes 0775, root's 0044 file of the group", 0, kNodes, 0775, 0, kNodes, 0044,
       Condition::Ok, Write::Anew},
      {"root:nodes 0755 with u:someone:rwx, root's 0640 file of the group", 0, kNodes, 0755, 0,
       kNodes, 0640, Condition::AccessDenied, Write::Anew, false, {"-m", "u:65533:rwx"}},
      {"his node, root's 0644 file with u:nobody:---", kNobody, kNobody, 0755, 0, 0, 0644,
       Condition::AccessDenied, Write::Anew, false, {}, {"-m", "u:nobody:---"}},
      {"his node, root's 0600 file with u:nobody:rw-", kNobody, kNobody, 0755, 0, 0, 0600,
       Condition::Ok, Write::InPlace, false, {}, {"-m", "u:nobody:rw-"}},
      {"his node, root's 0644 FIFO", kNobody, kNobody, 0755, 0, 0, 0644,
       Condition::Ok, Write::Refused, true},
      {"his node, his 0600 FIFO", kNobody, kNobody, 0755, kNobody, kNobody, 0600,
       Condition::Ok, Write::InPlace, true},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "F";
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
    } else {
      dir.Write("F", "file\r\n");
    }
    Own(file, c.owner, c.group, c.mode);
    Own(dir.path(), c.dir_owner, c.dir_group, c.dir_mode);
    for (auto [acl, path] : {std::pair{&c.dir_acl, dir.path()}, std::pair{&c.file_acl, file}}) {
      if (acl->empty()) continue;
      std::vector<std::string> arguments = *acl;
      arguments.push_back(path.string());
      if (auto why = SetFacl(arguments)) GTEST_SKIP() << *why;
    }
    testing::ScopedChdir here(dir.path());
    PosixFileSystem posix;
    Handle handle = -1;
    const Condition read = posix.OpenRead("F", handle);
    EXPECT_EQ(read, c.read) << "read";
    if (read == Condition::Ok) {
      EXPECT_EQ(posix.Close(handle), Condition::Ok);
    }
    // A FIFO is written only while someone reads it.
    const int reader = c.fifo ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const ino_t before = InodeOf(file);
    const Condition write = posix.OpenWrite("F", handle);
    if (write == Condition::Ok) {
      EXPECT_EQ(posix.Close(handle), Condition::Ok);
    }
    if (reader >= 0) ::close(reader);
    const Write got = write != Condition::Ok    ? Write::Refused
                      : InodeOf(file) == before ? Write::InPlace
                                                : Write::Anew;
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.write))
        << "write (0 in place, 1 new file, 2 refused): " << static_cast<int>(write);
    if (got != Write::Anew && !c.fifo) {
      EXPECT_EQ(testing::ReadFile(file), "file\r\n");
    }
    ::chmod(dir.path().c_str(), 0700);
  }
}

// ACLs as the kernel keeps them, set by the directory's and the files' own user, which needs
// no privilege: a user the directory's ACL lets write is a writer, and a file's own ACL can
// keep him out. By a name in the current directory and by a full path, which reach the
// directory's ACL in two ways.
TEST(PlantedLink, AclsSetByTheOwnerAreReadAsTheKernelKeepsThem) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  for (const char* name : {"PRIVATE", "SHARED", "KEPT.OUT"}) dir.Write(name, "file\r\n");
  ::chmod((dir / "PRIVATE").c_str(), 0600);
  ::chmod((dir / "SHARED").c_str(), 0644);
  ::chmod((dir / "KEPT.OUT").c_str(), 0644);
  const std::string other = "u:" + std::to_string(kSomeoneElse);
  if (auto why = SetFacl({"-m", other + ":rwx", dir.path().string()})) GTEST_SKIP() << *why;
  if (auto why = SetFacl({"-m", other + ":---", (dir / "KEPT.OUT").string()})) {
    GTEST_SKIP() << *why;
  }
  testing::ScopedChdir here(dir.path());
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "by its full path" : "by its name");
    PosixFileSystem posix;
    for (auto [name, expected] :
         {std::pair{"PRIVATE", Condition::AccessDenied}, std::pair{"SHARED", Condition::Ok},
          std::pair{"KEPT.OUT", Condition::AccessDenied}}) {
      Handle handle = -1;
      const Condition read = posix.OpenRead(full ? (dir / name).string() : name, handle);
      EXPECT_EQ(read, expected) << name;
      if (read == Condition::Ok) {
        EXPECT_EQ(posix.Close(handle), Condition::Ok);
      }
    }
  }
}

// A file a run refuses to write is not opened for writing on the way either: an inotify
// watch on it sees no write, so no watcher of the sysop's fires and no lease breaks.
TEST(PlantedLink, ARefusedFileIsNeverOpenedForWriting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files are root's, the run as root";
  struct Case {
    const char* what;
    bool own_node;
    std::function<std::optional<std::string>(Node&)> plant;
    std::string report;
  } const cases[] = {
      {"hard link of his at the screen's name to root's file", false,
       [](Node& node) {
         return WithHardlinksUnprotected([&] {
           return LinkAs(kNobody, (node.outside / "secret").string(), node.dir / "ZEPHRON.ANS",
                         std::nullopt, /*hard=*/true);
         });
       },
       ReportLine("Path/File access error", "0080")},
      {"hard link in a node only root may write", true,
       [](Node& node) {
         return LinkAs(0, (node.outside / "secret").string(), node.dir / "ZEPHRON.ANS",
                       std::nullopt, /*hard=*/true);
       },
       ReportLine("Path/File access error", "0080")},
      {"root's file renamed in as the screen", false,
       [](Node& node) -> std::optional<std::string> {
         std::error_code error;
         fs::rename(node.outside / "secret", node.dir / "ZEPHRON.ANS", error);
         if (error) return "rename into the node: " + error.message();
         return std::nullopt;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node node(c.own_node);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) GTEST_SKIP() << "no inotify: " << std::strerror(errno);
    // The watch and the descriptor stay with the file wherever its names go.
    ASSERT_GE(
        ::inotify_add_watch(watch, (node.outside / "secret").c_str(), IN_CLOSE_WRITE | IN_MODIFY),
        0)
        << std::strerror(errno);
    const int held = ::open((node.outside / "secret").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    if (auto why = c.plant(node)) {
      ::close(watch);
      ::close(held);
      GTEST_SKIP() << *why;
    }
    const ChildRun run = node.Run();
    EXPECT_TRUE(run.ExitedWith(0)) << run.Describe();
    EXPECT_EQ(run.out, c.report);
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    EXPECT_LT(n, 0) << "root's file opened for writing or written";
    ::close(watch);
    EXPECT_EQ(HeldContent(held), kSecret);
    ::close(held);
  }
}

// Where /proc is not mounted (a chroot), a file judged through one descriptor cannot be
// opened for writing through it: in a directory others may write, a stored file is then
// replaced by a new file and a FIFO refused, rather than opened again by its name.
TEST(PlantedLink, WithoutProcAFileOthersMayReplaceIsNotReopenedByName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace without /proc";
  TempDir dir;
  dir.Write("SCREEN", "file\r\n");
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0660), 0) << std::strerror(errno);
  for (const char* name : {"SCREEN", "FIFO"}) Own(dir / name, kNobody, kNodes, 0660);
  Own(dir.path(), 0, kNodes, 0775);
  const ino_t before = InodeOf(dir / "SCREEN");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/fd", F_OK) == 0 ||
        ::chdir(dir.path().c_str()) != 0) {
      _exit(10);
    }
    const int reader = ::open("FIFO", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    PosixFileSystem posix;
    Handle handle = -1;
    int result = 0;
    if (posix.OpenWrite("SCREEN", handle) != Condition::Ok) result |= 1;
    if (posix.OpenWrite("FIFO", handle) != Condition::AccessDenied) result |= 2;
    if (reader < 0) result |= 4;
    _exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << testing::DescribeStatus(status);
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot unmount /proc in a mount namespace";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the screen not opened";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the FIFO not refused";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the FIFO could not be held open for reading";
  EXPECT_NE(InodeOf(dir / "SCREEN"), before) << "written in place";
  EXPECT_EQ(testing::ReadFile(dir / "SCREEN"), "") << "the old screen's name kept";
  ::chmod(dir.path().c_str(), 0700);
}

}  // namespace
}  // namespace zephron
