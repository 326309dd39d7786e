// The packaging side of the solid form (payload/solid_format.h): the package's files, in an order
// that compresses well, one after another through liblzma's threaded .xz encoder, and the table of
// contents that names them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pack/entry_encoder.h"
#include "pack/sources.h"
#include "pe/byte_source.h"

// The size of the stream's blocks, each decoded on a core of its own, when no other is asked for:
// liblzma's own choice for its threaded encoder, three times the dictionary (24 MiB at the default
// preset). Measured on a mixed package of real program files at preset 6, such blocks make the
// installer 0.6 % larger than one block would, 32 MiB ones 0.4 %, 16 MiB 1.4 % and 8 MiB 4.4 %;
// a larger block leaves fewer blocks for the cores and takes more memory in each of the decoder's
// threads (README, "The solid form").
inline constexpr std::uint64_t kDefaultSolidBlockSize = 0;

struct SolidEncoding {
  EntryEncoding lzma;
  std::uint64_t blockSize = kDefaultSolidBlockSize;
};

// What a file is to the encoder: Windows program code (PE images) goes through the branch filter
// of its processor before LZMA2; everything else straight to LZMA2.
enum class CodeKind { kOther, kX86, kArm64 };
CodeKind CodeKindOf(const std::string& path);

// The order the files go into the stream: x86 and x64 program files first, then ARM64 ones, then
// the rest; within each, by extension (files of one kind beside each other compress better), the
// program files then by size, and then by name. `names` are the entry names, index for index with
// `files`.
std::vector<std::size_t> SolidOrder(const std::vector<SourceFile>& files,
                                    const std::vector<std::u16string>& names,
                                    const std::vector<CodeKind>& kinds);

struct SolidPacked {
  std::vector<std::uint8_t> toc;  // the table of contents, whole
  std::uint64_t streamSize = 0;   // the .xz stream's bytes written to the spool
  std::size_t copies = 0;         // files stored as copies of others
};

// Files that hold the same bytes as one before them in `order`, which the solid form stores once
// (a copy names the file it repeats): for each index into `files`, the index of that file, or
// kNotACopy. Bytes are compared, not only checksums. False, with `error`, when a file that shares
// its size with another cannot be read.
inline constexpr std::size_t kNotACopy = SIZE_MAX;
bool FindCopies(const std::vector<SourceFile>& files, const std::vector<std::size_t>& order,
                std::vector<std::size_t>* copyOf, std::string* error);

// Encodes the files `order` names (indices into `files` and `names`) into `spool` with `jobs`
// threads: the same bytes whatever the number. A file that repeats an earlier one (FindCopies) is
// not encoded again: its record names that file, after the stream's files. `progress(bytes)` is
// told of each piece of input. False, with `error`, when a file cannot be read, has changed, or the
// encoder fails.
bool EncodeSolid(const std::vector<SourceFile>& files, const std::vector<std::u16string>& names,
                 const std::vector<CodeKind>& kinds, const std::vector<std::size_t>& order,
                 const SolidEncoding& encoding, unsigned jobs, std::FILE* spool,
                 const std::function<void(std::size_t)>& progress, SolidPacked* packed,
                 std::string* error);
