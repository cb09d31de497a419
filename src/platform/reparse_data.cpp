#include "platform/reparse_data.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tesmari::platform {
namespace {

// The documented layout of the reparse data buffer (little-endian, as every Windows
// machine): a 32-bit tag, the 16-bit length of the data after the 8-byte header, 16
// reserved bits. The data of a symbolic link and of a junction (a mount point) start
// alike: the byte offset and length of the substitute name, then of the print name, four
// 16-bit numbers, both names counted from the start of a buffer of UTF-16 text; a
// symbolic link's have a 32-bit flags word before that buffer.
constexpr std::uint32_t kSymbolicLinkTag = 0xA000000C;
constexpr std::uint32_t kMountPointTag = 0xA0000003;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kNameFieldsBytes = 8;
constexpr std::size_t kFlagsBytes = 4;
// The flag of a symbolic link whose substitute name is relative to the link's folder.
constexpr std::uint32_t kRelativeFlag = 1;

template <typename T>
T read_at(std::span<const unsigned char> bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// An absolute substitute name as the path a program names; nothing when no such path
// names it.
std::optional<std::u16string> program_path(std::u16string_view name) {
  constexpr std::u16string_view kPrefix = u"\\??\\";
  constexpr std::u16string_view kSharePrefix = u"\\??\\UNC\\";
  if (name.starts_with(kSharePrefix)) {
    return u"\\\\" + std::u16string(name.substr(kSharePrefix.size()));
  }
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // A drive letter and its colon; "Volume{...}" and other device names have none.
  if (name.size() < 2 || name[1] != u':') return std::nullopt;
  return std::u16string(name);
}

}  // namespace

std::optional<std::u16string> reparse_link_target(std::span<const unsigned char> data) {
  if (data.size() < kHeaderBytes + kNameFieldsBytes) return std::nullopt;
  const auto tag = read_at<std::uint32_t>(data, 0);
  const bool symbolic_link = tag == kSymbolicLinkTag;
  if (!symbolic_link && tag != kMountPointTag) return std::nullopt;
  const auto name_offset = read_at<std::uint16_t>(data, kHeaderBytes);
  const auto name_bytes = read_at<std::uint16_t>(data, kHeaderBytes + 2);
  std::size_t names_at = kHeaderBytes + kNameFieldsBytes;
  bool relative = false;
  if (symbolic_link) {
    if (data.size() < names_at + kFlagsBytes) return std::nullopt;
    relative = (read_at<std::uint32_t>(data, names_at) & kRelativeFlag) != 0;
    names_at += kFlagsBytes;
  }
  if (names_at + name_offset + name_bytes > data.size()) return std::nullopt;
  std::u16string name(name_bytes / sizeof(char16_t), u'\0');
  std::memcpy(name.data(), data.data() + names_at + name_offset, name.size() * sizeof(char16_t));
  if (relative) return name;
  return program_path(name);
}

}  // namespace tesmari::platform
