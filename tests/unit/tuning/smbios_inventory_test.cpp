// The SMBIOS reader over small hand-made tables: the read's size checks and the
// parse's edge cases, each a few bytes.
#include "tuning/smbios/smbios_inventory.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "json/json.h"
#include "tuning/smbios/smbios_table.h"

namespace kova::tuning {
namespace {

using Bytes = std::vector<std::uint8_t>;

// GetSystemFirmwareTable answering fixed data, or a fixed size with nothing behind it.
class FixedFirmware final : public platform::Firmware {
 public:
  // The size is read from the member data_ and not from the moved-from parameter, which works
  // because data_ is declared before size_ and members are initialised in declaration order. Empty
  // data gives size 0, which stands for a machine without a table.
  explicit FixedFirmware(Bytes data)
      : data_(std::move(data)), size_(static_cast<std::uint32_t>(data_.size())) {}
  // Lets the announced size and the returned count disagree with the data, so a size beyond the
  // limit can be tested without allocating that much.
  FixedFirmware(Bytes data, std::uint32_t claimed, std::uint32_t read)
      : data_(std::move(data)), size_(claimed), read_(read) {}
  platform::FirmwareTableAnswer system_firmware_table(std::uint32_t provider,
                                                      std::uint32_t table_id,
                                                      std::span<std::uint8_t> buffer) override {
    EXPECT_EQ(provider, platform::kFirmwareProviderRsmb);
    EXPECT_EQ(table_id, 0u);
    if (size_ == 0) return {0, 1};
    // Follows the Windows calling pattern: a buffer that is too small gets the needed size and the
    // insufficient-buffer code, and nothing is copied. The caller asks once for the size and again
    // for the bytes.
    if (buffer.size() < size_) return {size_, 122};
    // The claimed size can be larger than the data, so the copy is bounded by what exists as well
    // as by the buffer.
    std::copy(data_.begin(), data_.begin() + std::min(data_.size(), buffer.size()), buffer.begin());
    return {read_.value_or(size_), 0};
  }

