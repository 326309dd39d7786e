#include "payload/name_set.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kFirstSlotCount = 1024;

std::uint32_t HashOf(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

// The slot that holds `name` (when `name` is given), or else the free one where it belongs.
NameSet::Slot* Find(const NameSet& set, std::uint32_t hash, const std::string_view* name) {
  const std::size_t mask = set.slotCount - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    NameSet::Slot* slot = &set.slots[i];
    if (!slot->name || (name && slot->hash == hash && slot->length == name->size() &&
                        std::memcmp(slot->name, name->data(), name->size()) == 0)) {
      return slot;
    }
  }
}

bool GrowSlots(NameSet* set) {
  NameSet grown = *set;
  grown.slotCount = set->slotCount ? set->slotCount * 2 : kFirstSlotCount;
  grown.slots = static_cast<NameSet::Slot*>(std::calloc(grown.slotCount, sizeof(NameSet::Slot)));
  if (!grown.slots) return false;
  // The names are distinct: each goes to the first free slot on its way.
  for (std::size_t i = 0; i < set->slotCount; ++i) {
    if (set->slots[i].name) *Find(grown, set->slots[i].hash, nullptr) = set->slots[i];
  }
  std::free(set->slots);
  *set = grown;
  return true;
}
}  // namespace

NameAdded AddName(NameSet* set, std::string_view name) {
  if ((set->count + 1) * 2 > set->slotCount && !GrowSlots(set)) return NameAdded::kNoMemory;
  const std::uint32_t hash = HashOf(name);
  NameSet::Slot* slot = Find(*set, hash, &name);
  if (slot->name) return NameAdded::kPresent;
  // One byte more, so that the empty name has a copy too.
  char* copy = static_cast<char*>(std::malloc(name.size() + 1));
  if (!copy || name.size() > UINT32_MAX) {
    std::free(copy);
    return NameAdded::kNoMemory;
  }
  if (!name.empty()) std::memcpy(copy, name.data(), name.size());
  *slot = {hash, static_cast<std::uint32_t>(name.size()), copy};
  ++set->count;
  return NameAdded::kAdded;
}

void ReleaseNames(NameSet* set) {
  for (std::size_t i = 0; i < set->slotCount; ++i) std::free(set->slots[i].name);
  std::free(set->slots);
  *set = NameSet{};
}
