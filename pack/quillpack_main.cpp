// quillpack: builds installers from files and directories, and lists, verifies and extracts them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lzma.h>

#include "pack/command_line.h"
#include "pack/embedded_stub.h"
#include "pack/package_build.h"
#include "pack/package_read.h"
#include "pe/utf16.h"

namespace {
// The whole usage text: printed on stdout for -h, --help or the word help, and on stderr when
// quillpack is given no arguments at all; its exit statuses are the kExit values the functions
// below return.
const char kUsage[] =
    "usage: quillpack COMMAND [options] ARGUMENTS\n"
    "  build -o OUT.exe [options] SOURCE...   packs files and folders into an installer\n"
    "  list [--json] INSTALLER.exe            its files, launcher, signature and blocks\n"
    "  verify [-q] [--json] INSTALLER.exe     checks every file as the launcher would\n"
    "  extract [-C DIR] [-y] [-q] INSTALLER.exe [NAME...]\n"
    "                                         unpacks it without running it\n"
    "  -V, --version                          the version, both launcher stubs, the licence\n"
    "  -h, --help                             this text; quillpack COMMAND --help: a command's\n"
    "                                         options (man quillpack says more)\n"
    "exit status: 0 success; 1 failure (verify: damage found); 2 a usage error; 3 verify:\n"
    "whole, but with warnings; 4 out of memory or an unexpected failure\n";

// Printed by `quillpack build --help`, picked by UsageOf; its option names must match those
// ReadCommandLine accepts for build and the setters in kBuildSetters.
const char kBuildUsage[] =
    "usage: quillpack build -o OUT.exe [options] SOURCE...\n"
    "  SOURCE: a directory (its files, named by their paths below it) or a file\n"
    "  -o, --output OUT.exe        the installer to write\n"
    "  --preset N[e]               LZMA preset 0..9, 'e' for extreme (default 6: 8 MiB "
    "dictionary)\n"
    "  --solid on|off              on (default): every file in one stream of independent blocks,\n"
    "                              unpacked on every core; off: an entry per file\n"
    "  --block-size MIB            the solid stream's blocks, 1 to 1024 (default: three times the\n"
    "                              dictionary, 24 MiB at preset 6): smaller ones unpack on more\n"
    "                              cores at once, larger ones make a smaller installer\n"
    "  --store MODE                with --solid off, keep files as they are: never, auto "
    "(default:\n"
    "                              those LZMA does not make at least 2% smaller) or always\n"
    "  -j, --jobs N                compress with N threads, 1 to 1024 (default: one per core)\n"
    "  --arch x86|x64              the launcher: 32-bit (default) or 64-bit Windows\n"
    "  --stub FILE                 another launcher stub (x86 or x64) instead of a built-in one\n"
    "  --allow-non-ascii           accept names outside printable ASCII\n"
    "  --no-setup                  a package without SETUP.EXE or UNINSTALL.EXE (to unpack with "
    "-u)\n"
    "  --follow-links              follow links in folders wherever they lead (by default only\n"
    "                              those that stay within the folders given; others are refused)\n"
    "  -q, --quiet                 no progress and no summary\n"
    "the installer's own face:\n"
    "  --icon FILE.ico             its icon: every image of the .ico\n"
    "  --version-info KEY=VALUE    a version text: CompanyName, FileDescription, ProductName,\n"
    "                              LegalCopyright, OriginalFilename, ...; KEY= removes it\n"
    "  --file-version A.B.C.D      the file version, as number and as text\n"
    "  --product-version A.B.C.D   the product version, as number and as text\n"
    "  --execution-level LEVEL     the rights Windows starts it with: requireAdministrator\n"
    "                              (default), highestAvailable or asInvoker\n"
    "  --language zh-CN|en-US|both its texts in Chinese, English or both (default both:\n"
    "                              Chinese on Chinese systems, English elsewhere)\n"
    "  -h, --help                  this text\n";

const char kListUsage[] =
    "usage: quillpack list [--json] INSTALLER.exe\n"
    "  The files in unpacking order (name, packed and unpacked size, ratio, method; a solid\n"
    "  file's block), the launcher, whether the installer is signed and by whom, and the solid\n"
    "  form's blocks.\n"
    "  --json        the same as one JSON document (its schema: man quillpack)\n"
    "  -h, --help    this text\n";

const char kVerifyUsage[] =
    "usage: quillpack verify [-q] [--json] INSTALLER.exe\n"
    "  Decodes and checks every file as the launcher would, and says whether the installer is\n"
    "  signed. Exit status 0: whole; 3: whole, but with warnings; 1: damaged (the launcher would\n"
    "  start nothing) or not an installer.\n"
    "  -q, --quiet   no output but the problems and the warnings\n"
    "  --json        the installer, its files and the findings as one JSON document\n"
    "  -h, --help    this text\n";

const char kExtractUsage[] =
    "usage: quillpack extract [-C DIR] [-y] [-q] INSTALLER.exe [NAME...]\n"
    "  Unpacks every file, or those named, without running the installer, with the launcher's\n"
    "  checks. A NAME that begins with - goes after --.\n"
    "  -C, --directory DIR   unpack into DIR (default: the current directory)\n"
    "  -y, --force           replace files that exist already (without it, extract refuses\n"
    "                        before it unpacks anything, and names them)\n"
    "  -q, --quiet           no output but the problems\n"
    "  -h, --help            this text\n";

// Maps a command to its own help text for `quillpack COMMAND --help`.
const char* UsageOf(Command command) {
  switch (command) {
    case Command::kBuild:
      return kBuildUsage;
    case Command::kList:
      return kListUsage;
    case Command::kVerify:
      return kVerifyUsage;
    case Command::kExtract:
      return kExtractUsage;
  }
  // Reached only for a value outside the four enumerators; the switch has no default, so a
  // compiler can warn when a command is added without its text.
  return kUsage;
}

// A usage error: the problem alone, so that it is not lost above the whole usage text.
int Usage(const std::string& problem, const char* help = "quillpack --help") {
  // Prints only the problem and where to find the options, never the whole usage, and answers the
  // usage-error status for the caller to return.
  std::fprintf(stderr, "quillpack: %s\n(%s lists the options)\n", problem.c_str(), help);
  return kExitUsage;
}

int Usage(const std::string& problem, Command command) {
  // The temporary string lives to the end of the full expression, so its c_str() stays valid for
  // the whole call to the other Usage.
  return Usage(problem, (std::string("quillpack ") + CommandName(command) + " --help").c_str());
}

// Accepts a single digit, optionally followed by 'e': "6" gives preset 6, "9e" gives preset 9
// extreme; "10" and "6x" are refused. The preset is written before the rest is checked, but a
// false answer ends the build with a usage error, so the partial write is never used.
bool ParsePreset(const std::string& text, EntryEncoding* encoding) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  encoding->preset = text[0] - '0';
  encoding->extreme = text.size() == 2 && text[1] == 'e';
  return text.size() == 1 || encoding->extreme;
}

