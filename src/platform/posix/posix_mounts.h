// Who made the mounts a name passes, as the kernel keeps it: each mount is named by its mount
// ID and asked about once a run, by statmount(2) where the kernel has it (Linux 6.8 on), else
// from one read of /proc/self/mountinfo. The parsing of both answers and the verdict are pure
// functions of what the kernel wrote, so that they are tested without root or a mount.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/posix_file_rule.h"

namespace zephron {

// One line of /proc/self/mountinfo ("ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] -
// TYPE SOURCE SUPER-OPTIONS"); nullopt for a line of another form.
std::optional<MountFacts> ParseMountInfoLine(std::string_view line);

// The fixed part of statmount(2)'s reply (512 bytes, the same in every kernel that has the
// call), its strings following it; declared here as the kernel lays it out.
struct StatmountReply {
  std::uint32_t size;      // the whole reply, strings included
  std::uint32_t mnt_opts;  // offsets into the strings
  std::uint64_t mask;      // what the kernel wrote
  std::uint32_t sb_dev_major;
  std::uint32_t sb_dev_minor;
  std::uint64_t sb_magic;
  std::uint32_t sb_flags;
  std::uint32_t fs_type;
  std::uint64_t mnt_id;
  std::uint64_t mnt_parent_id;
  std::uint32_t mnt_id_old;
  std::uint32_t mnt_parent_id_old;
  std::uint64_t mnt_attr;
  std::uint64_t mnt_propagation;
  std::uint64_t mnt_peer_group;
  std::uint64_t mnt_master;
  std::uint64_t propagate_from;
  std::uint32_t mnt_root;
  std::uint32_t mnt_point;
  std::uint64_t later_fields[50];
};
static_assert(sizeof(StatmountReply) == 512);

// What a statmount(2) reply asks for: the device, the IDs, the type and the file system's
// options.
inline constexpr std::uint64_t kStatmountSbBasic = 0x01;
inline constexpr std::uint64_t kStatmountMntBasic = 0x02;
inline constexpr std::uint64_t kStatmountFsType = 0x20;
inline constexpr std::uint64_t kStatmountMntOpts = 0x80;  // not in the call's first versions
inline constexpr std::uint64_t kStatmountAsked =
    kStatmountSbBasic | kStatmountMntBasic | kStatmountFsType | kStatmountMntOpts;

// The `size` bytes of a reply; nullopt where it is cut short, a string runs past its end, or
// it lacks the device, the IDs or the type, or the options of a FUSE file system (the call's
// first versions write no options: the table is read then). A file system without options of
// its own has none written.
std::optional<MountFacts> ParseStatmountReply(const unsigned char* reply, std::size_t size);

// What the kernel says of the mount that a descriptor or name stands on.
enum class MountVerdict {
  kTrusted,
  kRefused,   // a FUSE file system of another user's, or the kernel could not be asked
  kUnlisted,  // in no table: detached, or one of the kernel's own (pipes, sockets)
};

// The verdict on the mount that `name` in `dir` reaches (AT_EMPTY_PATH: `dir` itself when
// empty; `follow`: what the link `name` stands for), asked without a call that could reach a
// FUSE daemon and kept for the rest of the run by mount ID. A file system on a disk is
// trusted by its device number alone: mounting one takes root. Sets `mode` to the file type
// and mode reached when it is known (0 otherwise). -1 and errno where the name cannot be looked
// at (ENOENT, EACCES from a FUSE file system this user may not use).
//
// It fails closed: a mount that no answer names is kUnlisted, and one that cannot be asked
// about at all (no statmount, no /proc) is kRefused. It passes without a word from a table
// only a disk, whose device number the kernel gives and a user cannot choose.
int JudgeMount(int dir, const char* name, bool follow, MountVerdict& verdict, mode_t& mode);

// The three ways the kernel is asked, for tests and benchmarks: kStatmount where it answers,
// else kTable (/proc/self/mountinfo); kDescriptorInfo before statx(2) named a mount (Linux
// 5.8), from /proc/self/fdinfo.
enum class MountSource { kStatmount, kTable, kDescriptorInfo };
MountSource MountSourceInUse();

}  // namespace zephron
