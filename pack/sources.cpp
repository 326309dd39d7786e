#include "pack/sources.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "pack/interrupt.h"

namespace fs = std::filesystem;

namespace {
// What the walks of the folders given share.
struct Walk {
  bool followLinks = false;
  std::set<FileId> roots;  // the folders given
  Sources* found = nullptr;
  bool ok = true;
};

void Complain(Walk* walk, const std::string& path, const std::string& what) {
  std::fprintf(stderr, "quillpack: %s: %s\n", path.c_str(), what.c_str());
  walk->ok = false;
}

// Whether `target`, a path with every link resolved, is one of `roots` or lies in one.
bool InsideRoots(const fs::path& target, const std::set<FileId>& roots) {
  for (fs::path p = target;; p = p.parent_path()) {
    FileFacts facts;
    std::string ignored;
    if (ExamineFile(p, false, &facts, &ignored) && roots.count(facts.id)) return true;
    if (!p.has_relative_path()) return false;
  }
}

// Whether the link at `path` may be followed; `why` says why not.
bool MayFollow(const Walk& walk, const fs::path& path, std::string* why) {
  fs::path target;
  std::string reason;
  if (!ResolveLink(path, &target, &reason)) {
    *why = "a link that leads nowhere (" + reason + ")";
    return false;
  }
  if (walk.followLinks || InsideRoots(target, walk.roots)) return true;
  *why = "a link to " + PathToUtf8(target) +
         ", outside the folders given: refused (--follow-links packs what links lead to)";
  return false;
}

// Adds the files below the folder at `path`, named `prefix` and their names in the package.
// `open` holds the folders being walked, the last one `path`'s: a link back into one of them is
// a loop.
void WalkFolder(Walk* walk, const fs::path& path, const std::string& prefix,
                std::vector<FileId>* open) {
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  for (; !ec && it != end && !Interrupted(); it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = PathToUtf8(entry);
    std::string why;
    if (IsLink(entry) && !MayFollow(*walk, entry, &why)) {
      Complain(walk, name, why);
      continue;
    }
    FileFacts facts;
    if (!ExamineFile(entry, true, &facts, &why)) {
      Complain(walk, name, "cannot read it: " + why);
    } else if (facts.directory) {
      if (std::find(open->begin(), open->end(), facts.id) != open->end()) {
        Complain(walk, name, "a link to a folder that holds it: following it would never end");
        continue;
      }
      walk->found->folders.emplace(facts.id, name);
      open->push_back(facts.id);
      WalkFolder(walk, entry, prefix + PathToUtf8(entry.filename()) + "/", open);
      open->pop_back();
    } else if (facts.regular) {
      walk->found->files.push_back(
          {name, prefix + PathToUtf8(entry.filename()), facts.size, facts.id});
    } else {
      Complain(walk, name, "not a regular file");
    }
  }
  if (ec) Complain(walk, PathToUtf8(path), "cannot read the folder: " + ec.message());
}
}  // namespace

bool CollectSources(const std::vector<std::string>& sources, bool followLinks, Sources* found) {
  Walk walk;
  walk.followLinks = followLinks;
  walk.found = found;
  // Every folder given is known before any is walked: a link in one may lead into another.
  std::vector<std::pair<fs::path, FileId>> folders;
  for (const std::string& source : sources) {
    const fs::path path = PathFromUtf8(source);
    FileFacts facts;
    std::string why;
    if (!ExamineFile(path, true, &facts, &why)) {
      Complain(&walk, source, why);
    } else if (facts.regular) {
      found->files.push_back({source, PathToUtf8(path.filename()), facts.size, facts.id});
    } else if (facts.directory) {
      folders.emplace_back(path, facts.id);
      walk.roots.insert(facts.id);
      found->folders.emplace(facts.id, source);
    } else {
      Complain(&walk, source, "neither a file nor a folder");
    }
  }
  for (const auto& [path, id] : folders) {
    const std::size_t first = found->files.size();
    std::vector<FileId> open{id};
    WalkFolder(&walk, path, "", &open);
    // Folder order differs between file systems; the installer must not.
    std::sort(
        found->files.begin() + static_cast<std::ptrdiff_t>(first), found->files.end(),
        [](const SourceFile& a, const SourceFile& b) { return a.relativeName < b.relativeName; });
  }
  return walk.ok && !Interrupted();
}

std::uint64_t TotalSize(const std::vector<SourceFile>& files) {
  std::uint64_t total = 0;
  for (const SourceFile& f : files) total += f.size;
  return total;
}