// "KEY=VALUE" of --version-info: a key Windows' version lookup can name, any UTF-8 value. Answers
// the problem, or an empty text.
std::string AddVersionText(const std::string& text, VersionChanges* version) {
  // A missing '=' or an empty key (eq 0, as in "=x") are refused alike.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    return "--version-info takes KEY=VALUE, such as CompanyName=\"My Company\"";
  }
  const std::string key = text.substr(0, eq);
  // Refuses blanks, control bytes, DEL, backslash and any byte outside ASCII: whether char is
  // signed or not, such a byte falls below ' ' or above '~'.
  for (char c : key) {
    if (c <= ' ' || c > '~' || c == '\\') {
      return "--version-info: \"" + key + "\" is not a key: printable ASCII without blanks";
    }
  }
  std::u16string value;
  // The conversion only proves the value is UTF-8; the UTF-8 text itself is what gets stored.
  if (!Utf8ToUtf16(text.substr(eq + 1), &value)) {
    return "--version-info: the text of " + key + " is not UTF-8";
  }
  // When StandardVersionKeyFor answers a spelling, the key is refused with that spelling named
  // rather than stored as given.
  const std::string_view standard = StandardVersionKeyFor(key);
  if (!standard.empty()) {
    return "--version-info: " + key + " is spelt " + std::string(standard) +
           " (Windows looks the texts up by their exact names)";
  }
  // An empty value ("KEY=") is stored like any other; keys given again are all kept, in the order
  // given.
  version->strings.emplace_back(key, text.substr(eq + 1));
  return {};
}

