// What `list` and `verify` tell about an installer beyond its files' bytes: the facts a deployment
// manifest needs (digest, launcher, signer, silent switch, exit codes) and the JSON document that
// `--json` writes. The document's schema is described in the manual page; a change that removes
// or redefines a member raises kJsonSchemaVersion, one that adds a member does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/file_util.h"
#include "pack/solid_read.h"
#include "pe/authenticode.h"
#include "pe/image.h"

inline constexpr int kJsonSchemaVersion = 1;

// One file of the package as `list` shows it.
struct FileRow {
  std::string name;  // the entry name, UTF-8, with backslashes
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc32;   // none for an entry without its checksum record
  const char* method = nullptr;         // "lzma", "stored", "solid"; null: not readable
  std::optional<std::uint64_t> packed;  // an entry's stored bytes (a solid file has none alone)
  std::optional<std::uint64_t> block;   // the solid block it begins in (none when it is empty)
  std::string copyOf;  // a solid file stored once for both: the name of the file it repeats
};

struct InstallerFacts {
  std::string path;  // as given
  std::uint64_t size = 0;
  std::string sha256;  // empty unless asked for
  PeArch arch = PeArch::kX86;
  bool entries = false, solid = false;  // which forms it holds
  SignatureFacts signature;
  std::string starts;    // what the launcher starts once it has unpacked: SETUP.EXE, UNINSTALL.EXE
  bool damaged = false;  // what `list` sees without decoding
};

// What the launcher starts among `rows`, as it chooses: the uninstaller when the package holds
// one, otherwise the setup program; empty when it holds neither.
std::string ProgramStarted(const std::vector<FileRow>& rows);

// The whole file's SHA-256, read from `source`; empty when it cannot be read.
std::string DigestOf(const ByteSource& source);

// "signed (Authenticode) by NAME" or "not signed", for the text of `list` and `verify`.
std::string SignatureText(const SignatureFacts& signature);

// verify's findings: problems (the launcher would fail) and warnings.
struct Findings {
  std::vector<std::string> problems, warnings;
};

// The JSON document of `list` (without `findings`) or `verify`.
std::string InstallerJson(const InstallerFacts& facts, const std::vector<FileRow>& rows,
                          const std::vector<SolidBlockInfo>& blocks, const Findings* findings);
