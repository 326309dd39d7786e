// quillpack's command line, the same for every command: one table of options, one loop that
// reads them and one reader of numbers. Long options take `--name=VALUE` or `--name VALUE`;
// short ones `-j4`, `-j 4`, and flags bundle (`-qy`); options and operands come in any order
// until `--`, after which everything is an operand (an entry whose name begins with '-').
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// quillpack's exit status, the same for every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the message says what and why; verify: damage found
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWarnings = 3;    // verify: whole, but with warnings
inline constexpr int kExitUnexpected = 4;  // out of memory, or an internal failure

enum class Command { kBuild, kList, kVerify, kExtract };
const char* CommandName(Command command);

enum class OptionId {
  kHelp,
  kVersion,
  kQuiet,
  // build
  kOutput,
  kPreset,
  kSolid,
  kBlockSize,
  kStore,
  kJobs,
  kArch,
  kStub,
  kAllowNonAscii,
  kNoSetup,
  kFollowLinks,
  kIcon,
  kVersionInfo,
  kFileVersion,
  kProductVersion,
  kExecutionLevel,
  kLanguage,
  // list, verify, extract
  kJson,
  kDirectory,
  kForce,
};

struct KnownOption {
  OptionId id;
  char shortName;              // '\0' when it has none
  std::string_view longName;   // without its dashes
  std::string_view valueName;  // empty when it takes no value
  unsigned commands;           // a bit per Command that takes it
};

std::span<const KnownOption> OptionTable();

struct GivenOption {
  OptionId id;
  std::string spelling;  // as written, for messages: "-j" or "--jobs"
  std::string value;
};

struct CommandLine {
  std::vector<GivenOption> options;  // in the order given
  std::vector<std::string> operands;
  bool Has(OptionId id) const;
};

// Reads the arguments that follow the command's name. False, with the problem, for an unknown
// option, one of another command, a missing value, or a value given to an option that takes none.
bool ReadCommandLine(Command command, std::span<char* const> args, CommandLine* line,
                     std::string* problem);

// `text` as a whole number from `min` to `max` for the option spelt `name`. False, with the
// problem ("--jobs must be in the range [1, 1024]"), when it is not one.
bool ReadNumber(std::string_view name, std::string_view text, std::uint64_t min, std::uint64_t max,
                std::uint64_t* value, std::string* problem);
