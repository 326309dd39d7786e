#include "pack/package_build.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "pack/encode_pool.h"
#include "pack/file_util.h"
#include "pack/interrupt.h"
#include "pack/package_read.h"
#include "pack/solid_read.h"
#include "pack/sources.h"
#include "payload/entry_format.h"
#include "payload/solid_format.h"
#include "pe/byte_source.h"
#include "pe/image.h"
#include "pe/resource_writer.h"
#include "pe/utf16.h"

namespace fs = std::filesystem;

namespace {
constexpr std::uint16_t kPayloadLanguage = 1033;  // English (United States), as shipped
// The writer's index for the solid stream, beside the entries' own.
constexpr std::int64_t kSolidStreamPayload = INT64_MAX;
// An icon file is read whole; a real one, with every size up to 256 pixels, is well below this.
constexpr std::uint64_t kIconFileLimit = 16u << 20;
// The programs the launcher hands over to, as entry names.
constexpr std::u16string_view kSetupNames[] = {u"SETUP.EXE", u"UNINSTALL.EXE"};
// No LZMA stream is smaller than its input divided by this: a byte of output holds at most about
// 7,100 bytes of input (the longest repeated match, 273 bytes, costs at least 14 of the range
// coder's decisions at their most likely, 0.022 bits each). Sizes that cannot fit even so are
// refused before anything is encoded.
constexpr std::uint64_t kBestLzmaRatio = 8192;
// An .xz stream's header and footer.
constexpr std::uint64_t kXzFrameSize = 24;

// What the build has found and made so far: each step fills in its part for the next.
// A directory beside the output that goes with the build, however it ends.
struct ScratchDirectory {
  fs::path path;
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

struct BuildPlan {
  std::chrono::steady_clock::time_point started;
  // The stub, embedded or read from --stub (then held in `stubFile`), and its name for messages.
  std::vector<std::uint8_t> stubFile;
  std::span<const std::uint8_t> stub;
  std::string stubName;
  PeImage image;
  // The stub's own resources as the installer carries them, the publisher's face applied.
  std::vector<OutputResource> own;
  // The files to pack and their entry names, index for index; the stub's entries that stay.
  // Every folder walked for them, by identity: the output must not lie in one.
  std::vector<SourceFile> files;
  std::map<FileId, std::string> folders;
  std::vector<std::u16string> names;
  std::vector<ResourceItem> kept;
  std::vector<ResourceItem> keptChecksums;
  // The files of the stub's solid form that stay, unpacked here to be packed again.
  ScratchDirectory stubFiles;
  std::uint64_t totalBytes = 0;
  // The files encoded, one spooled entry each, by `jobs` workers; or, in the solid form, the whole
  // stream in one spool and the table of contents.
  unsigned jobs = 0;
  Spools spools;
  std::vector<SpooledEntry> entries;
  SolidPacked solid;
};

// Whether the package has a setup program at the top of the work directory. Without one the
// launcher unpacks everything, starts nothing and ends with exit code 2: never what a publisher
// means by accident, so it is refused unless --no-setup says otherwise. With both SETUP.EXE and
// UNINSTALL.EXE the launcher starts the uninstaller, which is worth a warning.
bool CheckSetupProgram(const std::vector<std::u16string>& names, bool noSetup, bool quiet) {
  bool present[std::size(kSetupNames)] = {};
  std::string nested;
  for (const std::u16string& name : names) {
    std::u16string upper = name;
    for (char16_t& c : upper) c = UpcaseUtf16(c);
    for (std::size_t k = 0; k < std::size(kSetupNames); ++k) {
      const std::u16string_view setup = kSetupNames[k];
      if (upper == setup) present[k] = true;
      if (nested.empty() && upper.size() > setup.size() && upper.ends_with(setup) &&
          upper[upper.size() - setup.size() - 1] == u'\\') {
        nested = Utf16ToUtf8(name);
      }
    }
  }
  if (present[0] && present[1] && !quiet) {
    std::fprintf(stderr,
                 "quillpack: warning: the package holds both SETUP.EXE and UNINSTALL.EXE: the "
                 "installer starts UNINSTALL.EXE (with no -a or -n) and never SETUP.EXE; rename "
                 "UNINSTALL.EXE unless removing an installation is what this package is for\n");
  }
  if (noSetup || present[0] || present[1]) return true;
  std::fprintf(stderr,
               "quillpack: the package has no SETUP.EXE (nor UNINSTALL.EXE) at its top level: the "
               "installer would unpack it, start nothing and end with exit code 2%s; add the setup "
               "program as SETUP.EXE, or give --no-setup for a package that is only unpacked\n",
               nested.empty() ? ""
                              : ("; " + nested +
                                 " lies in a subdirectory: pack the directory "
                                 "that holds it")
                                    .c_str());
  return false;
}

// The stub first: a bad one fails fast, before any compression.
bool ReadStub(const BuildOptions& options, const EmbeddedStubs& embedded, BuildPlan* plan) {
  const PeArch wanted = options.arch.value_or(PeArch::kX86);
  plan->stub = wanted == PeArch::kX86 ? embedded.x86 : embedded.x64;
  plan->stubName = options.stubPath.empty()
                       ? std::string("the built-in ") + ArchName(wanted) + " stub"
                       : options.stubPath;
  std::string error;
  if (!options.stubPath.empty()) {
    if (!ReadWholeFile(options.stubPath, &plan->stubFile, &error)) {
      std::fprintf(stderr, "quillpack: %s\n", error.c_str());
      return false;
    }
    plan->stub = plan->stubFile;
  }
  if (!ReadPeImage(MemorySource(plan->stub), &plan->image, &error)) {
    std::fprintf(stderr, "quillpack: %s: %s\n", plan->stubName.c_str(), error.c_str());
    return false;
  }
  return true;
}

// A stub of one's own must be the launcher asked for; any stub must end with its sections.
bool CheckStub(const BuildOptions& options, const BuildPlan& plan) {
  const char* name = plan.stubName.c_str();
  const PeImage& image = plan.image;
  if (!options.stubPath.empty()) {
    if (options.arch && *options.arch != image.arch) {
      std::fprintf(stderr, "quillpack: %s is %s, not the %s launcher that --arch asks for\n", name,
                   ArchDescription(image.arch), ArchName(*options.arch));
      return false;
    }
    if (!options.quiet) {
      std::fprintf(stderr, "quillpack: stub %s: %s\n", name, ArchDescription(image.arch));
    }
  }
  if (image.trailingBytes) {
    std::fprintf(stderr,
                 "quillpack: %s: %llu bytes of data follow its sections (an appended archive or "
                 "symbol table?); they would not survive a new resource section, so the stub is "
                 "refused\n",
                 name, static_cast<unsigned long long>(image.trailingBytes));
    return false;
  }
  if (image.signature && !options.quiet) {
    std::fprintf(stderr,
                 "quillpack: warning: %s is signed; its signature cannot match the new file and "
                 "is left out: sign the built installer instead\n",
                 name);
  }
  return true;
}

// The publisher's face on the stub's own resources, before any compression too.
bool ApplyFace(const BuildOptions& options, BuildPlan* plan) {
  PublisherResources publisher = options.publisher;
  std::string error;
  if (!options.iconPath.empty()) {
    std::vector<std::uint8_t> iconFile;
    publisher.icon.emplace();
    if (!ReadWholeFile(options.iconPath, &iconFile, &error, kIconFileLimit)) {
      std::fprintf(stderr, "quillpack: %s\n", error.c_str());
      return false;
    }
    if (!ParseIconFile(iconFile, &*publisher.icon, &error)) {
      std::fprintf(stderr, "quillpack: %s: %s\n", options.iconPath.c_str(), error.c_str());
      return false;
    }
  }
  for (const ResourceItem& item : plan->image.resources) {
    if (!IsPayloadType(item.type) && !IsChecksumType(item.type) && !IsSolidType(item.type)) {
      plan->own.push_back(KeptResource(item));
    }
  }
  if (!ApplyPublisherResources(publisher, plan->stub, &plan->own, &error)) {
    std::fprintf(stderr, "quillpack: %s %s\n", plan->stubName.c_str(), error.c_str());
    return false;
  }
  return true;
}

// The sources' files, each named as the installer will call it. Every refusal is reported, not
// just the first.
bool NameSources(const BuildOptions& options, BuildPlan* plan) {
  Sources sources;
  const bool collected = CollectSources(options.sources, options.followLinks, &sources);
  plan->files = std::move(sources.files);
  plan->folders = std::move(sources.folders);
  if (!collected) return false;
  if (plan->files.empty()) {
    std::fprintf(stderr, "quillpack: no files to pack\n");
    return false;
  }
  plan->totalBytes = TotalSize(plan->files);
  plan->names.resize(plan->files.size());
  bool namesOk = true;
  for (std::size_t i = 0; i < plan->files.size(); ++i) {
    const SourceFile& file = plan->files[i];
    std::string reason;
    if (!MakeEntryName(file.relativeName, options.names, &plan->names[i], &reason)) {
      std::fprintf(stderr, "quillpack: %s: cannot be packed as \"%s\": %s\n", file.path.c_str(),
                   file.relativeName.c_str(), reason.c_str());
      namesOk = false;
    }
  }
  return namesOk;
}

// The output is judged by what its path leads to, not by how it is spelt: it may be none of the
// inputs (the installer would replace it) and may not lie in a folder being packed (the next
// build would pack the installer, and this one its work files, which are written beside it).
bool CheckOutput(const BuildOptions& options, const BuildPlan& plan) {
  const fs::path output = PathFromUtf8(options.output);
  const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
  FileFacts facts;
  std::string why;
  if (!ExamineFile(folder, false, &facts, &why)) {
    std::fprintf(stderr, "quillpack: cannot write %s: %s: %s\n", options.output.c_str(),
                 PathToUtf8(folder).c_str(), why.c_str());
    return false;
  }
  const auto packed = plan.folders.find(facts.id);
  if (!ExamineFile(output, false, &facts, &why)) facts = {};  // nothing there yet
  if (facts.directory) {
    std::fprintf(stderr, "quillpack: %s is a folder: -o names the installer to write\n",
                 options.output.c_str());
    return false;
  }
  const auto isOutput = [&](const std::string& input, const FileId* id) {
    FileFacts other;
    if (!facts.regular || input.empty() ||
        (!id && !ExamineFile(PathFromUtf8(input), false, &other, &why))) {
      return false;
    }
    if ((id ? *id : other.id) != facts.id) return false;
    std::fprintf(stderr,
                 "quillpack: %s is one of the inputs (%s): the installer would replace it; write "
                 "it elsewhere\n",
                 options.output.c_str(), input.c_str());
    return true;
  };
  if (isOutput(options.stubPath, nullptr) || isOutput(options.iconPath, nullptr)) return false;
  for (const SourceFile& file : plan.files) {
    if (isOutput(file.path, &file.id)) return false;
  }
  if (packed != plan.folders.end()) {
    std::fprintf(stderr,
                 "quillpack: %s lies in %s, a folder being packed: the next build would pack the "
                 "installer, and this one its work files; write it elsewhere\n",
                 options.output.c_str(), packed->second.c_str());
    return false;
  }
  return true;
}

// The stub's payload entries stay unless a new file replaces them. No two names may clash, and
// the package needs its setup program unless --no-setup says otherwise.
// The files of the stub's solid form stay too, unless new files replace them: a stream cannot be
// added to without decoding it, so they are unpacked beside the output, checked as the launcher
// checks them, and packed again with the new files.
bool KeepStubSolid(const BuildOptions& options, BuildPlan* plan) {
  const SolidLocation where = FindSolid(plan->image);
  if (!where.Present()) return true;
  LoadedSolid solid;
  std::string error;
  if (!LoadSolid(MemorySource(plan->stub), where, &solid, &error)) {
    std::fprintf(stderr, "quillpack: %s: %s\n", plan->stubName.c_str(), error.c_str());
    return false;
  }
  const std::set<std::u16string> fresh(plan->names.begin(), plan->names.end());
  std::vector<std::u16string> staying;
  if (solid.opened == SolidOutcome::kComplete) {
    ForEachSolidFile(solid.package.toc, [&](const SolidFile& file) {
      const std::u16string name = SolidFileName(file);
      if (!fresh.count(name)) staying.push_back(name);
      return true;
    });
  }
  if (staying.empty() && solid.opened == SolidOutcome::kComplete) return true;
  fs::path scratch = PathFromUtf8(options.output);
  scratch += ".stubfiles";
  // Made here, never found: what already stands at that name (a link, a leftover, the user's)
  // is not the build's to write into or to remove.
  std::error_code ec;
  if (!fs::create_directory(scratch, ec)) {
    std::fprintf(stderr, "quillpack: %s: %s; the stub's files are unpacked there for the build\n",
                 PathToUtf8(scratch).c_str(),
                 ec ? ec.message().c_str() : "exists already (remove it)");
    return false;
  }
  plan->stubFiles.path = scratch;
  std::vector<std::u16string> found;
  const bool extracted = solid.opened == SolidOutcome::kComplete &&
                         ExtractSolidFiles(solid, plan->stubFiles.path, staying, true, &found);
  if (Interrupted()) return false;
  if (!extracted) {
    std::fprintf(stderr, "quillpack: %s: its solid package is damaged\n", plan->stubName.c_str());
    return false;
  }
  for (const std::u16string& name : found) {
    SourceFile file;
    fs::path path = plan->stubFiles.path;
    std::string relative = Utf16ToUtf8(name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    path /= PathFromUtf8(relative);
    file.path = PathToUtf8(path);
    file.relativeName = relative;
    std::error_code ec;
    file.size = fs::file_size(path, ec);
    plan->files.push_back(file);
    plan->names.push_back(name);
    plan->totalBytes += file.size;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "quillpack: %zu file(s) of %s stay in the package\n", found.size(),
                 plan->stubName.c_str());
  }
  return true;
}

bool CheckNames(const BuildOptions& options, BuildPlan* plan) {
  std::vector<std::u16string> allNames = plan->names;
  const std::set<std::u16string> fresh(plan->names.begin(), plan->names.end());
  for (const ResourceItem& item : plan->image.resources) {
    if (!IsPayloadType(item.type)) continue;
    if (item.name.isName && fresh.count(item.name.name)) continue;
    plan->kept.push_back(item);
    if (item.name.isName) allNames.push_back(item.name.name);
  }
  // The checksum records of the stub's entries that stay, and only theirs.
  for (const ResourceItem& item : plan->image.resources) {
    if (!IsChecksumType(item.type)) continue;
    const bool keptEntry = std::any_of(plan->kept.begin(), plan->kept.end(), [&](const auto& k) {
      return CompareResourceKeys(k.name, item.name) == 0;
    });
    if (keptEntry) plan->keptChecksums.push_back(item);
  }
  bool namesOk = true;
  for (const NameClash& clash : FindNameClashes(allNames)) {
    auto describe = [&](std::size_t i) {
      return i < plan->files.size() ? plan->files[i].path
                                    : "the stub's entry " + Utf16ToUtf8(allNames[i]);
    };
    std::fprintf(stderr, "quillpack: %s and %s cannot both be packed: %s (\"%s\")\n",
                 describe(clash.first).c_str(), describe(clash.second).c_str(),
                 clash.reason.c_str(), Utf16ToUtf8(allNames[clash.second]).c_str());
    namesOk = false;
  }
  return namesOk && CheckSetupProgram(allNames, options.noSetup, options.quiet);
}

// The solid form: every file, in the order that compresses best, through the threaded encoder on
// as many threads as asked (one per core by default), into one spool beside the output.
bool EncodeSolidSources(const BuildOptions& options, BuildPlan* plan) {
  plan->jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  plan->spools.files.emplace_back(CreateWorkFile(options.output, ".spool", true));
  if (!plan->spools.files.back()) return false;
  std::vector<CodeKind> kinds;
  for (const SourceFile& file : plan->files) kinds.push_back(CodeKindOf(file.path));
  const std::vector<std::size_t> order = SolidOrder(plan->files, plan->names, kinds);
  SolidEncoding encoding;
  encoding.lzma = options.encoding;
  encoding.blockSize = options.blockSize;
  const bool show = !options.quiet && IsTerminal(stderr);
  std::uint64_t done = 0;
  auto lastShown = plan->started;
  const auto progress = [&](std::size_t bytes) {
    done += bytes;
    const auto now = std::chrono::steady_clock::now();
    if (!show || now - lastShown < std::chrono::milliseconds(250)) return;
    lastShown = now;
    const double seconds = std::chrono::duration<double>(now - plan->started).count();
    std::fprintf(stderr, "\r  %s of %s, %s/s   ", SizeText(done).c_str(),
                 SizeText(plan->totalBytes).c_str(),
                 SizeText(static_cast<std::uint64_t>(static_cast<double>(done) / seconds)).c_str());
  };
  std::string error;
  const bool encoded = EncodeSolid(plan->files, plan->names, kinds, order, encoding, plan->jobs,
                                   plan->spools.files.back().get(), progress, &plan->solid, &error);
  if (show && done) std::fprintf(stderr, "\r%*s\r", 60, "");
  if (Interrupted()) return false;
  if (encoded && std::fflush(plan->spools.files.back().get()) != 0) {
    error = "cannot write the spool file beside " + options.output + ": " + std::strerror(errno);
  }
  if (!encoded || !error.empty()) {
    std::fprintf(stderr, "quillpack: %s\n", error.c_str());
    return false;
  }
  // A resource's size is 32-bit (and the installer far smaller than that; the writer says so).
  if (plan->solid.streamSize > 0xFFFFFFFFu) {
    std::fprintf(stderr, "quillpack: the package compresses to more than 4 GiB\n");
    return false;
  }
  return true;
}

// Compression, on as many workers as asked (one per core by default), never more than files.
bool EncodeSources(const BuildOptions& options, BuildPlan* plan) {
  if (options.solid) return EncodeSolidSources(options, plan);
  const unsigned jobs =
      options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  plan->jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, plan->files.size()));
  const PoolProgress progress{!options.quiet && IsTerminal(stderr), plan->started};
  if (!EncodeFiles(plan->files, options.encoding, options.store, plan->jobs, options.output,
                   progress, &plan->spools, &plan->entries)) {
    return false;
  }
  // A launcher from before stored entries existed skips them and leaves their files empty.
  const auto stored = std::count_if(plan->entries.begin(), plan->entries.end(),
                                    [](const SpooledEntry& e) { return e.stream.stored; });
  if (stored && !options.stubPath.empty()) {
    const std::string what = stored == 1 ? "1 file is stored as it is"
                                         : std::to_string(stored) + " files are stored as they are";
    std::fprintf(stderr,
                 "quillpack: warning: %s; a launcher stub older than stored entries leaves such "
                 "files empty (build with --store never for one)\n",
                 what.c_str());
  }
  return true;
}

