// The file rule as a table over what the kernel could say of a directory, a file and a mount:
// no file is made, so every row runs as any user.
#include "platform/posix/posix_file_rule.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace zephron {
namespace {

constexpr uid_t kDoor = 1000;     // the user the door runs as
constexpr uid_t kBbs = 2000;      // the BBS's user, who owns his node directories
constexpr uid_t kHostile = 3000;  // another user
constexpr gid_t kNodes = 500;     // the group of shared node directories
constexpr gid_t kStaff = 600;

using E = AclEntry;

Inode Dir(uid_t owner, gid_t group, mode_t mode, std::vector<AclEntry> acl = {}) {
  return {owner, group, static_cast<mode_t>(S_IFDIR | mode), 2, std::move(acl)};
}
Inode File(uid_t owner, gid_t group, mode_t mode, std::vector<AclEntry> acl = {}) {
  return {owner, group, static_cast<mode_t>(S_IFREG | mode), 1, std::move(acl)};
}

// An ACL with the three base entries of `mode` (its group bits as the mask where named
// entries are given) and `named`, as setfacl leaves it.
std::vector<AclEntry> Acl(mode_t mode, std::uint16_t owning_group,
                          std::vector<AclEntry> named = {}) {
  std::vector<AclEntry> acl{{E::kOwner, static_cast<std::uint16_t>(mode >> 6 & 7), 0},
                            {E::kOwningGroup, owning_group, 0}};
  acl.insert(acl.end(), named.begin(), named.end());
  acl.push_back({E::kMask, static_cast<std::uint16_t>(mode >> 3 & 7), 0});
  acl.push_back({E::kOther, static_cast<std::uint16_t>(mode & 7), 0});
  return acl;
}

TEST(FileRule, EachWriterOfTheDirectoryMustBeAbleToDoItHimself) {
  struct Row {
    const char* what;
    Inode dir;
    Inode file;
    bool read;
    bool write;
  } const rows[] = {
      // clang-format off
      {"the door's own node", Dir(kDoor, kDoor, 0755), File(kDoor, kDoor, 0600), true, true},
      {"a root 0755 node, root's 0600 file", Dir(0, 0, 0755), File(0, 0, 0600), true, true},
      {"his node, his 0600 file", Dir(kBbs, kBbs, 0700), File(kBbs, kBbs, 0600), true, true},
      {"his node, root's 0644 file", Dir(kBbs, kBbs, 0755), File(0, 0, 0644), true, false},
      {"his node, root's 0600 file", Dir(kBbs, kBbs, 0755), File(0, 0, 0600), false, false},
      // Whether he is of the file's group is not read.
      {"his node, root's 0640 file of his group", Dir(kBbs, kBbs, 0755), File(0, kBbs, 0640),
       false, false},
      // He may give himself the write bit back at any time.
      {"his 0555 node, root's 0600 file", Dir(kBbs, kBbs, 0555), File(0, 0, 0600), false, false},
      {"his 0555 node, his 0600 file", Dir(kBbs, kBbs, 0555), File(kBbs, kBbs, 0600), true, true},
      {"root:nodes 0775, a 0660 file of the group", Dir(0, kNodes, 0775),
       File(kBbs, kNodes, 0660), true, true},
      {"root:nodes 0775, a 0660 file of another group", Dir(0, kNodes, 0775),
       File(kBbs, kBbs, 0660), false, false},
      {"root:nodes 0775, root's 0640 file of the group", Dir(0, kNodes, 0775),
       File(0, kNodes, 0640), true, false},
      // Root's and the door's own files are theirs to read, whatever their owner bits.
      {"root:nodes 0775, root's 0044 file of the group", Dir(0, kNodes, 0775),
       File(0, kNodes, 0044), true, false},
      {"root:nodes 0775, the door's 0044 file of the group", Dir(0, kNodes, 0775),
       File(kDoor, kNodes, 0044), true, false},
      // Its owner may be one of the group.
      {"root:nodes 0775, a file of the group its owner may not read", Dir(0, kNodes, 0775),
       File(kBbs, kNodes, 0060), false, false},
      {"root:nodes 0757, a file all may read", Dir(0, kNodes, 0757), File(kBbs, kBbs, 0644),
       true, false},
      // Sticky: he may still move files in.
      {"root 01777, root's 0600 file", Dir(0, 0, 01777), File(0, 0, 0600), false, false},
      {"root 0777, a file all may write", Dir(0, 0, 0777), File(kBbs, kBbs, 0666), true, true},

      // A user the directory's ACL names with write is a writer of his own, groups unknown.
      {"root:nodes node, u:hostile:rwx, root:nodes 0640 file",
       Dir(0, kNodes, 0775, Acl(0775, 5, {{E::kUser, 7, kHostile}})),
       File(0, kNodes, 0640), false, false},
      {"root node, u:bbs:rwx, his 0600 file",
       Dir(0, 0, 0775, Acl(0775, 5, {{E::kUser, 7, kBbs}})), File(kBbs, kBbs, 0600), true, true},
      // The mask holds his write back.
      {"root node, u:hostile:rwx under an r-x mask, root's 0600 file",
       Dir(0, 0, 0755, Acl(0755, 5, {{E::kUser, 7, kHostile}})), File(0, 0, 0600), true, true},
      // The owning group's own entry, not the mask in the group bits, says whether it writes.
      {"root:nodes node, g::r-x, g:staff:rwx, a 0660 file of nodes",
       Dir(0, kNodes, 0775, Acl(0775, 5, {{E::kGroup, 7, kStaff}})),
       File(kBbs, kNodes, 0660), false, false},
      {"root:nodes node, g::r-x, g:staff:rwx, a 0660 file of staff",
       Dir(0, kNodes, 0775, Acl(0775, 5, {{E::kGroup, 7, kStaff}})),
       File(kBbs, kStaff, 0660), true, true},
      {"root node, g:nodes:rwx, a 0640 file of nodes",
       Dir(0, 0, 0775, Acl(0775, 5, {{E::kGroup, 7, kNodes}})), File(kBbs, kNodes, 0640),
       true, false},

      // The file's own ACL decides for each writer.
      {"nobody's node, root's 0644 file with u:bbs:---", Dir(kBbs, kBbs, 0755),
       File(0, 0, 0644, Acl(0644, 4, {{E::kUser, 0, kBbs}})), false, false},
      {"his node, root's file with u:bbs:rw- (his default ACL)", Dir(kBbs, kBbs, 0755),
       File(0, 0, 0660, Acl(0660, 4, {{E::kUser, 6, kBbs}})), true, true},
      {"his node, root's file with u:bbs:rw- under an r-- mask", Dir(kBbs, kBbs, 0755),
       File(0, 0, 0640, Acl(0640, 4, {{E::kUser, 6, kBbs}})), true, false},
      {"root:nodes 0775, root's file with g:nodes:r--", Dir(0, kNodes, 0775),
       File(0, 0, 0640, Acl(0640, 0, {{E::kGroup, 4, kNodes}})), true, false},
      // A member of nodes may also be in staff, or not: other decides then.
      {"root:nodes 0775, root's 0640 file of staff", Dir(0, kNodes, 0775),
       File(0, kStaff, 0640), false, false},
      // A named user on the file may be one of the directory's group.
      {"root:nodes 0775, a 0660 file of nodes with u:hostile:---", Dir(0, kNodes, 0775),
       File(kBbs, kNodes, 0660, Acl(0660, 6, {{E::kUser, 0, kHostile}})), false, false},
      {"root:nodes 0775, a 0640 file of nodes with u:door:---", Dir(0, kNodes, 0775),
       File(0, kNodes, 0640, Acl(0640, 4, {{E::kUser, 0, kDoor}})), true, false},
      {"root 0777, a 0666 file with u:hostile:---", Dir(0, 0, 0777),
       File(kBbs, kBbs, 0666, Acl(0666, 6, {{E::kUser, 0, kHostile}})), false, false},
      // clang-format on
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(EachWriterMay(row.dir, row.file, kMayRead, kDoor), row.read) << "read";
    EXPECT_EQ(EachWriterMay(row.dir, row.file, kMayWrite, kDoor), row.write) << "write";
  }
}

TEST(FileRule, OnlyRootAndTheDoorsUserMayChangeTheNames) {
  struct Row {
    const char* what;
    Inode dir;
    bool only_trusted;
  } const rows[] = {
      {"the door's 0755 node", Dir(kDoor, kDoor, 0755), true},
      {"root's 0555 node", Dir(0, 0, 0555), true},
      {"his 0555 node", Dir(kBbs, kBbs, 0555), false},
      {"root:nodes 0775", Dir(0, kNodes, 0775), false},
      {"root 01777", Dir(0, 0, 01777), false},
      {"root 0755 with u:hostile:rwx under the mask",
       Dir(0, 0, 0775, Acl(0775, 5, {{E::kUser, 7, kHostile}})), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(OnlyTrustedMayChange(row.dir, kDoor), row.only_trusted) << row.what;
  }
}

TEST(FileRule, LinksAreFollowedOnlyWhereNoOneElseCouldHavePutThem) {
  const auto link = [](uid_t owner, nlink_t links) {
    return Inode{owner, owner, S_IFLNK | 0777, links, {}};
  };
  struct Row {
    const char* what;
    Inode link;
    Inode dir;
    bool followed;
  } const rows[] = {
      {"root's link in root's 0755 directory", link(0, 1), Dir(0, 0, 0755), true},
      {"the door's link in its node", link(kDoor, 1), Dir(kDoor, kDoor, 0700), true},
      {"root's link in a sticky root 01777 directory", link(0, 1), Dir(0, 0, 01777), true},
      {"root's link with a second name", link(0, 2), Dir(0, 0, 01777), false},
      {"another user's link", link(kHostile, 1), Dir(0, 0, 0755), false},
      {"root's link in root:nodes 0775", link(0, 1), Dir(0, kNodes, 0775), false},
      {"root's link in the BBS user's node", link(0, 1), Dir(kBbs, kBbs, 0755), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LinkMayBeFollowed(row.link, row.dir, kDoor), row.followed) << row.what;
  }
}

TEST(FileRule, DirectoriesAndSecondNamesAreRefusedWherever) {
  EXPECT_EQ(RefusedAnyway(S_IFDIR | 0755, 2), EISDIR);
  EXPECT_EQ(RefusedAnyway(S_IFREG | 0644, 2), EACCES);
  EXPECT_EQ(RefusedAnyway(S_IFREG | 0644, 1), 0);
  EXPECT_EQ(RefusedAnyway(S_IFREG | 0644, 0), 0) << "a deleted file held open is itself";
  EXPECT_EQ(RefusedAnyway(S_IFIFO | 0600, 1), 0);
}

// The extended attribute's form: version 2, then tag, permissions and id of each entry,
// little-endian.
std::vector<unsigned char> Encoded(std::uint32_t version, const std::vector<AclEntry>& entries) {
  std::vector<unsigned char> bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  put(version, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.perm, 2);
    put(entry.id, 4);
  }
  return bytes;
}

TEST(FileRule, AclsAreParsedOnlyInTheFormTheKernelWrites) {
  const std::vector<AclEntry> named = Acl(0750, 5, {{E::kUser, 7, kBbs}, {E::kGroup, 6, kNodes}});
  {
    const std::vector<unsigned char> bytes = Encoded(2, named);
    const auto parsed = ParseAcl(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
      EXPECT_EQ((*parsed)[i].tag, named[i].tag) << i;
      EXPECT_EQ((*parsed)[i].perm, named[i].perm) << i;
      if (named[i].tag == E::kUser || named[i].tag == E::kGroup) {
        EXPECT_EQ((*parsed)[i].id, named[i].id) << i;
      }
    }
  }
  const std::vector<AclEntry> base{{E::kOwner, 6, 0}, {E::kOwningGroup, 4, 0}, {E::kOther, 4, 0}};
  struct Row {
    const char* what;
    std::vector<unsigned char> bytes;
    bool valid;
  } const rows[] = {
      {"the three base entries alone", Encoded(2, base), true},
      {"version 1", Encoded(1, base), false},
      {"the version alone", Encoded(2, {}), false},
      {"shorter than a version", {2, 0}, false},
      {"half an entry more",
       [&] {
         std::vector<unsigned char> b = Encoded(2, base);
         b.insert(b.end(), 4, 0);
         return b;
       }(),
       false},
      {"no mask beside a named user",
       Encoded(
           2, {{E::kOwner, 6, 0}, {E::kUser, 6, kBbs}, {E::kOwningGroup, 4, 0}, {E::kOther, 4, 0}}),
       false},
      {"a named user twice", Encoded(2, Acl(0660, 6, {{E::kUser, 6, kBbs}, {E::kUser, 0, kBbs}})),
       false},
      {"no other entry", Encoded(2, {{E::kOwner, 6, 0}, {E::kOwningGroup, 4, 0}}), false},
      {"two owner entries",
       Encoded(2,
               {{E::kOwner, 6, 0}, {E::kOwner, 6, 0}, {E::kOwningGroup, 4, 0}, {E::kOther, 4, 0}}),
       false},
      {"an unknown tag",
       Encoded(2, {{E::kOwner, 6, 0}, {0x40, 6, 0}, {E::kOwningGroup, 4, 0}, {E::kOther, 4, 0}}),
       false},
      {"a permission past rwx",
       Encoded(2, {{E::kOwner, 8, 0}, {E::kOwningGroup, 4, 0}, {E::kOther, 4, 0}}), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseAcl(row.bytes.data(), row.bytes.size()).has_value(), row.valid) << row.what;
  }
}

TEST(FileRule, WhichMountsAreTrusted) {
  constexpr uid_t kSelf = 1000;
  struct Row {
    const char* type;
    const char* options;
    unsigned major;
    bool trusted;
  } const rows[] = {
      {"tmpfs", "rw,size=1k", 0, true},
      {"overlay", "rw,lowerdir=/a,upperdir=/b", 0, true},
      {"fuseblk", "rw,user_id=0", 0, true},  // on a disk: root mounts it
      {"fuse", "rw,user_id=0,group_id=0", 0, true},
      {"fuse.sshfs", "user_id=1000,group_id=1000", 0, true},
      {"fuse.sshfs", "rw,user_id=1001,group_id=1000", 0, false},
      {"fuse", "rw,allow_other", 0, false},  // names no mounter
      {"fuse", "rw,user_id=1000,user_id=1001", 0, false},
      {"fuse", "rw,user_id=", 0, false},
      {"fuse", "rw,user_id=0x0", 0, false},
      {"fuse.user_id=0", "rw,user_id=1001", 0, false},
      {"fuse", "rw,user_id=+1000", 0, false},
      {"fuse", "rw,user_id=18446744073709551616", 0, false},  // past 64 bits
      {"fuse", "rw,user_id=1001", 8, true},  // a device number: a disk, which root mounted
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.options);
    MountFacts facts;
    facts.type = row.type;
    facts.super_options = row.options;
    facts.major = row.major;
    EXPECT_EQ(TrustedMount(&facts, kSelf), row.trusted);
  }
  EXPECT_FALSE(TrustedMount(nullptr, kSelf)) << "a mount no table names";
}

}  // namespace
}  // namespace zephron
