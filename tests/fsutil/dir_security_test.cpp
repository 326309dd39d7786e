/*
 * Tests the work-directory judgement and the descriptor builder by handing JudgeWorkDir
 * self-relative security descriptors built by hand and comparing its verdict case by case.
 * Descriptor assembles those descriptors byte by byte from the SID constants and Ace lists, with
 * Put writing little-endian fields into space that is already sized. Ours, OursElevated and With
 * give the baseline DACLs, and each case changes one entry of one of them. Each Launcher supplies
 * the token SID and elevation that are copied into DirFacts beside the descriptor. The last test
 * checks that BuildWorkDirDescriptor's DACL equals Descriptor's byte for byte, and that the same
 * DACL, once an owner is added, gets the expected verdict.
 */
#include "fsutil/dir_security.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {
using Bytes = std::vector<std::uint8_t>;

// Each SID is a byte array in the form the descriptors embed, and its length counts toward every
// ACE and descriptor size computed from it: 12 bytes here, 16 for kAdministrators and 28 for
// kSelf.
const Bytes kSystem = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const Bytes kAdministrators = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
const Bytes kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const Bytes kUsers = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};
const Bytes kCreatorOwner = {1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};
const Bytes kOwnerRights = {1, 1, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0};
const Bytes kSelf = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 1,
                     1, 1, 2, 2, 2, 2, 3, 3, 3,  3, 0xE8, 3, 0, 0};  // S-1-5-21-...-1000
const Bytes kOtherUser = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0,    0, 0, 1, 1, 1,
                          1, 2, 2, 2, 2, 3, 3, 3, 3,  0xE9, 3, 0, 0};  // the same domain, RID 1001

// One access-control entry as Descriptor writes it: an 8-byte header of type, flags, size and
// mask, followed by the SID bytes.
struct Ace {
  std::uint8_t type;
  std::uint8_t flags;
  std::uint32_t mask;
  Bytes sid;
};