// Prints the version of quillpack, the size of each embedded stub and the liblzma inside it, and
// the liblzma this program runs with, as lzma_version_string reports it.
int PrintVersion() {
  std::printf("quillpack %s\n", QUILL_VERSION);
  // What a publisher needs to know before shipping the stubs inside every installer.
  std::printf("licence: 0BSD, as liblzma's: the installers it builds need no notice\n");
  std::printf("x86 stub: %zu bytes, liblzma from Debian's xz-utils %s\n", kEmbeddedStubX86Size,
              kEmbeddedStubX86Lzma);
  std::printf("x64 stub: %zu bytes, liblzma from Debian's xz-utils %s\n", kEmbeddedStubX64Size,
              kEmbeddedStubX64Lzma);
  std::printf("compression: liblzma %s from Debian's xz-utils %s\n", lzma_version_string(),
              QUILL_LZMA_REVISION);
  return kExitSuccess;
}

// Sets `out` to the choice that `value` names; false when it names none of `choices`.
template <typename T, std::size_t N>
bool TakeChoice(const std::string& value, const std::pair<std::string_view, T> (&choices)[N],
                T* out) {
  // Exact, case-sensitive comparison; the first matching name wins and `out` is left untouched
  // when none matches.
  for (const auto& [name, choice] : choices) {
    if (name == value) {
      *out = choice;
      return true;
    }
  }
  return false;
}

// How each of `build`'s options changes the build: the problem with its value, or an empty text.
using BuildSetter = std::string (*)(const GivenOption& o, BuildOptions* options);

// Empty text means the option carried a value; otherwise the message names the option as the user
// spelt it.
std::string Needs(const GivenOption& o, const char* what) {
  return o.value.empty() ? o.spelling + " needs " + what : "";
}

// Turns a failed TakeChoice into a message that lists the accepted `names`.
template <typename T, std::size_t N>
std::string Choose(const GivenOption& o, const std::pair<std::string_view, T> (&choices)[N], T* out,
                   const char* names) {
  return TakeChoice(o.value, choices, out) ? "" : o.spelling + " takes " + names;
}

// The optional is set only when the whole text parses, so a refused version leaves any earlier one
// in place.
std::string TakeVersion(const GivenOption& o, std::optional<VersionNumber>* to) {
  VersionNumber number;
  if (!ParseVersionNumber(o.value, &number)) {
    return o.spelling + " takes a version A.B.C.D of up to four numbers from 0 to 65535 (not \"" +
           o.value + "\")";
  }
  *to = number;
  return "";
}

// The accepted values of --solid, --store and --arch, matched exactly by TakeChoice.
constexpr std::pair<std::string_view, bool> kForms[] = {{"on", true}, {"off", false}};
constexpr std::pair<std::string_view, StoreMode> kModes[] = {
    {"never", StoreMode::kNever}, {"auto", StoreMode::kAuto}, {"always", StoreMode::kAlways}};
constexpr std::pair<std::string_view, PeArch> kArchs[] = {{"x86", PeArch::kX86},
                                                          {"x64", PeArch::kX64}};

