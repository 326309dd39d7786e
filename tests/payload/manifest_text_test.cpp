#include "payload/manifest_text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "payload/name_set.h"

TEST(ForEachManifestLine, ReadsTheKeysOfSectionArchivesAsTheIniCallsDo) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    Lines expected;
  } const cases[] = {
      {"[Archives]\r\nREADME.TXT=TRUE\r\nDOCS\\A.TXT=TRUE\r\n",
       {{"README.TXT", "README.TXT=TRUE"}, {"DOCS\\A.TXT", "DOCS\\A.TXT=TRUE"}}},
      // LF alone, no end after the last line, blanks around names, the section in any case.
      {"[ archives ]\n  A.TXT \t= TRUE\nB.TXT=TRUE",
       {{"A.TXT", "A.TXT \t= TRUE"}, {"B.TXT", "B.TXT=TRUE"}}},
      // Other sections, keys before any section, comments, lines without a key or without "=".
      {"X=1\r\n[Other]\r\nY=TRUE\r\n[Archives]\r\n;C=TRUE\r\n=TRUE\r\nNOEQUALS\r\n\r\nZ=\r\n"
       "[Archives\r\nW=TRUE\r\n[Later]\r\nV=TRUE\r\n",
       {{"Z", "Z="}, {"W", "W=TRUE"}}},
      // The key ends at the first "="; a second section of the name counts too.
      {"[Archives]\r\nA=B.TXT=TRUE\r\n[x]\r\n[ARCHIVES]\r\nC.TXT=TRUE\r\n",
       {{"A", "A=B.TXT=TRUE"}, {"C.TXT", "C.TXT=TRUE"}}},
      {"", {}},
      {"[Archives]", {}},
  };
  for (const Case& c : cases) {
    Lines got;
    ForEachManifestLine(
        c.text,
        [](std::string_view key, std::string_view line, void* lines) {
          static_cast<Lines*>(lines)->emplace_back(key, line);
        },
        &got);
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

// Against std::set: every name added once, found again after the table and the records grew.
TEST(NameSet, AddsEachNameOnceAcrossGrowth) {
  NameSet set = {};
  std::set<std::string> model;
  std::mt19937 rng(7);
  for (int i = 0; i < 60000; ++i) {
    // Names of every length from empty to 300 bytes, a third of them repeats.
    std::string name = std::to_string(rng() % 40000) + std::string(rng() % 300, 'x');
    if (i % 5000 == 0) name.clear();
    const bool isNew = model.insert(name).second;
    ASSERT_EQ(AddName(&set, name), isNew ? NameAdded::kAdded : NameAdded::kPresent) << i;
  }
  EXPECT_EQ(set.count, model.size());
  for (const std::string& name : model) EXPECT_EQ(AddName(&set, name), NameAdded::kPresent);
  ReleaseNames(&set);
  EXPECT_EQ(AddName(&set, "again"), NameAdded::kAdded);
  ReleaseNames(&set);
}
