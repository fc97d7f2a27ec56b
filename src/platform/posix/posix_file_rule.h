// Which files and links of a node directory the program may use, decided from what the kernel
// says of a directory, of a file and of the mount they are on: owners, modes, link counts,
// access ACLs, a mount's type, device and mounter. Pure functions: the caller asks the kernel
// (fstat, the ACL's extended attribute, statmount or the mount table), these decide.
//
// The rule, as the README states it:
//
// - A symbolic link is followed only when it belongs to the door's user or to root, has no
//   second name, and sits in a directory that belongs to one of them and that no one else may
//   write (a sticky directory counts: there no one may move another's entries).
//   LinkMayBeFollowed.
// - A directory, a file with a second name (a hard link) is refused wherever it is.
//   RefusedAnyway.
// - A file is read only when each user who may write the directory it is in could read it
//   himself, and written in place only when each of them could write it himself; a regular
//   file that one of them could not write is replaced by a new file instead. EachWriterMay.
// - Who may write a directory: its owner, whatever his own bits (he may chmod it at any time);
//   its group where its group may write; each user and group that its ACL names with write
//   (after the mask); everyone where its other bits let him. Root and the door's user are left
//   out: root may anyway, and the door's user is the one the run acts for. Writers.
// - What each writer could do to the file is read from the file's ACL where it has one, else
//   from its mode, as the kernel would check it. Who belongs to which group is not read (a
//   group's list can change after the check, and the lists live in files of the system's own
//   that a run has no business reading): a writer whose answer depends on his groups needs
//   it from every entry he could be judged by. May.
//
// - The file system itself (a FUSE file system such as sshfs says itself who owns what on it,
//   and its daemon can leave any call unanswered for ever): a name on, through or mounted over
//   one that a user other than root or the door's user mounted is refused before its daemon is
//   asked anything. One that root mounted is used like any other; so is a file system on a
//   disk, which takes root to mount, and every other type, which takes root to mount in the
//   run's namespace. A mount that no table names (one detached) is refused: nothing then
//   tells who made it. TrustedMount. Finding the mount that a name stands on, without asking
//   its file system, is the mount code's (posix_mounts.h); the walk asks it before anything
//   else of this rule.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephron {

// The name of the extended attribute that holds a file's access ACL.
inline constexpr char kAccessAclAttribute[] = "system.posix_acl_access";

// The permission bits that the rule asks of a writer, as an ACL entry and a mode triple hold
// them.
inline constexpr unsigned kMayRead = 4;
inline constexpr unsigned kMayWrite = 2;

// One entry of an access ACL, as the kernel keeps it.
struct AclEntry {
  enum Tag : std::uint16_t {
    kOwner = 0x01,        // the file's owner (ACL_USER_OBJ)
    kUser = 0x02,         // a named user
    kOwningGroup = 0x04,  // the file's group (ACL_GROUP_OBJ)
    kGroup = 0x08,        // a named group
    kMask = 0x10,         // the most a named entry or the owning group may have
    kOther = 0x20,
  };
  std::uint16_t tag;
  std::uint16_t perm;  // 4 read, 2 write, 1 execute
  std::uint32_t id;    // the user or group of a named entry
};

// Parses an access ACL in its binary form (the extended attribute's value: a 32-bit version 2,
// then 8 bytes an entry, little-endian). Returns its entries, or nullopt where it is not one
// the kernel could have written: a wrong version or size, an unknown tag or permission, a base
// entry missing or twice, a named entry twice, or named entries without a mask. The caller
// refuses a file whose ACL does not parse.
std::optional<std::vector<AclEntry>> ParseAcl(const unsigned char* data, std::size_t size);

// What the kernel says of a directory or a file.
struct Inode {
  uid_t owner;
  gid_t group;
  mode_t mode;
  nlink_t links;
  std::vector<AclEntry> acl;  // its access ACL, empty where it has none (the mode says all)
};

// Returns the owner, group, mode and link count of `st`, with no ACL (the caller reads the
// ACL and adds it).
Inode FromStatus(const struct stat& st);

// Whether `user` is root or the door's user (`door`), whose files and links the run takes as
// the sysop's.
bool Trusted(uid_t user, uid_t door);

// One who may write a directory, as far as the kernel names him.
struct Writer {
  enum Kind { kUser, kGroupMember, kAnyone } kind;
  std::uint32_t id;  // the user, or the group; nothing for anyone
};

// Returns everyone but root and `door` who may write `dir` (see the rule above); empty where
// only they may.
std::vector<Writer> Writers(const Inode& dir, uid_t door);

// Whether `dir`'s group, or a user or group its ACL names, may write it: the only case in
// which the ACL of a directory changes who its writers are, as its mask shows in its group
// bits. Without it the mode alone names them.
bool GroupBitsMayWrite(mode_t dir_mode);

// Whether `who` surely holds every bit of `want` (4 read, 2 write) on `file`, whatever groups
// he is in. Root and `door`, who may be among a group's members, are left out of it.
bool May(const Writer& who, const Inode& file, unsigned want, uid_t door);

// Whether every writer of `dir` surely holds `want` on `file`.
bool EachWriterMay(const Inode& dir, const Inode& file, unsigned want, uid_t door);

// Whether no one but root and `door` may change what the names in `dir` stand for. Without
// group or other write bits its ACL names no writer either, as the mask holds them all.
bool OnlyTrustedMayChange(const Inode& dir, uid_t door);

// Whether a link met in `dir` may be followed, `link` being what the kernel says of the link.
bool LinkMayBeFollowed(const Inode& link, const Inode& dir, uid_t door);

// Returns the errno that refuses a file whoever may write its directory, or 0: EISDIR for a
// directory, EACCES for a file with a second name (a hard link, which someone who could not
// read or write the file may have created).
int RefusedAnyway(mode_t mode, nlink_t links);

// What the kernel says of one mount, as far as the rule needs it.
struct MountFacts {
  std::uint64_t id = 0;  // mountinfo's (reused) ID, or statmount's unique one
  unsigned major = 0;    // the device of its file system
  unsigned minor = 0;
  std::string type;           // "tmpfs", "fuse", "fuse.sshfs" (as mountinfo writes it, escaped)
  std::string super_options;  // the file system's own options, as the kernel writes them
};

// Whether `type` is a FUSE file system's, whose daemon says what every owner is.
bool IsFuse(std::string_view type);

// Whether the owners and modes that the file system of `mount` reports can be trusted, for a
// run as `self`. Returns true for a file system on a disk (a device number other than 0) and
// for every type but FUSE; for a FUSE file system, true only when it names a mounter
// (user_id) and each one it names is root or `self`. Returns false for nullptr, a mount that
// no table names: the check fails closed where nothing tells who made a mount.
bool TrustedMount(const MountFacts* mount, uid_t self);

}  // namespace zephron
