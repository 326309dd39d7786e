// JSON text for `list --json` and `verify --json`: one value after another, indented, strings
// always valid UTF-8 (a byte that is not is written as U+FFFD), so that any name or signer read
// from an installer makes a document every parser reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The name of the next member of an object.
  void Key(std::string_view name);
  void String(std::string_view text);
  void Number(std::uint64_t value);
  void Bool(bool value);
  void Null();
  // A string, or null when there is none.
  void OptionalString(const std::optional<std::string>& text);
  void OptionalNumber(const std::optional<std::uint64_t>& value);
  // The document, ended by a line break. Call once every value is closed.
  const std::string& Text();

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);
  void Quoted(std::string_view text);
  std::string out_;
  std::vector<bool> hasMembers_;  // one per open object or array
  bool afterKey_ = false;
};
