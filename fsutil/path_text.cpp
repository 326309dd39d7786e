/*
 * Edits and splits backslash-separated 8-bit paths in caller buffers, and tests whether one wide
 * final path names an entry directly inside another.
 */
#include "fsutil/path_text.h"

#include <cstring>

#include "base/bounded_text.h"

void AppendBackslash(char* path, std::size_t size) {
  if (!path || size == 0) return;
  const std::size_t length = BoundedLength(path, size);
  // A length of size or more means no terminator within the buffer, so the path is left alone.
  if (length == 0 || length >= size || path[length - 1] == '\\') return;
  // Room is needed for the backslash and the terminator.
  if (length + 2 > size) return;
  path[length] = '\\';
  path[length + 1] = '\0';
}

void GetDirectoryPart(const char* path, char* out, std::size_t size) {
  if (size == 0) return;
  std::memset(out, 0, size);
  const std::size_t length = BoundedLength(path, size);
  if (length >= size) return;
  const char* last = std::strrchr(path, '\\');
  if (!last) return;
  std::memcpy(out, path, static_cast<std::size_t>(last - path) + 1);
}

bool IsDirectlyInside(std::wstring_view parent, std::wstring_view child) {
  std::size_t length = parent.size();
  if (length > 0 && parent[length - 1] == L'\\') --length;
  if (length == 0 || child.size() < length + 2 || child[length] != L'\\') return false;
  for (std::size_t i = 0; i < child.size(); ++i) {
    // Before `length` the child must match the parent; after the separator no further backslash
    // may appear.
    if (i < length ? child[i] != parent[i] : i > length && child[i] == L'\\') return false;
  }
  return true;
}
