#include "pack/json_writer.h"

#include <gtest/gtest.h>

namespace {
// Names and signers come from installers: whatever bytes they hold, the document must parse, and
// valid text must come through unchanged.
TEST(JsonWriter, EveryTextBecomesAValidJsonString) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"DOCS\\A \"B\".TXT", R"("DOCS\\A \"B\".TXT")"},
      {"\x01\n\x7f", R"("\u0001\u000a\u007f")"},
      {"caf\xC3\xA9 \xE5\x85\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE5\x85\xAC \xF0\x9F\x98\x80\""},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // a lone surrogate, as WTF-8
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // an overlong '/'
      {"a\xC3", R"("a\ufffd")"},                    // cut short
  };
  for (const auto& c : cases) {
    JsonWriter json;
    json.String(c.text);
    EXPECT_EQ(json.Text(), c.json + "\n") << c.text;
  }
}
}  // namespace
