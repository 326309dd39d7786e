#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "pack/package_read.h"

namespace fs = std::filesystem;

namespace {
std::map<std::string, std::string> FilesUnder(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    files[fs::relative(entry.path(), root).string()] = text.str();
  }
  return files;
}
}  // namespace

// Whatever becomes of a file being extracted, the user's file of its name is either as it was or
// the whole new one, and nothing is left beside it.
TEST(ExtractTarget, ReplacesTheUsersFileOnlyWhenFinishedAndLeavesNothingBeside) {
  const fs::path root = fs::temp_directory_path() / ("extract-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "DIR.TXT");
  std::ofstream(root / "KEEP.TXT") << "user";
  std::ofstream(root / "DIR.TXT" / "INNER") << "inner";
  const std::map<std::string, std::string> before = FilesUnder(root);
  std::string why;
  {
    ExtractTarget target;
    ASSERT_TRUE(OpenExtractTarget(root, u"KEEP.TXT", &target, &why)) << why;
    std::fputs("damaged", target.out.get());
    DiscardExtractTarget(&target);
    ASSERT_TRUE(OpenExtractTarget(root, u"KEEP.TXT", &target, &why)) << why;
    std::fputs("cut short", target.out.get());
  }  // dropped unfinished, as when an exception passes
  EXPECT_EQ(FilesUnder(root), before);
  {
    // A directory in the target's place cannot be replaced: the new file goes, it stays.
    ExtractTarget target;
    ASSERT_TRUE(OpenExtractTarget(root, u"DIR.TXT", &target, &why)) << why;
    EXPECT_FALSE(FinishExtractTarget(&target, &why));
    EXPECT_NE(why.find("cannot replace"), std::string::npos) << why;
    EXPECT_EQ(FilesUnder(root), before);
    ASSERT_TRUE(OpenExtractTarget(root, u"KEEP.TXT", &target, &why)) << why;
    std::fputs("whole", target.out.get());
    ASSERT_TRUE(FinishExtractTarget(&target, &why)) << why;
  }
  EXPECT_EQ(FilesUnder(root), (std::map<std::string, std::string>{{"DIR.TXT/INNER", "inner"},
                                                                  {"KEEP.TXT", "whole"}}));
  fs::remove_all(root);
}
