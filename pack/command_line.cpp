/*
 * Reads quillpack's arguments after the command name against one table of options, each marked
 * with a bit for every command that takes it. ReadCommandLine walks the arguments once: an
 * argument starting with "--" goes to ReadLong, any other dash argument to ReadShort, and the rest
 * to the operands, until a bare "--". Both readers look the name up, refuse an option of another
 * command through Applies, and get any value through TakeValue. TakeValue may move the shared
 * index past the next argument. ReadNumber turns a value into a whole number within bounds.
 */
#include "pack/command_line.h"

#include <charconv>

namespace {
// A command's bit is set by its enumerator's position: kBuild 1, kList 2, kVerify 4, kExtract 8,
// so kAll is 15.
constexpr unsigned Bit(Command c) { return 1u << static_cast<unsigned>(c); }
constexpr unsigned kBuild = Bit(Command::kBuild);
constexpr unsigned kAll =
    kBuild | Bit(Command::kList) | Bit(Command::kVerify) | Bit(Command::kExtract);

// Both lookups scan this table in order and the first match wins; an entry whose short name is
// '\0' can only be given by its long name.
constexpr KnownOption kOptions[] = {
    {OptionId::kHelp, 'h', "help", "", kAll},
    {OptionId::kVersion, 'V', "version", "", kAll},
    {OptionId::kQuiet, 'q', "quiet", "", kAll},
    {OptionId::kOutput, 'o', "output", "OUT.exe", kBuild},
    {OptionId::kPreset, '\0', "preset", "N[e]", kBuild},
    {OptionId::kSolid, '\0', "solid", "on|off", kBuild},
    {OptionId::kBlockSize, '\0', "block-size", "MIB", kBuild},
    {OptionId::kStore, '\0', "store", "MODE", kBuild},
    {OptionId::kJobs, 'j', "jobs", "N", kBuild},
    {OptionId::kArch, '\0', "arch", "x86|x64", kBuild},
    {OptionId::kStub, '\0', "stub", "FILE", kBuild},
    {OptionId::kAllowNonAscii, '\0', "allow-non-ascii", "", kBuild},
    {OptionId::kNoSetup, '\0', "no-setup", "", kBuild},
    {OptionId::kFollowLinks, '\0', "follow-links", "", kBuild},
    {OptionId::kIcon, '\0', "icon", "FILE.ico", kBuild},
    {OptionId::kVersionInfo, '\0', "version-info", "KEY=VALUE", kBuild},
    {OptionId::kFileVersion, '\0', "file-version", "A.B.C.D", kBuild},
    {OptionId::kProductVersion, '\0', "product-version", "A.B.C.D", kBuild},
    {OptionId::kExecutionLevel, '\0', "execution-level", "LEVEL", kBuild},
    {OptionId::kLanguage, '\0', "language", "zh-CN|en-US|both", kBuild},
    {OptionId::kJson, '\0', "json", "", Bit(Command::kList) | Bit(Command::kVerify)},
    {OptionId::kDirectory, 'C', "directory", "DIR", Bit(Command::kExtract)},
    {OptionId::kForce, 'y', "force", "", Bit(Command::kExtract)},
};

// The commands that take `known`, for a message: "list and verify".
std::string CommandsOf(const KnownOption& known) {
  // Names are joined in enumerator order, so --json's bits (list and verify) give "list and
  // verify".
  std::string names;
  for (const Command c : {Command::kBuild, Command::kList, Command::kVerify, Command::kExtract}) {
    if (!(known.commands & Bit(c))) continue;
    if (!names.empty()) names += " and ";
    names += CommandName(c);
  }
  return names;
}

// Whether `known` may be given to `command`; the problem when not.
bool Applies(const KnownOption& known, Command command, std::string_view spelling,
             std::string* problem) {
  // On refusal the message reads like "-y is an option of extract, not of build".
  if (known.commands & Bit(command)) return true;
  *problem = std::string(spelling) + " is an option of " + CommandsOf(known) + ", not of " +
             CommandName(command);
  return false;
}

const KnownOption* FindLong(std::string_view name) {
  for (const KnownOption& known : kOptions) {
    if (known.longName == name) return &known;
  }
  return nullptr;
}

const KnownOption* FindShort(char name) {
  for (const KnownOption& known : kOptions) {
    // The shortName test keeps entries without a short name from ever matching.
    if (known.shortName && known.shortName == name) return &known;
  }
  return nullptr;
}

// The value of an option that takes one: `attached` to it ("--jobs=4", "-j4") or, when nothing
// is, the next argument.
bool TakeValue(std::string_view spelling, const KnownOption& known,
               const std::string_view* attached, std::span<char* const> args, std::size_t* i,
               GivenOption* given, std::string* problem) {
  // An attached value is used even when empty: "--jobs=" gives the value "" rather than taking the
  // next argument.
  if (attached) {
    given->value = *attached;
  } else if (*i + 1 < args.size()) {
    // Advancing *i makes the caller's loop skip the value, which is taken whatever it looks like:
    // "-o -q" gives --output the value "-q".
    given->value = args[++*i];
  } else {
    *problem = std::string(spelling) + " needs a value (" + std::string(known.valueName) + ")";
    return false;
  }
  return true;
}

// `--name`, `--name=VALUE`, or `--name VALUE` with the value taken from `args[*i + 1]`.
bool ReadLong(Command command, std::span<char* const> args, std::size_t* i, CommandLine* line,
              std::string* problem) {
  const std::string_view arg = args[*i];
  const std::size_t eq = arg.find('=');
  // Without '=' the spelling is the whole argument; substr(2) drops the dashes, so "--=4" looks up
  // the empty name and is reported as unknown option "--".
  const std::string_view spelling = arg.substr(0, eq);
  const KnownOption* known = FindLong(spelling.substr(2));
  if (!known) {
    *problem = "unknown option " + std::string(spelling);
    return false;
  }
  if (!Applies(*known, command, spelling, problem)) return false;
  GivenOption given{known->id, std::string(spelling), {}};
  const std::string_view value = eq == std::string_view::npos ? "" : arg.substr(eq + 1);
  // A flag given a value, as "--quiet=1", is refused rather than ignored.
  if (known->valueName.empty() && eq != std::string_view::npos) {
    *problem = std::string(spelling) + " takes no value";
    return false;
  }
  if (!known->valueName.empty() &&
      !TakeValue(spelling, *known, eq == std::string_view::npos ? nullptr : &value, args, i, &given,
                 problem)) {
    return false;
  }
  line->options.push_back(std::move(given));
  return true;
}

// `-q`, `-qy` (flags bundled), `-j4` or `-j 4` (a value attached or next).
bool ReadShort(Command command, std::span<char* const> args, std::size_t* i, CommandLine* line,
               std::string* problem) {
  const std::string_view arg = args[*i];
  // Each letter after the dash is its own option until one that takes a value. That one consumes
  // the rest of the argument, or the next argument, and ends it: "-qj4" gives quiet and jobs 4,
  // while "-jq" gives jobs the value "q".
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const std::string spelling = std::string("-") + arg[k];
    const KnownOption* known = FindShort(arg[k]);
    if (!known) {
      *problem = "unknown option " + spelling + (k > 1 ? " (in " + std::string(arg) + ")" : "");
      return false;
    }
    if (!Applies(*known, command, spelling, problem)) return false;
    GivenOption given{known->id, spelling, {}};
    if (!known->valueName.empty()) {
      // The rest of the argument is the value, if there is a rest.
      const std::string_view rest = arg.substr(k + 1);
      if (!TakeValue(spelling, *known, rest.empty() ? nullptr : &rest, args, i, &given, problem)) {
        return false;
      }
      line->options.push_back(std::move(given));
      return true;
    }
    line->options.push_back(std::move(given));
  }
  return true;
}
}  // namespace