// Build runs the setter of every option given, in command-line order, so a repeated option
// overrides the earlier one except --version-info, which accumulates. Lambdas that return both ""
// and a std::string expression declare `-> std::string`, since a bare `return "";` would otherwise
// deduce const char*. They capture nothing, so each converts to a BuildSetter pointer.
constexpr std::pair<OptionId, BuildSetter> kBuildSetters[] = {
    {OptionId::kQuiet,
     [](const GivenOption&, BuildOptions* b) {
       b->quiet = true;
       return std::string();
     }},
    {OptionId::kOutput,
     [](const GivenOption& o, BuildOptions* b) {
       // The value is stored even when empty; Needs then reports the problem and Build stops
       // before using it.
       b->output = o.value;
       return Needs(o, "a file name");
     }},
    {OptionId::kPreset,
     [](const GivenOption& o, BuildOptions* b) -> std::string {
       return ParsePreset(o.value, &b->encoding) ? ""
                                                 : o.spelling + " takes 0..9, optionally with e";
     }},
    {OptionId::kSolid,
     [](const GivenOption& o, BuildOptions* b) -> std::string {
       return Choose(o, kForms, &b->solid, "on or off");
     }},
    {OptionId::kBlockSize,
     // liblzma's threaded decoder holds a block per worker: beyond 1 GiB a block would not fit
     // beside the image in the x86 launcher.
     [](const GivenOption& o, BuildOptions* b) {
       std::string problem;
       // The value is read in MiB, 1 to 1024, then shifted into bytes: 24 becomes 24 << 20 =
       // 25165824. On a refused value only `problem` is set.
       if (ReadNumber(o.spelling, o.value, 1, 1024, &b->blockSize, &problem)) b->blockSize <<= 20;
       return problem;
     }},
    {OptionId::kStore,
     [](const GivenOption& o, BuildOptions* b) {
       return Choose(o, kModes, &b->store, "never, auto or always");
     }},
    {OptionId::kJobs,
     [](const GivenOption& o, BuildOptions* b) {
       std::string problem;
       std::uint64_t n = 0;
       // Read as a 64-bit number, then narrowed; the 1..1024 bound makes the cast lossless.
       if (ReadNumber(o.spelling, o.value, 1, 1024, &n, &problem)) {
         b->jobs = static_cast<unsigned>(n);
       }
       return problem;
     }},
    {OptionId::kArch,
     [](const GivenOption& o, BuildOptions* b) {
       // Choosing into a local means a refused value cannot change b->arch.
       PeArch arch = PeArch::kX86;
       std::string problem = Choose(o, kArchs, &arch, "x86 or x64");
       if (problem.empty()) b->arch = arch;
       return problem;
     }},
    {OptionId::kStub,
     [](const GivenOption& o, BuildOptions* b) {
       b->stubPath = o.value;
       return Needs(o, "a file name");
     }},
    {OptionId::kAllowNonAscii,
     [](const GivenOption&, BuildOptions* b) {
       b->names.allowNonAscii = true;
       return std::string();
     }},
    {OptionId::kNoSetup,
     [](const GivenOption&, BuildOptions* b) {
       b->noSetup = true;
       return std::string();
     }},
    {OptionId::kFollowLinks,
     [](const GivenOption&, BuildOptions* b) {
       b->followLinks = true;
       return std::string();
     }},
    // The installer's own face: icon, version information, execution level, languages.
    {OptionId::kIcon,
     [](const GivenOption& o, BuildOptions* b) {
       b->iconPath = o.value;
       return Needs(o, "an .ico file");
     }},
    {OptionId::kVersionInfo,
     [](const GivenOption& o, BuildOptions* b) {
       // Each --version-info is checked and appended by AddVersionText; its message, if any,
       // becomes the usage error.
       return AddVersionText(o.value, &b->publisher.version);
     }},
    {OptionId::kFileVersion,
     [](const GivenOption& o, BuildOptions* b) {
       return TakeVersion(o, &b->publisher.version.fileVersion);
     }},
    {OptionId::kProductVersion,
     [](const GivenOption& o, BuildOptions* b) {
       return TakeVersion(o, &b->publisher.version.productVersion);
     }},
    {OptionId::kExecutionLevel,
     [](const GivenOption& o, BuildOptions* b) -> std::string {
       ExecutionLevel level;
       // The level is assigned only after ParseExecutionLevel succeeds.
       if (!ParseExecutionLevel(o.value, &level)) {
         return o.spelling + " takes requireAdministrator, highestAvailable or asInvoker";
       }
       b->publisher.level = level;
       return "";
     }},
    {OptionId::kLanguage,
     [](const GivenOption& o, BuildOptions* b) -> std::string {
       // ParseFaces decides what zh-CN, en-US and both set in the publisher's faces.
       return ParseFaces(o.value, &b->publisher.faces) ? ""
                                                       : o.spelling + " takes zh-CN, en-US or both";
     }},
};

