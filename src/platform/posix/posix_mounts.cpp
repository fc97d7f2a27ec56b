#include "platform/posix/posix_mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zephron {

namespace {

// The field `index` (from 0) of a line of fields apart by single spaces; empty past the last.
std::string_view Field(std::string_view line, int index) {
  for (; index > 0; --index) {
    const std::size_t space = line.find(' ');
    if (space == line.npos) return {};
    line.remove_prefix(space + 1);
  }
  return line.substr(0, line.find(' '));
}

// A whole decimal number and nothing else.
std::optional<std::uint64_t> Number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The string at `offset` into the strings of a statmount(2) reply, which must end inside it.
std::optional<std::string> ReplyString(const unsigned char* strings, std::size_t length,
                                       std::uint32_t offset) {
  if (offset >= length) return std::nullopt;
  const void* end = std::memchr(strings + offset, '\0', length - offset);
  if (end == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(strings) + offset,
                     static_cast<const unsigned char*>(end) - (strings + offset));
}

}  // namespace

std::optional<MountFacts> ParseMountInfoLine(std::string_view line) {
  // The fields are apart by single spaces; a space within one is written \040, so the first
  // " - " ends the optional tags.
  const std::size_t dash = line.find(" - ");
  if (dash == line.npos) return std::nullopt;
  const std::optional<std::uint64_t> id = Number(Field(line, 0));
  const std::string_view device = Field(line, 2);
  const std::size_t colon = device.find(':');
  if (!id || colon == device.npos) return std::nullopt;
  const std::optional<std::uint64_t> major = Number(device.substr(0, colon));
  const std::optional<std::uint64_t> minor = Number(device.substr(colon + 1));
  const std::string_view after = line.substr(dash + 3);
  const std::string_view type = Field(after, 0);
  if (!major || !minor || *major > UINT32_MAX || *minor > UINT32_MAX || type.empty()) {
    return std::nullopt;
  }
  MountFacts facts;
  facts.id = *id;
  facts.major = static_cast<unsigned>(*major);
  facts.minor = static_cast<unsigned>(*minor);
  facts.type = type;
  facts.super_options = Field(after, 2);
  return facts;
}

std::optional<MountFacts> ParseStatmountReply(const unsigned char* reply, std::size_t size) {
  StatmountReply fixed;
  if (size < sizeof fixed) return std::nullopt;
  std::memcpy(&fixed, reply, sizeof fixed);
  if (fixed.size < sizeof fixed || fixed.size > size) return std::nullopt;
  constexpr std::uint64_t kNeeded = kStatmountSbBasic | kStatmountMntBasic | kStatmountFsType;
  if ((fixed.mask & kNeeded) != kNeeded) return std::nullopt;
  const unsigned char* strings = reply + sizeof fixed;
  const std::size_t length = fixed.size - sizeof fixed;
  std::optional<std::string> type = ReplyString(strings, length, fixed.fs_type);
  if (!type || type->empty()) return std::nullopt;
  // A file system with no options of its own gets no string; a FUSE file system always has
  // its user_id, so one without is a kernel that does not write options (the first ones).
  std::optional<std::string> options;
  if ((fixed.mask & kStatmountMntOpts) != 0) {
    options = ReplyString(strings, length, fixed.mnt_opts);
    if (!options) return std::nullopt;
  } else if (IsFuse(*type)) {
    return std::nullopt;
  }
  MountFacts facts;
  facts.id = fixed.mnt_id;
  facts.major = fixed.sb_dev_major;
  facts.minor = fixed.sb_dev_minor;
  facts.type = std::move(*type);
  facts.super_options = options.value_or("");
  return facts;
}