// What the installer's resource section holds: the stub's own resources, the stub's entries that
// stay (with their checksum records), and the payload: one entry and its checksum record per file
// (`entries`), or the solid form's two parts (`solid`); the writer asks for the payload's bytes by
// index. Before anything is encoded, `entries` and `solid` give the least the payload can take.
std::vector<OutputResource> InstallerResources(const BuildOptions& options, const BuildPlan& plan,
                                               const std::vector<SpooledEntry>& entries,
                                               const SolidPacked& solid) {
  std::vector<OutputResource> resources = plan.own;
  resources.reserve(resources.size() + plan.kept.size() + plan.keptChecksums.size() +
                    2 * entries.size() + 2);
  for (const ResourceItem& item : plan.kept) resources.push_back(KeptResource(item));
  for (const ResourceItem& item : plan.keptChecksums) resources.push_back(KeptResource(item));
  if (options.solid) {
    resources.push_back(
        OwnResource(NamedKey(kSolidType), NamedKey(kSolidTocType), kPayloadLanguage, solid.toc));
    OutputResource stream;
    stream.type = NamedKey(kSolidType);
    stream.name = NamedKey(kSolidStreamType);
    stream.language = kPayloadLanguage;
    // EncodeSolidSources refuses a larger stream; the least one of huge files is kept in range.
    stream.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(solid.streamSize, 0xFFFFFFFF));
    stream.payload = kSolidStreamPayload;
    resources.push_back(std::move(stream));
    return resources;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    OutputResource r;
    r.type = NamedKey(kPayloadType);
    r.name = NamedKey(plan.names[i]);
    r.language = kPayloadLanguage;
    r.size = static_cast<std::uint32_t>(kEntryHeaderSize + entries[i].stream.streamSize);
    r.payload = static_cast<std::int64_t>(i);
    resources.push_back(std::move(r));
    std::uint8_t record[kChecksumRecordSize];
    WriteEntryChecksum(MakeEntryChecksum(entries[i].stream), record);
    resources.push_back(OwnResource(NamedKey(kChecksumType), NamedKey(plan.names[i]),
                                    kPayloadLanguage, {record, record + sizeof record}));
  }
  return resources;
}

