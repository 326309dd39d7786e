/*
 * Tests the progress arithmetic: MulDivRounded against fixed results of the Windows MulDiv rule,
 * DivideU64 against the compiler's 64-bit division, and ExtractionPercent both against a formula
 * of two MulDivRounded calls and across a simulated run. The run uses decoded sizes beyond 2 GiB
 * and checks that the percentage only rises and never passes 100.
 */
#include "payload/progress_math.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MulDivRounded, MatchesWindowsMulDiv) {
  // Results Windows documents or is known to give: rounding to nearest with halves away from
  // zero, -1 for a zero divisor and for a result outside the 32-bit range.
  struct Case {
    // Each row reads a*b/c = result; {25, 5, 10} is 125/10 = 12.5, rounded away from zero to 13,
    // and {0x40000000, 4, 2} is 2^31, one past INT32_MAX, so -1.
    std::int32_t a, b, c, result;
  } cases[] = {
      {9, 96, 72, 12},
      {1, 1, 2, 1},
      {-1, 1, 2, -1},
      {1, 2, 3, 1},
      {2, 2, 3, 1},
      {25, 5, 10, 13},
      {-25, 5, 10, -13},
      {10, 3, -4, -8},
      {-10, 3, -4, 8},
      {5, 1, 3, 2},
      {1, 1, 0, -1},
      {0, 5, 7, 0},
      {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
      {0x7FFFFFFF, 2, 1, -1},
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
      {-0x7FFFFFFF, 1, 1, -0x7FFFFFFF},
      {0x40000000, 4, 2, -1},
      {65536, 123456, 1 << 20, 7716},
      {1000000, 1000, 3, 333333333},
      {1000000, 1000000, 3, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDivRounded(c.a, c.b, c.c), c.result) << c.a << " " << c.b << " " << c.c;
  }
}

// The launcher's own 64-bit division, against the compiler's, up to divisors beyond 2^63.
TEST(DivideU64, MatchesTheCompilersDivision) {
  const std::uint64_t values[] = {0,
                                  1,
                                  2,
                                  3,
                                  7,
                                  100,
                                  0xFFFFFFFFu,
                                  0x100000000u,
                                  0x123456789ABCDEFu,
                                  (std::uint64_t{1} << 63) + 5,
                                  UINT64_MAX - 1,
                                  UINT64_MAX};
  for (const std::uint64_t n : values) {
    for (const std::uint64_t d : values) {
      if (d) EXPECT_EQ(DivideU64(n, d), n / d) << n << " / " << d;
    }
  }
}

TEST(ExtractionPercent, AgreesWithTheMulDivFormulaForOrdinarySizes) {
  struct Case {
    std::uint32_t done, produced, streamLength, outputSize, total;
  } cases[] = {
      {0, 0, 1000, 5000, 4000},
      {0, 65536, 30000, 200000, 90000},
      {1000, 4096, 777, 9999, 3005},
      {50000, 131072, 40000, 262144, 90004},
  };
  for (const Case& c : cases) {
    // The expected value scales the bytes produced of this entry's output to its stored stream
    // length, adds the stored bytes of earlier entries, and takes that sum as a rounded percentage
    // of the total stored bytes.
    const std::int32_t within = MulDivRounded(static_cast<std::int32_t>(c.produced),
                                              static_cast<std::int32_t>(c.streamLength),
                                              static_cast<std::int32_t>(c.outputSize));
    const std::int32_t expected = MulDivRounded(static_cast<std::int32_t>(c.done) + within, 100,
                                                static_cast<std::int32_t>(c.total));
    EXPECT_EQ(ExtractionPercent(c.done, c.produced, c.streamLength, c.outputSize, c.total),
              static_cast<std::uint32_t>(expected));
  }
}

TEST(ExtractionPercent, NeverDecreasesNorExceeds100AcrossARun) {
  // Three entries, the last larger than 2 GiB decoded (where int MulDiv would turn negative).
  struct Entry {
    std::uint32_t streamLength, outputSize;
  };
  // The middle entry decodes to nothing, so the inner loop never runs for it, yet its stored
  // length still counts in total and in done.
  const std::vector<Entry> entries = {{300000, 1000000}, {13, 0}, {9000000, 0xC0000000u}};
  std::uint32_t total = 0;
  // Each entry adds 4 bytes beyond its stream to total, so done never reaches total; with produced
  // also stopping short of each output size, the final check accepts 99 rather than requiring 100.
  for (const Entry& e : entries) total += e.streamLength + 4;
  std::uint32_t done = 0, last = 0;
  for (const Entry& e : entries) {
    for (std::uint64_t produced = 0; produced < e.outputSize; produced += 1 << 22) {
      const std::uint32_t p = ExtractionPercent(done, static_cast<std::uint32_t>(produced),
                                                e.streamLength, e.outputSize, total);
      ASSERT_GE(p, last);
      ASSERT_LE(p, 100u);
      last = p;
    }
    done += e.streamLength;
  }
  EXPECT_GE(last, 99u);
  EXPECT_EQ(ExtractionPercent(0, 0, 0, 0, 0), 100u);  // no stored bytes at all: nothing left
}