namespace {

// The statx(2) and statmount(2) numbers and fields the check uses, as the kernel defines them
// (Linux 5.8 and 6.8; glibc of Debian 12 knows neither).
constexpr unsigned kStatxType = 0x0001;
constexpr unsigned kStatxMode = 0x0002;
constexpr unsigned kStatxMountId = 0x1000;
constexpr unsigned kStatxMountIdUnique = 0x4000;
constexpr long kStatmountCall = 457;  // the same number on every architecture

struct MountIdRequest {
  std::uint32_t size;
  std::uint32_t spare;
  std::uint64_t mnt_id;
  std::uint64_t param;
};

struct Known {
  std::uint64_t id;
  bool unique;  // statmount's ID, never used again; else the table's
  MountVerdict verdict;
};

// What this run learnt: which way the kernel answers, each mount judged, and the table once
// read. One run is one process, so it lives as long as the process.
struct RunMounts {
  bool statx_missing = false;      // Linux before 4.11
  bool statmount_missing = false;  // before 6.8, refused (a seccomp filter), or no options
  std::vector<Known> known;
  bool table_read = false;
  std::optional<std::vector<MountFacts>> table;  // nullopt: it could not be read
};

RunMounts& Run() {
  static RunMounts run;
  return run;
}

std::optional<std::string> ReadWhole(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

MountVerdict VerdictOn(const MountFacts& mount) {
  // The user the run acts as matters to a FUSE file system alone: the kernel is not asked it
  // for others, whose verdict needs no user.
  const bool needs_user = mount.major == 0 && IsFuse(mount.type);
  const bool trusted = TrustedMount(&mount, needs_user ? ::geteuid() : 0);
  return trusted ? MountVerdict::kTrusted : MountVerdict::kRefused;
}

// /proc/self/mountinfo, read once a run.
const std::optional<std::vector<MountFacts>>& Table() {
  RunMounts& run = Run();
  if (run.table_read) return run.table;
  run.table_read = true;
  const std::optional<std::string> text = ReadWhole("/proc/self/mountinfo");
  if (!text) return run.table;
  std::vector<MountFacts> table;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (std::optional<MountFacts> facts = ParseMountInfoLine(line)) {
      table.push_back(std::move(*facts));
    }
  }
  run.table = std::move(table);
  return run.table;
}

// The verdict on the table's mount `id`. The kernel gives a gone mount's ID to the next one
// made; the table is read once, at the first mount that needs it, so a mount made after that
// has no line and is refused. (Its device cannot tell two apart: a file on an overlay or in a
// btrfs subvolume reports another device than its mount's.)
MountVerdict FromTable(std::uint64_t id) {
  const std::optional<std::vector<MountFacts>>& table = Table();
  if (!table) return MountVerdict::kRefused;  // no /proc: fails closed, nothing tells who made it
  for (const MountFacts& mount : *table) {
    if (mount.id == id) return VerdictOn(mount);
  }
  return MountVerdict::kUnlisted;  // refused by the caller: a mount made after the read
}

// statmount(2) for the unique ID `id`: the verdict, or nullopt where the kernel cannot answer
// it (then the table is asked).
std::optional<MountVerdict> FromStatmount(std::uint64_t id) {
  MountIdRequest request{sizeof(MountIdRequest), 0, id, kStatmountAsked};
  std::vector<unsigned char> reply(4096);
  for (;;) {
    const long done = ::syscall(kStatmountCall, &request, reply.data(), reply.size(), 0);
    if (done == 0) break;
    if (errno == EINTR) continue;
    if (errno == ENOENT) return MountVerdict::kUnlisted;  // in no namespace: detached
    if (errno == EOVERFLOW && reply.size() < (1u << 20)) {
      reply.resize(reply.size() * 4);  // long options (an overlay's layers)
      continue;
    }
    return std::nullopt;
  }
  const std::optional<MountFacts> facts = ParseStatmountReply(reply.data(), reply.size());
  if (!facts) return std::nullopt;
  return VerdictOn(*facts);
}

// The table's mount ID of the open file `fd`, from /proc/self/fdinfo (Linux 3.15 on), for a
// kernel whose statx(2) names no mount.
std::optional<std::uint64_t> DescriptorMountId(int fd) {
  char name[48];
  std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
  const std::optional<std::string> text = ReadWhole(name);
  if (!text) return std::nullopt;
  const std::size_t at = text->find("\nmnt_id:");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(at + 8);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
  return Number(rest.substr(0, rest.find('\n')));
}

std::optional<MountVerdict> Remembered(const Known& asked) {
  for (const Known& k : Run().known) {
    if (k.id == asked.id && k.unique == asked.unique) return k.verdict;
  }
  return std::nullopt;
}

MountVerdict Remember(Known asked, MountVerdict verdict) {
  asked.verdict = verdict;
  Run().known.push_back(asked);
  return verdict;
}

// statx(2) itself, not the C library's stand-in for a kernel without it, which asks the file
// system as stat(2) does.
int Statx(int dir, const char* name, int how, unsigned mask, struct statx& sx) {
  return static_cast<int>(::syscall(SYS_statx, dir, name, how, mask, &sx));
}

// Before statx(2) named a mount: the mount ID of what `name` in `dir` reaches, through a
// descriptor of it that asks its file system nothing (O_PATH).
MountVerdict WithoutStatxMountId(int dir, const char* name, bool follow) {
  const int fd = *name == '\0' && dir != AT_FDCWD
                     ? dir
                     : ::openat(dir, *name == '\0' ? "." : name,
                                O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return MountVerdict::kRefused;  // not asked, so not trusted: fails closed
  const std::optional<std::uint64_t> id = DescriptorMountId(fd);
  if (fd != dir) ::close(fd);
  if (!id) return MountVerdict::kRefused;  // neither statx nor /proc: fails closed
  const Known asked{*id, false, MountVerdict::kRefused};
  if (const std::optional<MountVerdict> known = Remembered(asked)) return *known;
  return Remember(asked, FromTable(*id));
}

}  // namespace

int JudgeMount(int dir, const char* name, bool follow, MountVerdict& verdict, mode_t& mode) {
  RunMounts& run = Run();
  mode = 0;
  const int how = AT_EMPTY_PATH | AT_STATX_DONT_SYNC | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  struct statx sx {};
  unsigned ask = kStatxType | kStatxMode | kStatxMountId;
  if (!run.statmount_missing) ask |= kStatxMountIdUnique;
  if (!run.statx_missing && Statx(dir, name, how, ask, sx) != 0) {
    if (errno != ENOSYS) return -1;  // the walk refuses the name with it: fails closed
    run.statx_missing = true;
  }
  if (run.statx_missing) {
    verdict = WithoutStatxMountId(dir, name, follow);
    return 0;
  }
  if ((sx.stx_mask & (kStatxType | kStatxMode)) == (kStatxType | kStatxMode)) mode = sx.stx_mode;
  if (sx.stx_dev_major != 0) {
    verdict = MountVerdict::kTrusted;  // passes on the device alone: mounting a disk takes root
    return 0;
  }
  // No mount has the ID 0: a statx that gives it names none (qemu-user copies the mask, not
  // the field).
  if ((sx.stx_mask & (kStatxMountId | kStatxMountIdUnique)) == 0 || sx.stx_mnt_id == 0) {
    verdict = WithoutStatxMountId(dir, name, follow);  // Linux 4.11 to 5.7
    return 0;
  }
  if ((sx.stx_mask & kStatxMountIdUnique) != 0) {
    const Known asked{sx.stx_mnt_id, true, MountVerdict::kRefused};
    if (const std::optional<MountVerdict> known = Remembered(asked)) {
      verdict = *known;
      return 0;
    }
    if (const std::optional<MountVerdict> answer = FromStatmount(sx.stx_mnt_id)) {
      verdict = Remember(asked, *answer);
      return 0;
    }
    // From now on the table answers, by the IDs it shows.
    run.statmount_missing = true;
    return JudgeMount(dir, name, follow, verdict, mode);
  }
  run.statmount_missing = true;  // a kernel before 6.8 names no unique ID
  const Known asked{sx.stx_mnt_id, false, MountVerdict::kRefused};
  if (const std::optional<MountVerdict> known = Remembered(asked)) {
    verdict = *known;
    return 0;
  }
  verdict = Remember(asked, FromTable(sx.stx_mnt_id));
  return 0;
}

MountSource MountSourceInUse() {
  if (Run().statx_missing) return MountSource::kDescriptorInfo;
  return Run().statmount_missing ? MountSource::kTable : MountSource::kStatmount;
}

}  // namespace zephron
