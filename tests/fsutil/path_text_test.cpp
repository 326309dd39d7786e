/*
 * Tests for the path text helpers: appending a backslash only when the buffer has room, taking a
 * path's directory part, reporting the separator positions that cut off each parent, and deciding
 * whether one device path is exactly one level inside another. Each test checks exact text or
 * positions on edge cases.
 */
#include "fsutil/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(AppendBackslash, AppendsOnlyWhenItFits) {
  char fits[8] = "C:\\dir";
  AppendBackslash(fits, sizeof fits);
  EXPECT_STREQ(fits, "C:\\dir\\");
  // Seven bytes hold "C:\dir" and its terminator exactly, so there is no room for another
  // character and the text stays as it was.
  char tight[7] = "C:\\dir";
  AppendBackslash(tight, sizeof tight);
  EXPECT_STREQ(tight, "C:\\dir");
  AppendBackslash(fits, sizeof fits);  // already ends in one
  EXPECT_STREQ(fits, "C:\\dir\\");
  char empty[4] = "";
  AppendBackslash(empty, sizeof empty);
  EXPECT_STREQ(empty, "");
  AppendBackslash(nullptr, 4);
}

TEST(GetDirectoryPart, KeepsTheFinalBackslashAndRefusesLongPaths) {
  char out[260];
  GetDirectoryPart("C:\\Program Files\\pkg\\install.exe", out, sizeof out);
  EXPECT_STREQ(out, "C:\\Program Files\\pkg\\");
  GetDirectoryPart("install.exe", out, sizeof out);
  EXPECT_STREQ(out, "");
  // 3 + 257 = 260 characters need 261 bytes, so the whole path is refused even though "C:\" would
  // fit.
  const std::string longPath = "C:\\" + std::string(257, 'a');  // exactly 260 characters
  GetDirectoryPart(longPath.c_str(), out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST(ForEachParentCut, SkipsDriveAndNetworkPrefixes) {
  const auto cuts = [](const std::string& path) {
    std::vector<std::size_t> at;
    ForEachParentCut(path.c_str(), path.size(), [&at](std::size_t i) { at.push_back(i); });
    return at;
  };
  // Cuts fall at 7 and 18; the drive's backslash at 2 is skipped.
  EXPECT_EQ(cuts("C:\\Temp\\quill_temp\\SETUP.EXE"), (std::vector<std::size_t>{7, 18}));
  EXPECT_EQ(cuts("pkg/sub\\file"), (std::vector<std::size_t>{3, 7}));
  // Only the two leading backslashes are skipped, so 8, after "\\server", is still reported.
  EXPECT_EQ(cuts("\\\\server\\share\\f"), (std::vector<std::size_t>{8, 14}));
  EXPECT_EQ(cuts("\\"), (std::vector<std::size_t>{}));
}

TEST(IsDirectlyInside, AcceptsOnlyANameOneLevelBelow) {
  EXPECT_TRUE(IsDirectlyInside(L"\\Device\\V\\a", L"\\Device\\V\\a\\b"));
  EXPECT_TRUE(IsDirectlyInside(L"\\Device\\V\\", L"\\Device\\V\\b"));  // a volume's root
  EXPECT_FALSE(IsDirectlyInside(L"\\Device\\V\\a", L"\\Device\\V\\a\\b\\c"));
  // A shared text prefix is not enough; a separator must follow the parent.
  EXPECT_FALSE(IsDirectlyInside(L"\\Device\\V\\a", L"\\Device\\V\\ab"));  // a sibling's start
  EXPECT_FALSE(IsDirectlyInside(L"\\Device\\V\\a", L"\\Device\\V\\a\\"));
  EXPECT_FALSE(IsDirectlyInside(L"\\Device\\V\\a", L"\\Device\\W\\a\\b"));
  EXPECT_FALSE(IsDirectlyInside(L"", L"\\b"));
}
