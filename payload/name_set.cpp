#include "payload/name_set.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t kFirstSlotCount = 1024;
constexpr std::size_t kFirstRecordsCapacity = 64 * 1024;
constexpr std::size_t kLengthSize = sizeof(std::uint32_t);
// Record offsets are 32-bit, one more than the offset so that 0 marks a free slot.
constexpr std::size_t kRecordsLimit = UINT32_MAX - 1;

std::uint32_t HashOf(std::string_view name) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

std::string_view NameAt(const NameSet& set, std::uint32_t record) {
  std::uint32_t length = 0;
  std::memcpy(&length, set.records + record - 1, kLengthSize);
  return {set.records + record - 1 + kLengthSize, length};
}

// The slot that holds `name`, or else the free one where it belongs.
NameSet::Slot* Find(const NameSet& set, std::uint32_t hash, std::string_view name) {
  const std::size_t mask = set.slotCount - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    NameSet::Slot* slot = &set.slots[i];
    if (slot->record == 0 || (slot->hash == hash && NameAt(set, slot->record) == name)) {
      return slot;
    }
  }
}

bool GrowSlots(NameSet* set) {
  const std::size_t count = set->slotCount ? set->slotCount * 2 : kFirstSlotCount;
  auto* slots = static_cast<NameSet::Slot*>(std::calloc(count, sizeof(NameSet::Slot)));
  if (!slots) return false;
  NameSet::Slot* old = set->slots;
  const std::size_t oldCount = set->slotCount;
  set->slots = slots;
  set->slotCount = count;
  // The names are distinct: each goes to the first free slot on its way.
  for (std::size_t i = 0; i < oldCount; ++i) {
    if (old[i].record == 0) continue;
    std::size_t at = old[i].hash & (count - 1);
    while (slots[at].record != 0) at = (at + 1) & (count - 1);
    slots[at] = old[i];
  }
  std::free(old);
  return true;
}

// Appends `name`'s record; its offset goes to `*offset`.
bool StoreRecord(NameSet* set, std::string_view name, std::size_t* offset) {
  if (set->recordsSize > kRecordsLimit - kLengthSize ||
      name.size() > kRecordsLimit - kLengthSize - set->recordsSize) {
    return false;
  }
  const std::size_t needed = set->recordsSize + kLengthSize + name.size();
  if (needed > set->recordsCapacity) {
    std::size_t capacity = set->recordsCapacity ? set->recordsCapacity : kFirstRecordsCapacity;
    while (capacity < needed)
      capacity = capacity > kRecordsLimit / 2 ? kRecordsLimit : capacity * 2;
    char* grown = static_cast<char*>(std::realloc(set->records, capacity));
    if (!grown) return false;
    set->records = grown;
    set->recordsCapacity = capacity;
  }
  const auto length = static_cast<std::uint32_t>(name.size());
  std::memcpy(set->records + set->recordsSize, &length, kLengthSize);
  if (!name.empty())
    std::memcpy(set->records + set->recordsSize + kLengthSize, name.data(), length);
  *offset = set->recordsSize;
  set->recordsSize = needed;
  return true;
}
}  // namespace

NameAdded AddName(NameSet* set, std::string_view name) {
  if ((set->count + 1) * 2 > set->slotCount && !GrowSlots(set)) return NameAdded::kNoMemory;
  const std::uint32_t hash = HashOf(name);
  NameSet::Slot* slot = Find(*set, hash, name);
  if (slot->record != 0) return NameAdded::kPresent;
  std::size_t offset = 0;
  if (!StoreRecord(set, name, &offset)) return NameAdded::kNoMemory;
  slot->hash = hash;
  slot->record = static_cast<std::uint32_t>(offset + 1);
  ++set->count;
  return NameAdded::kAdded;
}

void ReleaseNames(NameSet* set) {
  std::free(set->slots);
  std::free(set->records);
  *set = NameSet{};
}
