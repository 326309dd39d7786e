#include "payload/solid_format.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <string>
#include <vector>

#include "payload/entry_format.h"

namespace {
using Bytes = std::vector<std::uint8_t>;

struct Record {
  std::uint64_t size;
  std::u16string name;
};

// A table as quillpack writes it; `total` and the record fields can be made to disagree.
Bytes Table(const std::vector<Record>& records, std::uint64_t total, bool fixCrc = true) {
  Bytes t(kSolidTocHeaderSize);
  WriteLe32(t.data(), kSolidTocMagic);
  WriteLe32(t.data() + 4, kSolidTocVersion);
  WriteLe32(t.data() + 8, static_cast<std::uint32_t>(records.size()));
  WriteLe64(t.data() + 12, total);
  for (const Record& r : records) {
    std::uint8_t head[kSolidRecordHeaderSize] = {};
    WriteLe64(head, r.size);
    WriteLe32(head + 8, 0x12345678);
    head[12] = static_cast<std::uint8_t>(r.name.size());
    head[13] = static_cast<std::uint8_t>(r.name.size() >> 8);
    t.insert(t.end(), head, head + sizeof head);
    for (char16_t c : r.name) {
      t.push_back(static_cast<std::uint8_t>(c));
      t.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  std::uint8_t crc[4];
  WriteLe32(crc, lzma_crc32(t.data(), t.size(), 0));
  if (!fixCrc) crc[0] ^= 1;
  t.insert(t.end(), crc, crc + 4);
  return t;
}

Bytes Recrc(Bytes t) {
  WriteLe32(t.data() + t.size() - 4, lzma_crc32(t.data(), t.size() - 4, 0));
  return t;
}
}  // namespace

TEST(SolidToc, AWholeTableGivesEveryFileWithItsOffset) {
  const Bytes t = Table({{5, u"A.TXT"}, {0, u"EMPTY.DAT"}, {7, u"DOCS\\B.TXT"}}, 12);
  SolidToc toc;
  ASSERT_TRUE(ReadSolidToc(t, &toc));
  EXPECT_EQ(toc.count, 3u);
  std::vector<std::uint64_t> offsets, sizes;
  std::vector<std::size_t> nameBytes;
  ForEachSolidFile(toc, [&](const SolidFile& f) {
    offsets.push_back(f.offset);
    sizes.push_back(f.size);
    nameBytes.push_back(f.name.size());
    return true;
  });
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 5, 5}));
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{5, 0, 7}));
  EXPECT_EQ(nameBytes, (std::vector<std::size_t>{10, 18, 20}));
  SolidToc empty;
  EXPECT_TRUE(ReadSolidToc(Table({}, 0), &empty));  // a package of no files
}

// Every way a table can fail to hold together is damage, found before anything is decoded.
TEST(SolidToc, ATableThatDoesNotHoldTogetherIsDamaged) {
  const std::vector<Record> files = {{5, u"A.TXT"}, {7, u"B.TXT"}};
  const Bytes good = Table(files, 12);
  struct Case {
    const char* what;
    Bytes table;
  };
  std::vector<Case> cases = {
      {"a changed byte (its CRC)",
       [&] {
         Bytes t = good;
         t[25] ^= 1;
         return t;
       }()},
      {"a wrong CRC", Table(files, 12, false)},
      {"sizes that add up to less", Table(files, 13)},
      {"sizes that add up to more", Table(files, 11)},
      {"sizes that overflow", Table({{~0ull, u"A"}, {2, u"B"}}, 1)},
      {"an empty name", Table({{12, u""}}, 12)},
      {"a NUL in a name", Table({{12, std::u16string(u"A.EXE\0X", 7)}}, 12)},
      {"a name longer than allowed",
       Table({{12, std::u16string(kSolidNameMaxUnits + 1, u'A')}}, 12)},
      {"cut short", Recrc(Bytes(good.begin(), good.end() - 6))},
      {"bytes after the last record",
       [&] {
         Bytes t(good.begin(), good.end() - 4);
         t.push_back(0);
         t.insert(t.end(), 4, 0);
         return Recrc(t);
       }()},
      {"more files counted than held",
       [&] {
         Bytes t = good;
         WriteLe32(t.data() + 8, 3);
         return Recrc(t);
       }()},
      {"another magic",
       [&] {
         Bytes t = good;
         t[0] ^= 1;
         return Recrc(t);
       }()},
      {"another version",
       [&] {
         Bytes t = good;
         WriteLe32(t.data() + 4, 2);
         return Recrc(t);
       }()},
      {"too short for a header", Recrc(Bytes(kSolidTocHeaderSize + 3, 0))},
      {"nothing", Bytes()},
  };
  for (const Case& c : cases) {
    SolidToc toc;
    EXPECT_FALSE(ReadSolidToc(c.table, &toc)) << c.what;
  }
}

// Names one directory cannot hold side by side: a full run would keep one file, -u another.
TEST(SolidToc, NamesThatWouldBeOneFileAreFound) {
  const struct {
    std::vector<std::u16string> names;
    SolidNames found;
    std::uint32_t first, second;
    bool directory;
  } cases[] = {
      {{u"A.TXT", u"a.txt"}, SolidNames::kClash, 0, 1, false},
      {{u"X", u"B", u"X"}, SolidNames::kClash, 0, 2, false},
      {{u"\u00C9.TXT", u"\u00E9.txt"}, SolidNames::kClash, 0, 1, false},  // beyond ASCII
      {{u"LIB\\X.DLL", u"lib"}, SolidNames::kClash, 0, 1, true},
      {{u"LIB", u"LIBX\\A", u"LI\\B", u"A\\B", u"A\\C"}, SolidNames::kDistinct, 0, 0, false},
  };
  for (const auto& c : cases) {
    std::vector<Record> records;
    for (const std::u16string& name : c.names) records.push_back({1, name});
    const Bytes t = Table(records, records.size());
    SolidToc toc;
    ASSERT_TRUE(ReadSolidToc(t, &toc));
    SolidNameClash clash;
    ASSERT_EQ(FindSolidNameClash(toc, &clash), c.found) << c.names.size();
    if (c.found != SolidNames::kClash) continue;
    EXPECT_EQ(clash.first, c.first);
    EXPECT_EQ(clash.second, c.second);
    EXPECT_EQ(clash.directory, c.directory);
  }
}
