// Text as Windows keeps it in resources: UTF-16, converted from and to the UTF-8 that quillpack
// works in, and upper-cased the way the resource lookup compares names.
#pragma once

#include <string>
#include <string_view>

#include "base/text_case.h"  // UpcaseUtf16, HasKnownCase

// Strict UTF-8 (no overlong forms, no surrogates) to UTF-16; false when `text` is not that.
bool Utf8ToUtf16(std::string_view text, std::u16string* out);
std::string Utf16ToUtf8(std::u16string_view text);
