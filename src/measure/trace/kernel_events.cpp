/*
 * Decodes raw kernel event payloads into image ranges and interrupt samples, and maps routine
 * addresses to image names. Callers store decoded images with record_kernel_image and later pass
 * the list to driver_of. Each decoder checks provider, opcode and size before reading a field, and
 * returns nothing for an event it does not handle.
 */
#include "measure/trace/kernel_events.h"

#include <limits>

#include "core/byte_fields.h"
#include "core/text.h"

namespace kova::measure {
namespace {

// Where the upper, kernel half of the x64 address space begins; images based below it are left
// out.
constexpr std::uint64_t kKernelSpaceStart = 0xFFFF800000000000ULL;
// Covers the base at 0, the size at 8 and the start of the name at 56, so the unchecked
// dereferences in decode_kernel_image have data behind them.
constexpr std::size_t kImageMinimumBytes = 64;
constexpr std::size_t kImageNameOffset = 56;
constexpr std::size_t kPerfInfoMinimumBytes = 16;

// The UTF-16 text from `offset` to its zero unit or the data's end; an odd last byte
// is left out, invalid text replaced.
std::string utf16_text_at(std::span<const std::uint8_t> data, std::size_t offset) {
  std::u16string units;
  // The condition guarantees two bytes for each read. With 65 bytes and offset 56, units at 56,
  // 58, 60 and 62 are read and byte 64 is not.
  for (std::size_t at = offset; at + 2 <= data.size(); at += 2) {
    const auto unit = *read_field<std::uint16_t>(data, at);
    if (unit == 0) break;
    units.push_back(static_cast<char16_t>(unit));
  }
  return text::utf16_to_utf8(units);
}

std::string after_last_separator(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::optional<KernelImageRange> decode_kernel_image(const platform::EventRecord& record) {
  if (record.provider != kImageClass) return std::nullopt;
  if (record.opcode != 10 && record.opcode != 3 && record.opcode != 4) return std::nullopt;
  if (record.user_data.size() < kImageMinimumBytes) return std::nullopt;
  const auto base = *read_field<std::uint64_t>(record.user_data, 0);
  if (base < kKernelSpaceStart) return std::nullopt;
  std::string name = after_last_separator(utf16_text_at(record.user_data, kImageNameOffset));
  if (name.empty()) return std::nullopt;
  return KernelImageRange{base, *read_field<std::uint64_t>(record.user_data, 8), std::move(name)};
}

void record_kernel_image(std::vector<KernelImageRange>& images, KernelImageRange image) {
  // The first record for a base wins, so repeated image events add no duplicates.
  for (const auto& known : images)
    if (known.base == image.base) return;
  images.push_back(std::move(image));
}

// The reference points into `images` or to the static name, so it must not be kept across a change
// to the list.
const std::string& driver_of(const std::vector<KernelImageRange>& images, std::uint64_t address) {
  static const std::string unresolved = kUnresolvedDriver;
  for (const auto& image : images) {
    // Clamped so that base + size cannot wrap to a small number. The end is exclusive: size 0x1000
    // covers base + 0xFFF but not base + 0x1000, and size 0 matches nothing.
    const std::uint64_t end = image.size > std::numeric_limits<std::uint64_t>::max() - image.base
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : image.base + image.size;
    if (image.base <= address && address < end) return image.name;
  }
  return unresolved;
}

std::optional<PerfInfoSample> decode_perfinfo(const platform::EventRecord& record) {
  if (record.provider != kPerfInfoClass || record.user_data.size() < kPerfInfoMinimumBytes) return std::nullopt;
  PerfInfoSample sample;
  switch (record.opcode) {
    case 68:
    case 69: sample.kind = InterruptKind::dpc; break;
    case 67: sample.kind = InterruptKind::isr; break;
    case 50: sample.kind = InterruptKind::isr_msi; break;
    default: return std::nullopt;
  }
  const auto start = *read_field<std::uint64_t>(record.user_data, 0);
  // A start after the stamp is a negative count (computed without overflow).
  const auto stamp = static_cast<std::uint64_t>(record.timestamp);
  // Stamp 1000 with start 400 gives 600, start 1200 gives -1. The sign test is needed because a
  // negative timestamp becomes a huge unsigned stamp.
  sample.ticks = start > stamp || record.timestamp < 0 ? -1 : static_cast<std::int64_t>(stamp - start);
  sample.routine = *read_field<std::uint64_t>(record.user_data, 8);
  return sample;
}

}  // namespace kova::measure