// Writes the low n bytes of v at b[at], least significant first. It only overwrites, so the caller
// must already have sized b to at least at + n, which is why Descriptor resizes before each Put.
void Put(Bytes* b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A self-relative descriptor with `owner` (empty: none) and a DACL of `aces` (no DACL when
// `dacl` is false), laid out as Windows lays one out: header, owner, DACL.
Bytes Descriptor(const Bytes& owner, bool dacl, const std::vector<Ace>& aces) {
  // The 20-byte header holds the revision at 0, the control word at 2, then the owner, group, SACL
  // and DACL offsets at 4, 8, 12 and 16. The group and SACL offsets stay zero.
  Bytes d(20, 0);
  d[0] = 1;
  // 0x8000 marks the descriptor self-relative and 0x0004 says a DACL is present. Without a DACL,
  // the offset at 16 stays zero.
  Put(&d, 2, 0x8000 | (dacl ? 0x0004 : 0), 2);
  if (!owner.empty()) {
    // The owner offset is the current size, 20, because the owner SID goes right after the header.
    Put(&d, 4, static_cast<std::uint32_t>(d.size()), 4);
    d.insert(d.end(), owner.begin(), owner.end());
  }
  if (dacl) {
    // The DACL starts after the owner when there is one, else at 20. With kSelf as owner it sits
    // at 20 + 28 = 48.
    const std::size_t at = d.size();
    Put(&d, 16, static_cast<std::uint32_t>(at), 4);
    // An 8-byte ACL header with revision 2 in its first byte. Its size and entry count are filled
    // in only after all entries are appended.
    d.resize(at + 8);
    d[at] = 2;
    for (const Ace& a : aces) {
      const std::size_t ace = d.size();
      d.resize(ace + 8);
      d[ace] = a.type;
      d[ace + 1] = a.flags;
      // Each entry's size is its 8-byte header plus its SID, for example 8 + 12 = 20 bytes for an
      // entry naming kSystem.
      Put(&d, ace + 2, static_cast<std::uint32_t>(8 + a.sid.size()), 2);
      Put(&d, ace + 4, a.mask, 4);
      d.insert(d.end(), a.sid.begin(), a.sid.end());
    }
    // The size covers the ACL header and every entry: for Ours() it is 8 + 20 + 24 + 36 = 88
    // bytes.
    Put(&d, at + 2, static_cast<std::uint32_t>(d.size() - at), 2);
    Put(&d, at + 4, static_cast<std::uint32_t>(aces.size()), 2);
  }
  return d;
}

constexpr std::uint32_t kFull = 0x1F01FF;
constexpr std::uint32_t kReadExecute = 0x1200A9;  // what Wine reports for r-x bits
constexpr std::uint32_t kReadControl = 0x20000;
constexpr std::uint32_t kWriteDac = 0x40000;
// ACE type bytes, written as the first byte of each entry.
constexpr std::uint8_t kAllow = 0, kDeny = 1, kAllowObject = 5, kAllowCallback = 9;
// The inherit-only bit 0x08 plus the two inheritance bits that every entry of Ours and
// OursElevated carries as flags 3.
constexpr std::uint8_t kInheritOnly = 0x08 | 0x01 | 0x02;

// The launcher's own directory, as it creates it unelevated and elevated; each case changes one
// thing.
std::vector<Ace> Ours() {
  // Full control for SYSTEM, Administrators and the launcher's own SID, with flags 3 on each
  // entry.
  return {
      {kAllow, 3, kFull, kSystem}, {kAllow, 3, kFull, kAdministrators}, {kAllow, 3, kFull, kSelf}};
}
std::vector<Ace> OursElevated() {
  // Elevated, the launcher's own SID gets no entry at all, and OWNER RIGHTS gets only
  // kReadControl.
  return {{kAllow, 3, kFull, kSystem},
          {kAllow, 3, kFull, kAdministrators},
          {kAllow, 3, kReadControl, kOwnerRights}};
}
// Takes the list by value, so the baseline a caller passes in is left untouched and the extra
// entry always comes last.
std::vector<Ace> With(std::vector<Ace> aces, Ace extra) {
  aces.push_back(extra);
  return aces;
}

// What Wine 8 hands out (GetFileSecurityA, owner and DACL) for any directory of its user, here
// one an elevated launcher made: Wine keeps no descriptor, it rebuilds one from the Unix mode
// bits, with the user (S-1-5-21-0-0-0-1000) as owner holding full control.
const Bytes kWineUserDirectory = {
    0x01, 0x00, 0x04, 0x80, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x30, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x15, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00,
    0x02, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x14, 0x00, 0xFF, 0x01, 0x1F, 0x00,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x12, 0x00, 0x00, 0x00, 0x00, 0x03, 0x24, 0x00,
    0xFF, 0x01, 0x1F, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x15, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00};
// The same bytes as the owner SID and the second entry's SID inside kWineUserDirectory, so a Wine
// launcher using it matches both.
const Bytes kWineUser = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0xE8, 3, 0, 0};

// Who the launcher is: its token's user, and whether the token is elevated.
struct Launcher {
  // The token's user SID, which the judgement weighs against the descriptor's owner and entry
  // SIDs.
  Bytes self;
  // In the cases below, setting this turns the user's own SID from trusted to untrusted, both as
  // owner and as a grantee of write.
  bool elevated;
};
const Launcher kUser = {kSelf, false};       // a standard user, or an unelevated run
const Launcher kElevated = {kSelf, true};    // the same user elevated
const Launcher kAsSystem = {kSystem, true};  // a deployment tool's run
// Under Wine every process is elevated; the test driver can start one unelevated.
const Launcher kWineElevated = {kWineUser, true};
// The same Wine user without elevation, for whom the same Wine descriptor is judged usable.
const Launcher kWineUnelevated = {kWineUser, false};

TEST(JudgeWorkDir, DecidesByLinkOwnerAndEveryKindOfEntry) {
  // The `what` text of each case is streamed into the failure message, so a failing row can be
  // told apart within the single test.
  struct Case {
    const char* what;
    bool link, directory;
    Bytes descriptor;
    Launcher launcher;
    DirVerdict verdict;
  } const cases[] = {
      {"ours", false, true, Descriptor(kSelf, true, Ours()), kUser, DirVerdict::kUsable},
      {"ours, owned by Administrators (an elevated creator)", false, true,
       Descriptor(kAdministrators, true, Ours()), kUser, DirVerdict::kUsable},
      {"owned by SYSTEM", false, true, Descriptor(kSystem, true, Ours()), kUser,
       DirVerdict::kUsable},
      {"a link, whatever its descriptor", true, true, Descriptor(kSelf, true, Ours()), kUser,
       DirVerdict::kLink},
      {"a file", false, false, Descriptor(kSelf, true, Ours()), kUser, DirVerdict::kNotDirectory},
      {"owned by another user", false, true, Descriptor(kOtherUser, true, Ours()), kUser,
       DirVerdict::kUntrustedOwner},
      {"no owner", false, true, Descriptor({}, true, Ours()), kUser, DirVerdict::kUntrustedOwner},
      {"no DACL: everybody may do everything", false, true, Descriptor(kSelf, false, {}), kUser,
       DirVerdict::kOthersMayWrite},
      {"Everyone may write (Wine's 0777)", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllow, 0, 0x1301FF, kEveryone})), kUser,
       DirVerdict::kOthersMayWrite},
      {"Everyone may read and list (Wine's 0755)", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllow, 0, kReadExecute, kEveryone})), kUser,
       DirVerdict::kUsable},
      {"Users may change permissions only", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllow, 0, kWriteDac, kUsers})), kUser,
       DirVerdict::kOthersMayWrite},
      {"Users may delete only", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllow, 0, 0x00010000, kUsers})), kUser,
       DirVerdict::kOthersMayWrite},
      {"generic write for another user", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllow, 0, 0x40000000, kOtherUser})), kUser,
       DirVerdict::kOthersMayWrite},
      {"inherit-only write for Users: what we create would be theirs to change", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllow, kInheritOnly, 0x2, kUsers})), kUser,
       DirVerdict::kOthersMayWrite},
      {"CREATOR OWNER full control, inherit-only (as in Windows\\Temp)", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllow, kInheritOnly, kFull, kCreatorOwner})), kUser,
       DirVerdict::kUsable},
      {"a deny entry for Everyone takes away, never grants", false, true,
       Descriptor(kSelf, true, With(Ours(), {kDeny, 0, kFull, kEveryone})), kUser,
       DirVerdict::kUsable},
      {"a callback entry granting others write", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllowCallback, 0, 0x2, kUsers})), kUser,
       DirVerdict::kOthersMayWrite},
      {"an object entry granting write, whoever it names", false, true,
       Descriptor(kSelf, true, With(Ours(), {kAllowObject, 0, 0x2, kSelf})), kUser,
       DirVerdict::kOthersMayWrite},
      {"only Administrators may write, and the launcher is elevated", false, true,
       Descriptor(kAdministrators, true,
                  {{kAllow, 3, kFull, kSystem}, {kAllow, 3, kFull, kAdministrators}}),
       kElevated, DirVerdict::kUsable},
      {"only Administrators may write, and the launcher is not elevated", false, true,
       Descriptor(kAdministrators, true,
                  {{kAllow, 3, kFull, kSystem}, {kAllow, 3, kFull, kAdministrators}}),
       kUser, DirVerdict::kNotWritable},
      {"the launcher's own write is inherit-only", false, true,
       Descriptor(kSelf, true, {{kAllow, kInheritOnly, kFull, kSelf}}), kUser,
       DirVerdict::kNotWritable},
      {"an empty DACL", false, true, Descriptor(kSelf, true, {}), kUser, DirVerdict::kNotWritable},

      // Elevated, the user's own SID is someone else: its unelevated processes hold it too.
      {"elevated: the one it made, owned by Administrators", false, true,
       Descriptor(kAdministrators, true, OursElevated()), kElevated, DirVerdict::kUsable},
      {"elevated: the one it made, owned by SYSTEM", false, true,
       Descriptor(kSystem, true, OursElevated()), kElevated, DirVerdict::kUsable},
      {"elevated: owned by its user, who may change the DACL whatever it says", false, true,
       Descriptor(kSelf, true, OursElevated()), kElevated, DirVerdict::kUntrustedOwner},
      {"elevated: its user may write (the user's own quill_temp)", false, true,
       Descriptor(kAdministrators, true, Ours()), kElevated, DirVerdict::kOthersMayWrite},
      {"elevated: its user may change permissions only", false, true,
       Descriptor(kAdministrators, true, With(OursElevated(), {kAllow, 0, kWriteDac, kSelf})),
       kElevated, DirVerdict::kOthersMayWrite},
      {"elevated: its user may write what is created inside", false, true,
       Descriptor(kAdministrators, true,
                  With(OursElevated(), {kAllow, kInheritOnly, kFull, kSelf})),
       kElevated, DirVerdict::kOthersMayWrite},
      {"elevated: its user may read and list", false, true,
       Descriptor(kAdministrators, true, With(OursElevated(), {kAllow, 0, kReadExecute, kSelf})),
       kElevated, DirVerdict::kUsable},
      {"SYSTEM: a directory only SYSTEM may write, SYSTEM's own", false, true,
       Descriptor(kSystem, true, {{kAllow, 3, kFull, kSystem}}), kAsSystem, DirVerdict::kUsable},
      {"SYSTEM: the one it made", false, true, Descriptor(kAdministrators, true, OursElevated()),
       kAsSystem, DirVerdict::kUsable},
      {"SYSTEM: a user's directory in Windows\\Temp", false, true, Descriptor(kSelf, true, Ours()),
       kAsSystem, DirVerdict::kUntrustedOwner},
      {"Wine, elevated: any directory, owned by the user as Wine reports it", false, true,
       kWineUserDirectory, kWineElevated, DirVerdict::kUntrustedOwner},
      {"Wine, unelevated: the user's own directory", false, true, kWineUserDirectory,
       kWineUnelevated, DirVerdict::kUsable},
  };
  // Every case sets the same five DirFacts fields, so each verdict rests only on what its row
  // supplies.
  for (const Case& c : cases) {
    DirFacts facts;
    facts.reparsePoint = c.link;
    facts.directory = c.directory;
    facts.descriptor = c.descriptor;
    facts.selfSid = c.launcher.self;
    facts.elevated = c.launcher.elevated;
    EXPECT_EQ(JudgeWorkDir(facts), c.verdict) << c.what;
  }
}