// Refuses, before anything is encoded, what the sizes alone rule out: in the per-file form a file
// of 4 GiB or more, which no entry holds; and an installer larger than its launcher can load even
// were every file compressed as well as LZMA can (or, with --store always, stored as it is).
// WriteInstallerImage judges the installer's real size again once the files are encoded.
bool CheckSizes(const BuildOptions& options, const BuildPlan& plan) {
  const bool stored = !options.solid && options.store == StoreMode::kAlways;
  std::vector<SpooledEntry> entries(options.solid ? 0 : plan.files.size());
  SolidPacked solid;
  solid.toc.assign(kSolidTocHeaderSize + 4, 0);
  solid.streamSize = kXzFrameSize + plan.totalBytes / kBestLzmaRatio;
  bool fits = true;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    const std::uint64_t size = plan.files[i].size;
    solid.toc.resize(solid.toc.size() + kSolidRecordHeaderSize + 2 * plan.names[i].size());
    if (options.solid) continue;
    EncodedStream& least = entries[i].stream;
    least.inputSize = size;
    least.stored = stored;
    least.streamSize = stored ? size : size / kBestLzmaRatio;
    std::uint8_t header[kEntryHeaderSize];
    std::string why;
    if (!MakeEntryHeader(least, header, &why)) {
      std::fprintf(stderr, "quillpack: %s (%s): %s; the solid form (--solid on) holds it\n",
                   plan.files[i].path.c_str(), SizeText(size).c_str(), why.c_str());
      fits = false;
    }
  }
  if (!fits) return false;
  std::string error;
  if (!CheckInstallerImageSize(plan.stub, plan.image,
                               InstallerResources(options, plan, entries, solid), &error)) {
    std::fprintf(stderr, "quillpack: %s: %s%s\n", options.output.c_str(),
                 stored ? "" : "even were its files compressed as well as LZMA can, ",
                 error.c_str());
    return false;
  }
  return true;
}