const char* CommandName(Command command) {
  switch (command) {
    case Command::kBuild:
      return "build";
    case Command::kList:
      return "list";
    case Command::kVerify:
      return "verify";
    case Command::kExtract:
      return "extract";
  }
  // Reached only for a value outside the four enumerators.
  return "";
}

std::span<const KnownOption> OptionTable() { return kOptions; }

bool CommandLine::Has(OptionId id) const {
  for (const GivenOption& o : options) {
    if (o.id == id) return true;
  }
  return false;
}

bool ReadCommandLine(Command command, std::span<char* const> args, CommandLine* line,
                     std::string* problem) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Everything after "--" becomes an operand unread, so an entry named "-x" can follow it.
    if (arg == "--") {
      line->operands.insert(line->operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
      return true;
    }
    // A lone "-" fails the size test and becomes an operand.
    const bool ok = arg.starts_with("--") ? ReadLong(command, args, &i, line, problem)
                    : arg.size() > 1 && arg.front() == '-'
                        ? ReadShort(command, args, &i, line, problem)
                        : (line->operands.emplace_back(arg), true);
    // Reading stops at the first problem; the options and operands read before it stay in `line`.
    if (!ok) return false;
  }
  return true;
}

bool ReadNumber(std::string_view name, std::string_view text, std::uint64_t min, std::uint64_t max,
                std::uint64_t* value, std::string* problem) {
  std::uint64_t n = 0;
  // from_chars for an unsigned type accepts digits only, so a sign or a leading space leaves `end`
  // at the start and the text is not a number.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The empty text is tested by itself; from_chars reports it as invalid_argument.
  if (text.empty() || end != text.data() + text.size() ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    *problem = std::string(name) + ": \"" + std::string(text) + "\" is not a whole number";
    return false;
  }
  // When the text is all digits but too large for 64 bits, from_chars still consumes it all. It is
  // then reported as out of range, not as a non-number: "99999999999999999999" with max 1024 gives
  // the range message.
  if (error == std::errc::result_out_of_range || n < min || n > max) {
    *problem = std::string(name) + " must be in the range [" + std::to_string(min) + ", " +
               std::to_string(max) + "]";
    return false;
  }
  *value = n;
  return true;
}