TEST(JudgeWorkDir, ATruncatedOrCorruptDescriptorIsNeverUsable) {
  // The intact descriptor adds read-execute for Everyone to Ours(), a row the first test judges
  // usable, so any other verdict here comes from the damage alone.
  const Bytes good = Descriptor(kSelf, true, With(Ours(), {kAllow, 0, kReadExecute, kEveryone}));
  DirFacts facts;
  facts.directory = true;
  facts.selfSid = kSelf;
  // Each strict prefix, from 0 bytes up to one short of the whole, must not be usable, wherever
  // the cut falls: header, owner or DACL.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    facts.descriptor = part;
    EXPECT_NE(JudgeWorkDir(facts), DirVerdict::kUsable) << n;
  }
  for (std::size_t k = 0; k < good.size(); ++k) {
    Bytes bad = good;
    // Flipping every bit of one byte at a time reaches each offset, size and count field in turn.
    bad[k] ^= 0xFF;
    facts.descriptor = bad;
    JudgeWorkDir(facts);  // any verdict, but no read outside the buffer (ASan)
  }
}

TEST(BuildWorkDirDescriptor, GrantsChangesToSystemAdministratorsAndOnlyAnUnelevatedUser) {
  struct Case {
    const char* what;
    Launcher launcher;
    std::vector<Ace> aces;
    Bytes owner;  // whom the system makes its owner
    DirVerdict verdict;
  } const cases[] = {
      {"unelevated", kUser, Ours(), kSelf, DirVerdict::kUsable},
      {"elevated, owned by Administrators (the system's default)", kElevated, OursElevated(),
       kAdministrators, DirVerdict::kUsable},
      // Where a policy makes the creator the owner, OWNER RIGHTS leaves the user only reading
      // the permissions in this run; a later elevated run takes another name.
      {"elevated, owned by the user", kElevated, OursElevated(), kSelf,
       DirVerdict::kUntrustedOwner},
      {"as SYSTEM", kAsSystem, OursElevated(), kSystem, DirVerdict::kUsable},
  };
  for (const Case& c : cases) {
    // BuildWorkDirDescriptor fills out and returns the number of bytes used, or 0, so a positive
    // size is required before the result is read.
    std::uint8_t out[kWorkDirDescriptorMax];
    const std::size_t size = BuildWorkDirDescriptor(c.launcher.self, c.launcher.elevated, out);
    ASSERT_GT(size, 0u) << c.what;
    const Bytes built(out, out + size);
    // Protected, self-relative, DACL present; no owner, group or SACL of its own.
    EXPECT_EQ(built[2] | built[3] << 8, 0x8000 | 0x1000 | 0x0004) << c.what;
    EXPECT_EQ(Bytes(built.begin() + 4, built.begin() + 16), Bytes(12, 0)) << c.what;
    // The builder's DACL must equal Descriptor's byte for byte from offset 20, where Descriptor
    // puts a DACL when there is no owner. This fixes the entry order, flags and masks for each
    // launcher.
    const Bytes expected = Descriptor({}, true, c.aces);
    EXPECT_EQ(Bytes(built.begin() + 20, built.end()), Bytes(expected.begin() + 20, expected.end()))
        << c.what;
    // Once the system has given it an owner, a later run of the same launcher judges it.
    const Bytes owned = Descriptor(c.owner, true, c.aces);
    // The same DACL, with the owner the system would assign, is then judged for the launcher that
    // built it.
    DirFacts facts;
    facts.directory = true;
    facts.descriptor = owned;
    facts.selfSid = c.launcher.self;
    facts.elevated = c.launcher.elevated;
    EXPECT_EQ(JudgeWorkDir(facts), c.verdict) << c.what;
  }

  std::uint8_t out[kWorkDirDescriptorMax];
  // The size a full build needs, used below to offer a buffer one byte smaller.
  const std::size_t size = BuildWorkDirDescriptor(kSelf, false, out);
  EXPECT_EQ(BuildWorkDirDescriptor(Bytes{1, 16, 0, 0, 0, 0, 0, 5}, false, out), 0u);  // not a SID
  // A buffer one byte short of that size gets 0, so the builder checks for room before it writes.
  EXPECT_EQ(BuildWorkDirDescriptor(kSelf, false, std::span<std::uint8_t>(out, size - 1)), 0u);
}
}  // namespace
