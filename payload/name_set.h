// A set of names that only grows, for the manifest's one line per key (portable: no Win32 call).
// A hash table over memory from malloc: adding a name costs the same whether the set holds ten
// names or a package's hundred thousand, and nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct NameSet {
  struct Slot {
    std::uint32_t hash;
    std::uint32_t length;
    char* name;  // a copy of the name's bytes; null: a free slot
  };
  Slot* slots;  // a power of two of them, at most half in use
  std::size_t slotCount;
  std::size_t count;
};

enum class NameAdded { kAdded, kPresent, kNoMemory };

// Adds `name` unless the set holds it already; bytes are compared exactly (whoever wants letter
// case ignored folds the name first). A zero-filled set is an empty one. kNoMemory leaves the set
// as it was.
NameAdded AddName(NameSet* set, std::string_view name);

// Frees what the set holds and makes it empty.
void ReleaseNames(NameSet* set);
