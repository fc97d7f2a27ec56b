#include "platform/posix/posix_file_rule.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace zephron {

namespace {

std::uint32_t Little(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

bool Named(std::uint16_t tag) { return tag == AclEntry::kUser || tag == AclEntry::kGroup; }

// The entries the kernel checks `file` by: its ACL, or the three its mode stands for.
std::vector<AclEntry> EntriesOf(const Inode& file) {
  if (!file.acl.empty()) return file.acl;
  return {{AclEntry::kOwner, static_cast<std::uint16_t>(file.mode >> 6 & 7), 0},
          {AclEntry::kOwningGroup, static_cast<std::uint16_t>(file.mode >> 3 & 7), 0},
          {AclEntry::kOther, static_cast<std::uint16_t>(file.mode & 7), 0}};
}

// What an entry grants, after the mask where one holds it back.
unsigned Granted(const AclEntry& entry, const std::vector<AclEntry>& entries) {
  unsigned perm = entry.perm;
  if (entry.tag == AclEntry::kOwner || entry.tag == AclEntry::kOther) return perm;
  for (const AclEntry& mask : entries) {
    if (mask.tag == AclEntry::kMask) perm &= mask.perm;
  }
  return perm;
}

bool IsGroupEntry(const AclEntry& entry) {
  return entry.tag == AclEntry::kOwningGroup || entry.tag == AclEntry::kGroup;
}

// The id a group entry stands for: the file's group for the owning one.
std::uint32_t GroupOf(const AclEntry& entry, const Inode& file) {
  return entry.tag == AclEntry::kOwningGroup ? file.group : entry.id;
}

}  // namespace

std::optional<std::vector<AclEntry>> ParseAcl(const unsigned char* data, std::size_t size) {
  if (size < 4 || (size - 4) % 8 != 0 || Little(data, 4) != 2) return std::nullopt;
  std::vector<AclEntry> entries;
  int owner = 0, owning_group = 0, other = 0, mask = 0;
  bool named = false;
  for (std::size_t at = 4; at < size; at += 8) {
    AclEntry entry{static_cast<std::uint16_t>(Little(data + at, 2)),
                   static_cast<std::uint16_t>(Little(data + at + 2, 2)), Little(data + at + 4, 4)};
    if (entry.perm > 7) return std::nullopt;
    switch (entry.tag) {
      case AclEntry::kOwner: ++owner; break;
      case AclEntry::kOwningGroup: ++owning_group; break;
      case AclEntry::kOther: ++other; break;
      case AclEntry::kMask: ++mask; break;
      case AclEntry::kUser:
      case AclEntry::kGroup: named = true; break;
      default: return std::nullopt;
    }
    if (Named(entry.tag)) {
      for (const AclEntry& seen : entries) {
        if (seen.tag == entry.tag && seen.id == entry.id) return std::nullopt;
      }
    }
    entries.push_back(entry);
  }
  if (owner != 1 || owning_group != 1 || other != 1 || mask > 1 || (named && mask == 0)) {
    return std::nullopt;
  }
  return entries;
}

Inode FromStatus(const struct stat& st) {
  return {st.st_uid, st.st_gid, st.st_mode, st.st_nlink, {}};
}

bool Trusted(uid_t user, uid_t door) { return user == 0 || user == door; }

std::vector<Writer> Writers(const Inode& dir, uid_t door) {
  std::vector<Writer> writers;
  // The owner may give himself the write bit back at any time.
  if (!Trusted(dir.owner, door)) writers.push_back({Writer::kUser, dir.owner});
  if (dir.acl.empty()) {
    if ((dir.mode & S_IWGRP) != 0) writers.push_back({Writer::kGroupMember, dir.group});
    if ((dir.mode & S_IWOTH) != 0) writers.push_back({Writer::kAnyone, 0});
    return writers;
  }
  for (const AclEntry& entry : dir.acl) {
    if ((Granted(entry, dir.acl) & kMayWrite) == 0) continue;
    switch (entry.tag) {
      case AclEntry::kUser:
        if (!Trusted(entry.id, door)) writers.push_back({Writer::kUser, entry.id});
        break;
      case AclEntry::kOwningGroup: writers.push_back({Writer::kGroupMember, dir.group}); break;
      case AclEntry::kGroup: writers.push_back({Writer::kGroupMember, entry.id}); break;
      case AclEntry::kOther: writers.push_back({Writer::kAnyone, 0}); break;
      default: break;  // the owner is counted above, the mask grants nothing itself
    }
  }
  return writers;
}

bool GroupBitsMayWrite(mode_t dir_mode) { return (dir_mode & S_IWGRP) != 0; }

// The kernel takes the owner's entry for the owner, a named user's for him, then any entry of
// a group he is in (the access is granted when one of them grants it), else the other entry.
// His groups are not known here: where they decide, every entry they could bring in must
// grant, which fails closed.
bool May(const Writer& who, const Inode& file, unsigned want, uid_t door) {
  const std::vector<AclEntry> entries = EntriesOf(file);
  const auto grants = [&](const AclEntry& entry) {
    return (Granted(entry, entries) & want) == want;
  };
  // Whatever groups he is in, or none.
  const auto by_any_groups = [&] {
    return std::all_of(entries.begin(), entries.end(), [&](const AclEntry& entry) {
      return !(IsGroupEntry(entry) || entry.tag == AclEntry::kOther) || grants(entry);
    });
  };
  if (who.kind == Writer::kUser) {
    if (who.id == file.owner) {
      return std::all_of(entries.begin(), entries.end(), [&](const AclEntry& entry) {
        return entry.tag != AclEntry::kOwner || grants(entry);
      });
    }
    for (const AclEntry& entry : entries) {
      if (entry.tag == AclEntry::kUser && entry.id == who.id) return grants(entry);
    }
    return by_any_groups();
  }
  // A member of a group, or anyone: he may be the file's owner or any user it names, unless
  // that is root or the door's user, who are not among the writers.
  for (const AclEntry& entry : entries) {
    const bool owner = entry.tag == AclEntry::kOwner && !Trusted(file.owner, door);
    const bool user = entry.tag == AclEntry::kUser && !Trusted(entry.id, door);
    if ((owner || user) && !grants(entry)) return false;
  }
  if (who.kind == Writer::kGroupMember) {
    bool entry_of_his = false;
    for (const AclEntry& entry : entries) {
      if (!IsGroupEntry(entry) || GroupOf(entry, file) != who.id) continue;
      entry_of_his = true;
      if (grants(entry)) return true;  // he is in that group, whatever others he is in
    }
    if (entry_of_his) return false;
  }
  return by_any_groups();
}

bool EachWriterMay(const Inode& dir, const Inode& file, unsigned want, uid_t door) {
  const std::vector<Writer> writers = Writers(dir, door);
  return std::all_of(writers.begin(), writers.end(),
                     [&](const Writer& who) { return May(who, file, want, door); });
}

bool OnlyTrustedMayChange(const Inode& dir, uid_t door) {
  return Trusted(dir.owner, door) && (dir.mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool LinkMayBeFollowed(const Inode& link, const Inode& dir, uid_t door) {
  // A second name may have been made by anyone where fs.protected_hardlinks is 0, in any
  // directory he may write, and it is the same link as the sysop's first.
  if (!Trusted(link.owner, door) || link.links > 1) return false;
  // In a sticky directory others may add names but move none of the sysop's.
  return OnlyTrustedMayChange(dir, door) || (Trusted(dir.owner, door) && (dir.mode & S_ISVTX) != 0);
}

int RefusedAnyway(mode_t mode, nlink_t links) {
  if (S_ISDIR(mode)) return EISDIR;  // it opens for reading, but it is no file to read
  if (links > 1) return EACCES;
  return 0;
}

bool IsFuse(std::string_view type) { return type == "fuse" || type.substr(0, 5) == "fuse."; }

bool TrustedMount(const MountFacts* mount, uid_t self) {
  if (mount == nullptr) return false;
  if (mount->major != 0 || !IsFuse(mount->type)) return true;
  // The kernel writes the mounter it keeps; the source, which he names himself, is not read.
  // Every user_id there must be trusted, and one must be there.
  bool named = false;
  std::string_view options = mount->super_options;
  while (!options.empty()) {
    const std::string_view option = options.substr(0, options.find(','));
    options.remove_prefix(std::min(options.size(), option.size() + 1));
    if (option.substr(0, 8) != "user_id=") continue;
    const std::string_view digits = option.substr(8);
    std::uint64_t user = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), user);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return false;  // not a number the kernel writes: fails closed
    }
    if (user != 0 && user != self) return false;
    named = true;
  }
  return named;
}

}  // namespace zephron
