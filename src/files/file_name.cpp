#include "files/file_name.h"

#include <algorithm>
#include <array>

namespace zephron {

namespace {

constexpr std::array<std::string_view, 9> kDeviceWords = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                          "LPT1", "LPT2", "LPT3", "PIPE"};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// What the name checks make of a byte, looked up: every byte of every name passes them.
// Control bytes and "+,;<=>[]| are forbidden; the dot, the wild cards and every style's
// separators are looked at closer; any other byte only goes on.
constexpr unsigned char kOrdinary = 0;
constexpr unsigned char kForbiddenByte = 1;
constexpr unsigned char kLookCloser = 2;
constexpr std::array<unsigned char, 256> kNameBytes = [] {
  std::array<unsigned char, 256> bytes{};
  for (unsigned char c = 0; c < 32; ++c) bytes[c] = kForbiddenByte;
  for (char c : std::string_view("\"+,;<=>[]|")) {
    bytes[static_cast<unsigned char>(c)] = kForbiddenByte;
  }
  for (char c : std::string_view("./\\*?")) bytes[static_cast<unsigned char>(c)] = kLookCloser;
  return bytes;
}();

constexpr bool SeparatorsLookedCloser(const PathStyle& style) {
  for (char c : style.separators) {
    if (kNameBytes[static_cast<unsigned char>(c)] != kLookCloser) return false;
  }
  return true;
}
static_assert(SeparatorsLookedCloser(kPosixPaths) && SeparatorsLookedCloser(kWindowsPaths));

bool IsOrdinary(char c) { return kNameBytes[static_cast<unsigned char>(c)] == kOrdinary; }
bool IsForbidden(char c) { return kNameBytes[static_cast<unsigned char>(c)] == kForbiddenByte; }

// The separators of a style, compared at once: a style has one or two.
class Separators {
 public:
  explicit Separators(const PathStyle& style)
      : one_(style.separators.front()), other_(style.separators.back()) {}
  bool operator()(char c) const { return c == one_ || c == other_; }

 private:
  char one_;
  char other_;
};

bool IsSeparator(char c, const PathStyle& style) { return Separators(style)(c); }

// The place of the first separator at or after `start`, or npos.
std::size_t FindSeparator(std::string_view path, std::size_t start, const PathStyle& style) {
  const Separators separator(style);
  for (std::size_t i = start; i < path.size(); ++i) {
    if (separator(path[i])) return i;
  }
  return std::string_view::npos;
}

bool HasDrive(std::string_view name, const PathStyle& style) {
  return style.drives && name.size() >= 2 && name[1] == ':' && Upper(name[0]) >= 'A' &&
         Upper(name[0]) <= 'Z';
}

// The part of a full path above its first component: a drive ("C:") or a share
// ("\\SERVER\SHARE") where the system has them, nothing where paths start at "/".
std::size_t RootLength(std::string_view path, const PathStyle& style) {
  if (HasDrive(path, style)) return 2;
  if (!style.drives || path.size() < 2 || !IsSeparator(path[0], style) ||
      !IsSeparator(path[1], style)) {
    return 0;
  }
  std::size_t end = FindSeparator(path, 2, style);
  if (end != std::string_view::npos) end = FindSeparator(path, end + 1, style);
  return end == std::string_view::npos ? path.size() : end;
}

// Calls `visit` with each component of `path`, empty ones included.
template <typename F>
void ForEachComponent(std::string_view path, const PathStyle& style, F&& visit) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = FindSeparator(path, start, style);
    if (end == std::string_view::npos) end = path.size();
    visit(path.substr(start, end - start));
    start = end + 1;
  }
}

// "./X" and "X", or "A//X" and "A/X", name one file, and the check for a file already open
// compares completed names. ".." stays: behind a symbolic link it leads elsewhere.
std::string WithoutEmptyOrDotComponentsInUpperCase(std::string_view path, const PathStyle& style) {
  const std::size_t root = RootLength(path, style);
  std::string out;
  out.reserve(path.size() + 1);
  out += path.substr(0, root);
  ForEachComponent(path.substr(root), style, [&](std::string_view component) {
    if (!component.empty() && component != ".") {
      out += style.separator;
      out += component;
    }
  });
  if (out.size() == root) out += style.separator;
  for (char& c : out) c = Upper(c);
  return out;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

bool HasDeviceForm(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  return std::any_of(kDeviceWords.begin(), kDeviceWords.end(), [&](std::string_view word) {
    return EqualIgnoringCase(word, name.substr(0, 4));
  });
}

// The host's own length limit on paths is far above ours, so only what the caller can
// control is checked: the name as given, never the directory the program runs in.
NameFault FindNameFault(std::string_view name, const PathStyle& style) {
  if (name.size() > kMaxNameLength) return NameFault::Syntax;
  const Separators separator(style);
  const char* const end = name.data() + name.size();
  // The component in hand: where it starts, its dots, and whether it has a wild card.
  const char* start = name.data();
  std::size_t dots = 0;
  bool wildcard = false;
  for (const char* p = start;; ++p) {
    while (p != end && IsOrdinary(*p)) ++p;
    if (p == end || separator(*p)) {
      if (dots > 1 && std::string_view(start, static_cast<std::size_t>(p - start)) != "..") {
        return NameFault::Syntax;
      }
      if (p == end) break;
      start = p + 1;
      dots = 0;
      wildcard = false;
    } else if (IsForbidden(*p)) {
      return NameFault::Syntax;
    } else if (*p == '.') {
      ++dots;
    } else if (*p == '*' || *p == '?') {
      wildcard = true;
    }
  }
  return wildcard ? NameFault::Wildcard : NameFault::None;
}

const std::string& CurrentDirectory::Path() {
  if (!path_) path_ = fs_.CurrentDirectory();
  return *path_;
}

// A name with a drive of its own or a leading separator starts there (a separator alone: at
// the root of the current drive); any other name is placed under the current directory.
std::string CompleteName(std::string_view name, const PathStyle& style,
                         CurrentDirectory& current_directory) {
  std::string_view rest = name;
  std::string_view drive;
  if (HasDrive(rest, style)) {
    drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  auto current = [&current_directory]() -> const std::string& { return current_directory.Path(); };
  std::string full;
  if (drive.empty() && RootLength(rest, style) > 0) {
    full = name;  // a path that starts at a share
  } else if (!rest.empty() && IsSeparator(rest.front(), style)) {
    if (drive.empty() && style.drives) {
      drive = std::string_view(current()).substr(0, RootLength(current(), style));
    }
    full.append(drive).append(rest);
  } else if (drive.empty() ||
             (HasDrive(current(), style) && EqualIgnoringCase(drive, current().substr(0, 2)))) {
    full.append(current()).append(1, style.separator).append(rest);
  } else {
    // Another drive's own current directory is not known here: its root stands in.
    full.append(drive).append(1, style.separator).append(rest);
  }
  return WithoutEmptyOrDotComponentsInUpperCase(full, style);
}

// BBS packages on Linux write their drop files in any letter case.
void OtherSpelling::Visit(std::string_view entry) {
  if (entry == name_ || !EqualIgnoringCase(entry, name_)) return;
  if (!found_ || entry < *found_) found_ = std::string(entry);
}

}  // namespace zephron