// Gives the finished installer its name, in place of any file of that name, in one step, and
// makes it executable.
bool MoveIntoPlace(const fs::path& temporary, const std::string& name) {
  const fs::path output = PathFromUtf8(name);
  std::string why;
  if (!MoveOver(temporary, output, &why)) {
    std::error_code ec;
    fs::remove(temporary, ec);
    std::fprintf(stderr, "quillpack: cannot write %s: %s\n", name.c_str(), why.c_str());
    return false;
  }
  std::error_code ec;
  fs::permissions(output, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  return true;
}

// The installer, written to a new file beside the output that takes its name at the end.
bool WriteInstaller(const BuildOptions& options, BuildPlan* plan) {
  std::vector<OutputResource> resources =
      InstallerResources(options, *plan, plan->entries, plan->solid);
  std::unique_ptr<std::FILE, FileCloser> out(CreateWorkFile(options.output, ".tmp", false));
  if (!out) return false;
  fs::path temporary = PathFromUtf8(options.output);
  temporary += ".tmp";
  std::vector<std::uint8_t> copyBuffer(1 << 20);
  const PayloadWriter writePayload = [&](const OutputResource& r, const ByteWriter& write,
                                         std::string* why) {
    if (r.payload == kSolidStreamPayload) {
      return CopySpool(plan->spools.files.front().get(), plan->solid.streamSize, &copyBuffer, write,
                       why);
    }
    const SpooledEntry& entry = plan->entries[static_cast<std::size_t>(r.payload)];
    return CopySpooledEntry(plan->spools, entry, &copyBuffer, write, why);
  };
  std::string error;
  if (!WriteInstallerImage(plan->stub, plan->image, std::move(resources), writePayload, out.get(),
                           &error) &&
      error.empty()) {
    error = "cannot write the installer";
  }
  if (std::fclose(out.release()) != 0 && error.empty()) {
    error = std::string("cannot write the installer: ") + std::strerror(errno);
  }
  if (!error.empty()) {
    std::error_code ec;
    fs::remove(temporary, ec);
    if (!Interrupted()) {
      std::fprintf(stderr, "quillpack: %s: %s\n", options.output.c_str(), error.c_str());
    }
    return false;
  }
  return MoveIntoPlace(temporary, options.output);
}

void Report(const BuildOptions& options, const BuildPlan& plan) {
  if (options.quiet) return;
  std::error_code ec;
  const std::uint64_t imageSize = fs::file_size(PathFromUtf8(options.output), ec);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - plan.started).count();
  const double total = static_cast<double>(plan.totalBytes);
  const std::uint64_t rate = seconds > 0 ? static_cast<std::uint64_t>(total / seconds) : 0;
  const std::size_t entries = plan.files.size();
  // The bytes the payload takes, and of them the files stored as they are.
  std::uint64_t packedBytes = plan.solid.toc.size() + plan.solid.streamSize;
  std::size_t storedEntries = 0;
  std::uint64_t storedBytes = 0;
  for (const SpooledEntry& entry : plan.entries) {
    packedBytes += kEntryHeaderSize + entry.stream.streamSize;
    storedEntries += entry.stream.stored;
    storedBytes += entry.stream.stored ? entry.stream.inputSize : 0;
  }
  // A ratio says what compression did only where the files outweigh the names and records that
  // every file adds; for a package of tiny files it would read as 400 %.
  std::string ratio = " (no smaller: files this small cannot pay for their names and records)";
  if (packedBytes < plan.totalBytes) {
    char percent[32];
    std::snprintf(percent, sizeof percent, " (%.1f%%)",
                  100.0 * static_cast<double>(packedBytes) / total);
    ratio = percent;
  }
  std::fprintf(stderr,
               "quillpack: wrote %s (%s launcher, %s): %zu %s, %s packed into %s%s in %.1f s, "
               "%s/s with %u %s\n",
               options.output.c_str(), ArchName(plan.image.arch), SizeText(imageSize).c_str(),
               entries, entries == 1 ? "entry" : "entries", SizeText(plan.totalBytes).c_str(),
               SizeText(packedBytes).c_str(), ratio.c_str(), seconds, SizeText(rate).c_str(),
               plan.jobs, plan.jobs == 1 ? "job" : "jobs");
  if (options.solid) {
    std::fprintf(stderr, "quillpack: solid: one stream of %s blocks, unpacked on every core\n",
                 options.blockSize ? SizeText(options.blockSize).c_str()
                                   : "3 x dictionary (liblzma's choice)");
  } else if (storedEntries) {
    std::fprintf(stderr, "quillpack: %zu of them (%s) stored as they are%s\n", storedEntries,
                 SizeText(storedBytes).c_str(),
                 options.store == StoreMode::kAlways ? " (--store always)"
                                                     : ": LZMA does not make them 2% smaller");
  }
}

// Each step refuses what it can before the next begins: everything that can be judged from the
// inputs' names and sizes is judged before the first byte is encoded.
bool Build(const BuildOptions& options, const EmbeddedStubs& embedded, BuildPlan* plan) {
  return ReadStub(options, embedded, plan) && CheckStub(options, *plan) &&
         ApplyFace(options, plan) && NameSources(options, plan) && CheckOutput(options, *plan) &&
         KeepStubSolid(options, plan) && CheckNames(options, plan) && CheckSizes(options, *plan) &&
         EncodeSources(options, plan) && WriteInstaller(options, plan);
}
}  // namespace

int RunBuild(const BuildOptions& options, const EmbeddedStubs& embedded) {
  CatchInterruptions();
  bool built;
  {
    BuildPlan plan;  // its work files are gone once it is
    plan.started = std::chrono::steady_clock::now();
    built = Build(options, embedded, &plan);
    if (built) Report(options, plan);
  }
  if (!built && Interrupted()) {
    std::fprintf(stderr, "quillpack: interrupted: %s not written, nothing left beside it\n",
                 options.output.c_str());
    EndInterrupted();
  }
  return built ? 0 : 1;
}
