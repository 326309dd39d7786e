/*
 * Builds the JSON report that the list and verify commands print about an installer, along with
 * the plain texts that go with it. InstallerJson writes, in a fixed order, the schema version, the
 * command, an installer object, the file rows and the solid blocks, then the verdict and findings
 * only when findings are given. Optional facts come out as JSON null rather than as empty strings.
 * ProgramStarted, DigestOf and SignatureText derive the single values that the report and the text
 * output show.
 */
#include "pack/installer_report.h"

#include <cstdio>

#include "pack/json_writer.h"
#include "pack/sha256.h"

namespace {
// The launcher's own exit codes, as a deployment tool should take them: every other code is the
// setup program's, passed through.
struct LauncherExit {
  int code;
  const char* response;  // in the words of Intune's return code types
  const char* when;
};
// Every report lists these in its "exit_codes" array; any other exit code belongs to the setup
// program.
constexpr LauncherExit kLauncherExits[] = {
    {1, "retry",
     "another installer or setup program was running, no work directory could be had in the "
     "temp directory, or memory ran out reading the command line"},
    {2, "failed",
     "nothing was installed: the package is damaged, a file could not be written, memory ran "
     "out, or the setup program could not be started"},
};

void WriteInstaller(JsonWriter* json, const InstallerFacts& facts) {
  json->Key("installer");
  json->BeginObject();
  json->Key("path");
  json->String(facts.path);
  json->Key("size");
  json->Number(facts.size);
  json->Key("sha256");
  json->String(facts.sha256);
  json->Key("architecture");
  json->String(ArchName(facts.arch));
  json->Key("form");
  // When both solid and entries hold, this gives "solid+entries"; solid alone gives "solid";
  // anything else gives "entries".
  json->String(facts.solid && facts.entries ? "solid+entries" : facts.solid ? "solid" : "entries");
  json->Key("signed");
  json->Bool(facts.signature.present);
  json->Key("signer");
  // An unreadable signer becomes null rather than "", so a consumer can tell that no name was
  // found.
  json->OptionalString(facts.signature.signer.empty() ? std::nullopt
                                                      : std::optional(facts.signature.signer));
  json->Key("starts");
  json->OptionalString(facts.starts.empty() ? std::nullopt : std::optional(facts.starts));
  json->Key("silent_switch");
  // The silent and unpack switches are fixed texts and do not depend on the installer.
  json->String("-ms");
  json->Key("unpack_switch");
  json->String("-u");
  json->Key("exit_codes");
  json->BeginArray();
  for (const LauncherExit& e : kLauncherExits) {
    json->BeginObject();
    json->Key("code");
    json->Number(static_cast<std::uint64_t>(e.code));
    json->Key("response");
    json->String(e.response);
    json->Key("when");
    json->String(e.when);
    json->EndObject();
  }
  json->EndArray();
  json->Key("damaged");
  json->Bool(facts.damaged);
  json->EndObject();
}

void WriteFiles(JsonWriter* json, const std::vector<FileRow>& rows) {
  json->Key("files");
  json->BeginArray();
  for (const FileRow& row : rows) {
    // Nine bytes hold eight hex digits and the terminator; the buffer is filled and read only when
    // a CRC exists, so 0x1A2B comes out as "00001a2b".
    char crc[9];
    if (row.crc32) std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(*row.crc32));
    json->BeginObject();
    json->Key("name");
    json->String(row.name);
    json->Key("size");
    json->Number(row.size);
    json->Key("crc32");
    json->OptionalString(row.crc32 ? std::optional<std::string>(crc) : std::nullopt);
    json->Key("method");
    // method is a C string pointer, and null becomes JSON null.
    json->OptionalString(row.method ? std::optional<std::string>(row.method) : std::nullopt);
    json->Key("packed");
    json->OptionalNumber(row.packed);
    json->Key("block");
    json->OptionalNumber(row.block);
    json->Key("copy_of");
    json->OptionalString(row.copyOf.empty() ? std::nullopt
                                            : std::optional<std::string>(row.copyOf));
    json->EndObject();
  }
  json->EndArray();
}

void WriteBlocks(JsonWriter* json, const std::vector<SolidBlockInfo>& blocks) {
  json->Key("blocks");
  json->BeginArray();
  for (const SolidBlockInfo& b : blocks) {
    json->BeginObject();
    json->Key("number");
    json->Number(b.block.number);
    json->Key("offset");
    json->Number(b.block.decodedOffset);
    json->Key("packed");
    json->Number(b.block.streamSize);
    json->Key("size");
    json->Number(b.block.decodedSize);
    json->Key("filters");
    json->String(b.filters);
    json->EndObject();
  }
  json->EndArray();
}

void WriteFindings(JsonWriter* json, const Findings& findings) {
  json->Key("verdict");
  // Problems outrank warnings: a report with both is "damaged", one with only warnings is
  // "warnings", and one with neither is "whole".
  json->String(!findings.problems.empty()   ? "damaged"
               : !findings.warnings.empty() ? "warnings"
                                            : "whole");
  // Both arrays are always written, empty ones included, so a consumer finds both keys whatever
  // the verdict.
  for (const auto& [key, texts] :
       {std::pair{"problems", &findings.problems}, std::pair{"warnings", &findings.warnings}}) {
    json->Key(key);
    json->BeginArray();
    for (const std::string& text : *texts) json->String(text);
    json->EndArray();
  }
}
}  // namespace

// The whole name must match, so "BIN\SETUP.EXE" does not count. UNINSTALL.EXE wins wherever it
// stands: rows "setup.exe" then "Uninstall.exe" give "UNINSTALL.EXE". Failing that, the result is
// SETUP.EXE if present, and otherwise empty.
std::string ProgramStarted(const std::vector<FileRow>& rows) {
  std::string started;
  for (const FileRow& row : rows) {
    std::string upper = row.name;
    // Only ASCII letters are upper-cased, which is all the two names compared against need.
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "UNINSTALL.EXE") return upper;
    if (upper == "SETUP.EXE") started = upper;
  }
  return started;
}

std::string DigestOf(const ByteSource& source) {
  Sha256 digest;
  std::vector<std::uint8_t> chunk(1 << 20);
  // The source is read in 1 MiB pieces with the last one shorter, so 2.5 MiB takes three reads. A
  // failed read gives an empty string instead of a digest.
  for (std::uint64_t at = 0; at < source.Size();) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), source.Size() - at));
    if (!source.Read(at, std::span(chunk.data(), n))) return "";
    digest.Add(chunk.data(), n);
    at += n;
  }
  return digest.FinishHex();
}

std::string SignatureText(const SignatureFacts& signature) {
  if (!signature.present) return "not signed";
  return "signed (Authenticode) by " +
         (signature.signer.empty() ? std::string("a signer whose name cannot be read")
                                   : signature.signer) +
         "; quillpack does not check the signature (osslsigncode verify or signtool verify does)";
}

std::string InstallerJson(const InstallerFacts& facts, const std::vector<FileRow>& rows,
                          const std::vector<SolidBlockInfo>& blocks, const Findings* findings) {
  JsonWriter json;
  json.BeginObject();
  json.Key("schema_version");
  json.Number(kJsonSchemaVersion);
  json.Key("command");
  // The command is "verify" exactly when findings are passed, and only then are the verdict and
  // findings written.
  json.String(findings ? "verify" : "list");
  WriteInstaller(&json, facts);
  WriteFiles(&json, rows);
  WriteBlocks(&json, blocks);
  if (findings) WriteFindings(&json, *findings);
  json.EndObject();
  return json.Text();
}