// Options that one form of the package ignores: said, so that nobody believes them applied.
void WarnIgnored(const CommandLine& line, const BuildOptions& options) {
  // Only warnings: the build goes on, with the ignored option simply having no effect.
  if (options.solid && line.Has(OptionId::kStore)) {
    std::fprintf(stderr,
                 "quillpack: warning: --store is ignored in the solid form (it chooses per file "
                 "with --solid off; LZMA2 keeps what it cannot shrink as it is)\n");
  }
  if (!options.solid && line.Has(OptionId::kBlockSize)) {
    std::fprintf(stderr,
                 "quillpack: warning: --block-size is ignored with --solid off (blocks belong to "
                 "the solid form)\n");
  }
}

// The first setter that reports a problem ends the build with a usage error, before any file is
// read.
int Build(const CommandLine& line) {
  BuildOptions options;
  for (const GivenOption& o : line.options) {
    for (const auto& [id, set] : kBuildSetters) {
      if (id != o.id) continue;
      const std::string problem = set(o, &options);
      if (!problem.empty()) return Usage(problem, Command::kBuild);
    }
  }
  // Every operand is a SOURCE, a file or a directory.
  options.sources = line.operands;
  // Output and sources are checked after all options, so their order on the command line does not
  // matter.
  if (options.output.empty()) return Usage("build needs -o OUT.exe", Command::kBuild);
  if (options.sources.empty()) return Usage("build needs at least one SOURCE", Command::kBuild);
  WarnIgnored(line, options);
  // Both embedded launcher stubs go to RunBuild as data and size pairs.
  return RunBuild(options, {{kEmbeddedStubX86, kEmbeddedStubX86Size},
                            {kEmbeddedStubX64, kEmbeddedStubX64Size}});
}

// The value of the last `id` given, or `otherwise`.
std::string ValueOf(const CommandLine& line, OptionId id, std::string otherwise) {
  // The loop does not stop at the first match, so the last value given wins: "-C a -C b" answers
  // "b".
  for (const GivenOption& o : line.options) {
    if (o.id == id) otherwise = o.value;
  }
  return otherwise;
}

int RunCommand(Command command, std::span<char* const> args) {
  CommandLine line;
  std::string problem;
  // A command line that does not parse ends here, before --help or --version are looked at.
  if (!ReadCommandLine(command, args, &line, &problem)) return Usage(problem, command);
  // --help takes precedence over --version and over the command's operands, which are not checked
  // at all.
  if (line.Has(OptionId::kHelp)) {
    std::fputs(UsageOf(command), stdout);
    return kExitSuccess;
  }
  if (line.Has(OptionId::kVersion)) return PrintVersion();
  const bool quiet = line.Has(OptionId::kQuiet), json = line.Has(OptionId::kJson);
  const std::vector<std::string>& operands = line.operands;
  switch (command) {
    case Command::kBuild:
      return Build(line);
    case Command::kList:
      if (operands.size() != 1) return Usage("list takes one installer", command);
      return RunList(operands[0], json);
    case Command::kVerify:
      if (operands.size() != 1) return Usage("verify takes one installer", command);
      return RunVerify(operands[0], quiet, json);
    case Command::kExtract:
      if (operands.empty()) return Usage("extract needs an installer", command);
      // The first operand is the installer, any others are the names to extract; without -C files
      // go into the current directory.
      return RunExtract(operands[0], ValueOf(line, OptionId::kDirectory, "."),
                        {operands.begin() + 1, operands.end()}, quiet, line.Has(OptionId::kForce));
  }
  // Like UsageOf's fallback: reached only for a value outside the enumerators.
  return kExitUsage;
}