 private:
  Bytes data_;
  std::uint32_t size_;
  // When unset, the read reports the announced size, as a normal read does.
  std::optional<std::uint32_t> read_;
};

// One structure: the formatted area (type, length and handle first) and its strings.
Bytes structure(std::uint8_t type, Bytes area_after_header,
                std::initializer_list<std::string> strings) {
  // The length byte covers the four header bytes plus the area but not the strings. It is one
  // byte, so an area here can be at most 251 bytes.
  Bytes out = {type, static_cast<std::uint8_t>(area_after_header.size() + 4), 0, 0};
  out.insert(out.end(), area_after_header.begin(), area_after_header.end());
  for (const auto& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // A string set ends with an empty string. After real strings one extra NUL does that, but an
  // empty set needs two: structure(8, {}, {}) gives 8, 4, 0, 0, 0, 0.
  if (strings.size() == 0) out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes table(std::initializer_list<Bytes> structures) {
  Bytes body;
  for (const auto& s : structures) body.insert(body.end(), s.begin(), s.end());
  // The eight-byte header that precedes the structures: version 3.4 in the second and third bytes,
  // then the body length in four bytes, lowest first, not counting the header itself.
  Bytes out = {0, 3, 4, 0};
  const auto length = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A type-17 formatted area after the header, `length` bytes long in all.
Bytes memory_area(std::size_t length, std::uint16_t size, std::uint32_t extended = 0) {
  // Offsets below are counted from the start of the structure, as in the SMBIOS tables, while this
  // vector starts after the header; hence the 4 subtracted throughout.
  Bytes a(length - 4, 0);
  const auto put16 = [&](std::size_t at, std::uint16_t v) {
    // Fields beyond a short area are dropped. At length 0x1F the vector has 27 bytes: the low half
    // of the extended size at 0x1C fits, the high half at 0x1E does not, so the field is cut in
    // two.
    if (at + 1 - 4 < a.size()) {
      a[at - 4] = static_cast<std::uint8_t>(v);
      a[at - 3] = static_cast<std::uint8_t>(v >> 8);
    }
  };
  put16(0x0C, size);
  put16(0x1C, static_cast<std::uint16_t>(extended));
  put16(0x1E, static_cast<std::uint16_t>(extended >> 16));
  return a;
}

Bytes with(Bytes area, std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
  std::size_t at = offset - 4;
  // at() throws when a byte falls outside the area, so a mistyped offset stops the test and does
  // not corrupt memory.
  for (auto b : bytes) area.at(at++) = b;
  return area;
}

Result<SmbiosInventory> parsed(const Bytes& data) {
  FixedFirmware firmware(data);
  return read_smbios_inventory(firmware);
}

TEST(SmbiosReadTest, TheSizeAndTheReadAreCheckedBeforeAnyParse) {
  const Bytes empty_table = table({});
  // Exactly the largest accepted size. One byte more is refused in a later case.
  Bytes four_mib(kSmbiosMaxSize, 0);
  four_mib[4] = 0;  // an empty structure table: the rest is padding
  struct Case {
    const char* what;
    FixedFirmware firmware;
    std::string error;  // empty: read
  };
  // Seven bytes cannot hold the eight-byte header. The second call must return exactly the
  // announced size, so 7 and 9 both fail against 8. In the last case the header claims 5 bytes of
  // structures while 4 follow. The array is not const because the firmware call is a non-const
  // method.
  Case cases[] = {
      {"no SMBIOS", FixedFirmware(Bytes{}), "GetSystemFirmwareTable 未返回有效 SMBIOS 大小"},
      {"seven bytes", FixedFirmware(Bytes(7, 0)), "GetSystemFirmwareTable 未返回有效 SMBIOS 大小"},
      {"4 MiB", FixedFirmware(four_mib), ""},
      {"4 MiB and one byte", FixedFirmware(Bytes{}, kSmbiosMaxSize + 1, 8),
       "GetSystemFirmwareTable 未返回有效 SMBIOS 大小"},
      {"read returns too little", FixedFirmware(empty_table, 8, 7),
       "GetSystemFirmwareTable 读取 SMBIOS 失败"},
      {"read returns too much", FixedFirmware(empty_table, 8, 9),
       "GetSystemFirmwareTable 读取 SMBIOS 失败"},
      {"header claims more", FixedFirmware(Bytes{0, 3, 4, 0, 5, 0, 0, 0, 127, 4, 0, 0}),
       "SMBIOS 表长度超过返回缓冲区"},
  };
  for (auto& c : cases) {
    auto data = read_smbios_table(c.firmware);
    if (c.error.empty()) {
      EXPECT_TRUE(data) << c.what << ": " << data.error().message;
    } else {
      ASSERT_FALSE(data) << c.what;
      EXPECT_EQ(data.error().message, c.error) << c.what;
    }
  }
}

TEST(SmbiosParseTest, MalformedStructuresFailTheWholeParse) {
  // A well-formed structure placed before the broken one, which shows that what was already parsed
  // is not returned once a later structure fails.
  const Bytes bios = structure(0, Bytes(0x16, 0), {});
  struct Case {
    const char* what;
    Bytes data;
    std::string error;
  };
  // Length 3 is shorter than the header itself, and 0x20 reaches past the 6 bytes left. Type 200
  // is not one the inventory decodes, yet its strings must still be walked to find where the next
  // structure starts, so its missing terminator is an error too.
  const Case cases[] = {
      {"length below 4", table({bios, Bytes{17, 3, 0, 0, 0, 0}}), "SMBIOS 结构 17 长度无效"},
      {"area past the end", table({bios, Bytes{2, 0x20, 0, 0, 0, 0}}), "SMBIOS 结构 2 长度无效"},
      {"area ends at the end", table({bios, Bytes{1, 4, 0, 0}}), "SMBIOS 字符串区缺失"},
      {"unclosed set in a skipped type", table({bios, Bytes{200, 4, 0, 0, 'a', 0}}),
       "SMBIOS 字符串区没有双零终止符"},
      {"set of one NUL", table({Bytes{200, 4, 0, 0, 0}}), "SMBIOS 字符串区没有双零终止符"},
  };
  for (const auto& c : cases) {
    auto inventory = parsed(c.data);
    ASSERT_FALSE(inventory) << c.what;
    EXPECT_EQ(inventory.error().message, c.error) << c.what;
  }
}

TEST(SmbiosParseTest, IdentityStringsAreTrimmedPlaceholdersGoAndTheLastStructureDecides) {
  const Bytes board_area = {1, 2, 3};
  // The second board replaces the first as a whole. Its string numbers 1, 0 and 9 give "Second",
  // no string, and a number past the set, so product and version become null and "Board" and "v1"
  // do not survive. The placeholder is recognised despite its padding and capitals. The structure
  // after type 127 is never read.
  const auto inventory = parsed(table({
      structure(0, with(Bytes(0x16, 0), 0x04, {1, 2}), {"  Contoso BIOS\t", "1.0"}),
      structure(1, {1, 2, 3}, {"  TO BE FILLED BY O.E.M.  ", "Default string", " Z1 "}),
      structure(2, board_area, {"First", "Board", "v1"}),
      structure(2, {1, 0, 9}, {"Second"}),
      structure(8, {}, {}),  // no strings: the next structure starts after two NULs
      structure(127, {}, {}),
      structure(2, board_area, {"after the end", "x", "y"}),
  }));
  ASSERT_TRUE(inventory) << inventory.error().message;
  // Absent strings are written as null and not left out, so the keys stay the same on every
  // machine.
  EXPECT_EQ(
      json::write_compact(smbios_identity_json(*inventory)),
      R"({"smbios_major":3,"smbios_minor":4,"bios_vendor":"Contoso BIOS","bios_version":"1.0",)"
      R"("bios_release_date":null,"system_manufacturer":null,"system_product":null,"system_version":"Z1",)"
      R"("baseboard_manufacturer":"Second","baseboard_product":null,"baseboard_version":null})");
  // Without an end structure, fewer than four bytes after the last one end the walk.
  Bytes tail = table({structure(1, {1}, {"Maker"})});
  for (std::uint8_t b : {0, 0, 0}) tail.push_back(b);
  // Keeps the header's length in step with the three added bytes. The body grows from 12 to 15, so
  // changing the lowest length byte is enough and nothing carries over.
  tail[4] += 3;
  const auto ended = parsed(tail);
  ASSERT_TRUE(ended) << ended.error().message;
  EXPECT_EQ(ended->system_manufacturer, "Maker");
}

TEST(SmbiosParseTest, MemoryDevicesFollowTheSizeTypeFormAndSpeedRules) {
  // The four strings are there in each case, but a device shows one only if its area holds the
  // matching number; areas left at 0 give null for all four.
  const auto device = [](Bytes area) {
    return structure(17, std::move(area), {"DIMM 1", "BANK 0", "Maker", "PN"});
  };
  // Size 0x4000 is 16384 MB. The bytes from 0x10 are string numbers 1 and 2 and the memory type;
  // those from 0x15 are the speed, 0x15E0 = 5600, then string 3 for the maker and string 4 at 0x1A
  // for the part number.
  const Bytes full = with(with(with(memory_area(0x28, 0x4000), 0x0E, {0x09}), 0x10, {1, 2, 0x22}),
                          0x15, {0xE0, 0x15, 3, 0, 0, 4});
  struct Case {
    const char* what;
    Bytes area;
    // Empty: no device.
    std::string device;
  };
  // The top bit of the size means KiB: 0x8400 is 1024 KiB, so 1 MB. 0x7FFF sends the reader to the
  // extended size, and no device results if that is 0 or cut off. Fields past a short area read as
  // unknown or null: at length 0x12 the memory type at 0x12 is already outside. Speeds of 0 and
  // 0xFFFF both mean null.
  const Case cases[] = {
      {"size 0", memory_area(0x28, 0), ""},
      {"size not reported", memory_area(0x28, 0xFFFF), ""},
      {"shorter than 0x0E", with(Bytes(0x0D - 4, 0), 0x0C, {0x10}), ""},
      {"whole", with(full, 0x20, {0xC0, 0x12}),
       R"({"device_locator":"DIMM 1","bank_locator":"BANK 0","manufacturer":"Maker","part_number":"PN",)"
       R"("memory_type":"DDR5","form_factor":"DIMM","size_mb":16384,"speed_mts":5600,"configured_speed_mts":4800})"},
      {"size in KiB", with(memory_area(0x28, 0x8400), 0x0E, {0x0D}),
       R"({"device_locator":null,"bank_locator":null,"manufacturer":null,"part_number":null,)"
       R"("memory_type":"Unknown","form_factor":"SODIMM","size_mb":1,"speed_mts":null,"configured_speed_mts":null})"},
      {"extended size", with(memory_area(0x28, 0x7FFF, 32768), 0x12, {0x1E}),
       R"({"device_locator":null,"bank_locator":null,"manufacturer":null,"part_number":null,)"
       R"("memory_type":"Unknown","form_factor":"Unknown","size_mb":32768,"speed_mts":null,"configured_speed_mts":null})"},
      {"extended size 0", memory_area(0x28, 0x7FFF, 0), ""},
      {"extended size out of the area", memory_area(0x1F, 0x7FFF, 0), ""},
      {"0x12 bytes long", with(memory_area(0x12, 1024), 0x0E, {0x0B}),
       R"({"device_locator":null,"bank_locator":null,"manufacturer":null,"part_number":null,)"
       R"("memory_type":"Unknown","form_factor":"Unknown","size_mb":1024,"speed_mts":null,"configured_speed_mts":null})"},
      {"0x1B bytes long", with(with(memory_area(0x1B, 8192), 0x12, {0x1A}), 0x15, {0x40, 0x0C}),
       R"({"device_locator":null,"bank_locator":null,"manufacturer":null,"part_number":null,)"
       R"("memory_type":"DDR4","form_factor":"Unknown","size_mb":8192,"speed_mts":3136,"configured_speed_mts":null})"},
      {"speeds 0 and 0xFFFF", with(with(memory_area(0x28, 2048), 0x15, {0, 0}), 0x20, {0xFF, 0xFF}),
       R"({"device_locator":null,"bank_locator":null,"manufacturer":null,"part_number":null,)"
       R"("memory_type":"Unknown","form_factor":"Unknown","size_mb":2048,"speed_mts":null,"configured_speed_mts":null})"},
  };
  for (const auto& c : cases) {
    const auto inventory = parsed(table({device(c.area), structure(127, {}, {})}));
    ASSERT_TRUE(inventory) << c.what << ": " << inventory.error().message;
    // The slot is counted even when no device comes out of it, so empty sockets remain visible in
    // the inventory.
    EXPECT_EQ(inventory->memory_device_slots, 1u) << c.what;
    if (c.device.empty()) {
      EXPECT_TRUE(inventory->memory_devices.empty()) << c.what;
    } else {
      ASSERT_EQ(inventory->memory_devices.size(), 1u) << c.what;
      EXPECT_EQ(json::write_compact(smbios_memory_device_json(inventory->memory_devices[0])),
                c.device)
          << c.what;
    }
  }
}

}  // namespace
}  // namespace kova::tuning
