// Finds the mount that a name stands on and reads what the kernel keeps of it (its type,
// device and mounter), by mount ID and once a run for each mount: with statmount(2) where the
// kernel has it (Linux 6.8 on), else from one read of /proc/self/mountinfo. Whether the mount
// is trusted is the file rule's TrustedMount (posix_file_rule.h). Parsing the kernel's answers
// is done by pure functions, so that it is tested without root or a mount.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/posix_file_rule.h"

namespace zephron {

// Parses one line of /proc/self/mountinfo ("ID PARENT MAJOR:MINOR ROOT POINT OPTIONS
// [TAGS...] - TYPE SOURCE SUPER-OPTIONS"). Returns the mount's facts, or nullopt for a line of
// another form.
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

// Parses the `size` bytes of a statmount(2) reply. Returns the mount's facts (empty options
// for a file system without options of its own), or nullopt where the reply is truncated, a
// string runs past its end, or it lacks the device, the IDs or the type, or the options of a
// FUSE file system (the call's first versions write no options: the caller then reads the
// table instead).
std::optional<MountFacts> ParseStatmountReply(const unsigned char* reply, std::size_t size);

// What the kernel says of the mount that a descriptor or name stands on.
enum class MountVerdict {
  kTrusted,
  kRefused,   // a FUSE file system of another user's, or the kernel could not be asked
  kUnlisted,  // in no table: detached, or one of the kernel's own (pipes, sockets)
};

// Judges the mount that `name` in `dir` reaches (`dir` itself where `name` is empty; with
// `follow`, what the link `name` stands for), without a call that could reach a FUSE daemon,
// and keeps the verdict for the rest of the run by mount ID. A file system on a disk is
// trusted by its device number alone: mounting one takes root.
//
// On success returns 0, sets `verdict`, and sets `mode` to the file type and mode reached
// where the kernel gives them without asking the file system (0 otherwise). On failure
// returns -1 with errno set: the name cannot be looked at (ENOENT; EACCES from a FUSE file
// system this user may not use).
//
// It fails closed: a mount that no answer names is kUnlisted, and one that the kernel cannot
// be asked about at all (no statmount, no /proc) is kRefused. Only a disk passes without a
// word from a table, as its device number is the kernel's and no user can choose it.
int JudgeMount(int dir, const char* name, bool follow, MountVerdict& verdict, mode_t& mode);

// The three ways the kernel is asked, for tests and benchmarks: kStatmount where it answers,
// else kTable (/proc/self/mountinfo); kDescriptorInfo before statx(2) named a mount (Linux
// 5.8), from /proc/self/fdinfo.
enum class MountSource { kStatmount, kTable, kDescriptorInfo };
MountSource MountSourceInUse();

}  // namespace zephron