int Main(int argc, char** argv) {
  // The program's own name is left out of the arguments.
  const std::span<char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  // Options of every command may also come before its name ("quillpack -q verify X"): they are
  // read with the command's own, which refuses any that is not its.
  std::size_t at = 0;
  while (at < args.size() && args[at][0] == '-' && std::string_view(args[at]) != "--") ++at;
  const std::span<char* const> leading = args.first(at);
  // Either nothing but options was given, or the command is the word help.
  if (at == args.size() || std::string_view(args[at]) == "help") {
    const auto given = [&](std::string_view a, std::string_view b) {
      return std::any_of(leading.begin(), leading.end(),
                         [&](const char* o) { return o == a || o == b; });
    };
    // "quillpack help" (at < size) and "quillpack --help" both print the full usage on stdout and
    // succeed.
    if (given("-h", "--help") || at < args.size()) {
      std::fputs(kUsage, stdout);
      return kExitSuccess;
    }
    if (given("-V", "--version")) return PrintVersion();
    // With no arguments at all the usage goes to stderr and the status is the usage error's.
    if (leading.empty()) {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    // Options such as "-q" alone, with no command after them.
    return Usage("no command: build, list, verify or extract");
  }
  const std::string_view name = args[at];
  // The leading options are put ahead of the command's own arguments, so "quillpack -q verify X"
  // reaches the verify parser as "-q X", and that parser refuses any option not of its command.
  std::vector<char*> rest(leading.begin(), leading.end());
  rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  for (const Command c : {Command::kBuild, Command::kList, Command::kVerify, Command::kExtract}) {
    if (name == CommandName(c)) return RunCommand(c, rest);
  }
  // "--" itself also lands here, since no command has that name.
  return Usage("cannot understand the command " + std::string(name));
}

// What no part of quillpack expected, on the main thread or any other: a message and an exit
// status of its own, never an abort that a script could take for a crash or a signal.
[[noreturn]] void Unexpected(const char* what) {
  // std::_Exit flushes no stream and runs no atexit handler, so what was already written to stdout
  // is flushed by hand first.
  std::fflush(stdout);
  std::fprintf(stderr, "quillpack: %s\n", what);
  std::_Exit(kExitUnexpected);
}

// Installed as the terminate handler: rethrowing the active exception, if there is one, lets it
// tell out-of-memory from other failures; terminate without one, or an exception of another type,
// gets the plain message.
[[noreturn]] void UnexpectedInAnyThread() {
  try {
    if (std::current_exception()) std::rethrow_exception(std::current_exception());
  } catch (const std::bad_alloc&) {
    Unexpected("out of memory");
  } catch (const std::exception& e) {
    Unexpected((std::string("unexpected failure: ") + e.what()).c_str());
  } catch (...) {
  }
  Unexpected("unexpected failure");
}

int GuardedMain(int argc, char** argv) {
  // Installed here too so that an exception escaping any thread, or one not caught below, still
  // ends with a message and status rather than an abort.
  std::set_terminate(UnexpectedInAnyThread);
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("quillpack: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillpack: unexpected failure: %s\n", e.what());
  }
  // Both caught cases end with the same unexpected-failure status, 4 in the usage text.
  return kExitUnexpected;
}
}  // namespace

#ifdef _WIN32
// Windows hands a program its arguments in UTF-16; quillpack works in UTF-8 throughout (file
// names, version texts), whatever the system's ANSI code page.
int wmain(int argc, wchar_t** wide) {
  // Set before the arguments are converted, so that an exception thrown during the conversion,
  // escaping wmain, ends through UnexpectedInAnyThread.
  std::set_terminate(UnexpectedInAnyThread);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    // wchar_t is 16 bits on Windows, so each argument copies unit by unit into a u16string before
    // becoming UTF-8.
    args.push_back(Utf16ToUtf8(std::u16string(wide[i], wide[i] + std::wcslen(wide[i]))));
  }
  std::vector<char*> argv;
  // The pointers point into the strings held by `args`, which lives until wmain returns; the
  // closing null pointer mirrors the argv a C main receives.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return GuardedMain(argc, argv.data());
}
#else
// Elsewhere the arguments are passed on as the system gives them.
int main(int argc, char** argv) { return GuardedMain(argc, argv); }
#endif
