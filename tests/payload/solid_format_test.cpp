/*
 * Builds solid table-of-contents images the way the packer lays them out and checks ReadSolidToc,
 * ForEachSolidFile and FindSolidNameClash against them. Table writes a header, then for each
 * record a fixed head, the name in UTF-16LE and, for a copy, its source index, and last a CRC-32
 * over everything before it. Recrc recomputes that CRC after a test edits the bytes, so the reader
 * meets the edit itself rather than a stale checksum. The tests cover offsets of stream files and
 * copies, every kind of table that must be rejected, and names that would collide in one
 * directory.
 */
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
  // kSolidNoSource marks a file stored in the stream; any other value is the index of the record
  // whose bytes this one repeats.
  std::uint32_t source = kSolidNoSource;  // a copy of the file at that position
  std::uint32_t crc = 0x12345678;
};

// A table as quillpack writes it (version 2 when it holds a copy, or when asked); `total` and the
// record fields can be made to disagree.
Bytes Table(const std::vector<Record>& records, std::uint64_t total, bool fixCrc = true,
            std::uint32_t version = 0) {
  Bytes t(kSolidTocHeaderSize);
  bool copies = false;
  for (const Record& r : records) copies = copies || r.source != kSolidNoSource;
  WriteLe32(t.data(), kSolidTocMagic);
  // An explicit version wins; otherwise the version depends only on whether any record is a copy.
  WriteLe32(t.data() + 4, version ? version : copies ? kSolidTocVersionCopies : kSolidTocVersion);
  WriteLe32(t.data() + 8, static_cast<std::uint32_t>(records.size()));
  WriteLe64(t.data() + 12, total);
  for (const Record& r : records) {
    std::uint8_t head[kSolidRecordHeaderSize] = {};
    WriteLe64(head, r.size);
    WriteLe32(head + 8, r.crc);
    // The name's length in UTF-16 units shares one 16-bit field with the copy flag, stored low
    // byte first at offsets 12 and 13 of the head.
    const std::size_t length = r.name.size() | (r.source != kSolidNoSource ? kSolidCopyFlag : 0);
    head[12] = static_cast<std::uint8_t>(length);
    head[13] = static_cast<std::uint8_t>(length >> 8);
    t.insert(t.end(), head, head + sizeof head);
    for (char16_t c : r.name) {
      t.push_back(static_cast<std::uint8_t>(c));
      t.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (r.source == kSolidNoSource) continue;
    // Only copies carry a source index, placed right after the name.
    t.resize(t.size() + kSolidCopySourceSize);
    WriteLe32(t.data() + t.size() - kSolidCopySourceSize, r.source);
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
  // Sizes 5, 0 and 7 add up to the stated total 12; each offset is the sum of earlier sizes, so
  // the empty file and B.TXT both start at 5, and name sizes are in bytes, two per unit (5, 9 and
  // 10 units).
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

// Copies come after the stream's files and take their source's bytes: its offset, its name.
TEST(SolidToc, ACopyTakesTheBytesOfTheFileItRepeats) {
  // The total 12 counts only the two stream files; each copy takes its source's offset and,
  // through sourceName, its source's 10-byte name, while streamFiles counts the 2 records that are
  // not copies.
  const Bytes t = Table(
      {{5, u"A.TXT"}, {7, u"B.TXT"}, {5, u"X\\A.TXT", 0}, {7, u"Y\\B.TXT", 1}, {7, u"Z\\B.TXT", 1}},
      12);
  SolidToc toc;
  ASSERT_TRUE(ReadSolidToc(t, &toc));
  EXPECT_EQ(toc.count, 5u);
  EXPECT_EQ(toc.streamFiles, 2u);
  std::vector<std::uint64_t> offsets;
  std::vector<std::size_t> sourceNameBytes;
  std::vector<bool> copies;
  ForEachSolidFile(toc, [&](const SolidFile& f) {
    offsets.push_back(f.offset);
    sourceNameBytes.push_back(f.sourceName.size());
    copies.push_back(f.IsCopy());
    return true;
  });
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 5, 0, 5, 5}));
  EXPECT_EQ(sourceNameBytes, (std::vector<std::size_t>{0, 0, 10, 10, 10}));
  EXPECT_EQ(copies, (std::vector<bool>{false, false, true, true, true}));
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
         // No Recrc here, so only the CRC check can catch the changed byte.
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
         // The extra zero goes between the last record and a freshly computed CRC, so the checksum
         // is right and only the length is wrong.
         Bytes t(good.begin(), good.end() - 4);
         t.push_back(0);
         t.insert(t.end(), 4, 0);
         return Recrc(t);
       }()},
      {"more files counted than held",
       [&] {
         Bytes t = good;
         // The count field at offset 8 says 3 while only two records follow.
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
         WriteLe32(t.data() + 4, 3);
         return Recrc(t);
       }()},
      // Copies: a launcher that follows one to other bytes would write a file the table does not
      // describe, or meet it before its source.
      {"a copy in a version 1 table", Table({{5, u"A"}, {5, u"B", 0}}, 5, true, 1)},
      {"a copy of a copy", Table({{5, u"A"}, {5, u"B", 0}, {5, u"C", 1}}, 5)},
      {"a copy of itself", Table({{5, u"A"}, {5, u"B", 1}}, 5)},
      {"a copy before the files of the stream", Table({{5, u"B", 1}, {5, u"A"}}, 5)},
      {"a file of the stream after a copy", Table({{5, u"A"}, {5, u"B", 0}, {2, u"C"}}, 7)},
      {"copies out of their sources' order",
       Table({{5, u"A"}, {5, u"B"}, {5, u"C", 1}, {5, u"D", 0}}, 10)},
      {"a copy of another size", Table({{5, u"A"}, {6, u"B", 0}}, 5)},
      {"a copy of another CRC", Table({{5, u"A"}, {5, u"B", 0, 1}}, 5)},
      {"a copy cut short of its source", Recrc([] {
         Bytes t = Table({{5, u"A"}, {5, u"B", 0}}, 5);
         // Drops the two bytes just before the CRC, the tail of the copy's source field.
         t.erase(t.end() - 6, t.end() - 4);
         return t;
       }())},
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
  // The kDistinct row holds near misses: LIB beside LIBX\A and LI\B shares letters but no whole
  // path part, and A\B beside A\C shares only a directory, which is allowed.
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
    // Every record holds one byte, so the total is the record count.
    const Bytes t = Table(records, records.size());
    SolidToc toc;
    ASSERT_TRUE(ReadSolidToc(t, &toc));
    SolidNameClash clash;
    ASSERT_EQ(FindSolidNameClash(toc, &clash), c.found) << c.names.size();
    if (c.found != SolidNames::kClash) continue;
    EXPECT_EQ(clash.first, c.first);
    EXPECT_EQ(clash.second, c.second);
    // directory is set when one name is a file and the other needs a directory of that name, as
    // lib against LIB\X.DLL.
    EXPECT_EQ(clash.directory, c.directory);
  }
}
