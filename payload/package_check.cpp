#include "payload/package_check.h"

PayloadShape JudgePayload(const PayloadTraces& traces) {
  // One part of the solid form alone is a payload that lost the other.
  if (traces.solidToc != traces.solidStream) return PayloadShape::kSolidPartMissing;
  if (traces.records == 0) {
    if (traces.entries > 0) return PayloadShape::kUnchecked;
    return traces.solidToc ? PayloadShape::kWhole : PayloadShape::kNone;
  }
  // Records, then all of them: a record cut loose from its entry (a changed name, a changed type)
  // would otherwise leave that entry unchecked, or the record checking nothing. Names are unique
  // within a type, so equal counts pair every entry with a record and every record with an entry.
  if (traces.entriesWithRecord != traces.entries || traces.records != traces.entries) {
    return PayloadShape::kLooseRecords;
  }
  return PayloadShape::kWhole;
}
