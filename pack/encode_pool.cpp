/*
 * Encodes the source files into entries on several threads, each writing only to its own spool
 * file beside the output. EncodeFiles opens one spool per job and starts the workers. They take
 * files largest first through a shared atomic index and record in each SpooledEntry the spool and
 * offset of its stream. All of them stop once one fails or the run is interrupted, while the
 * calling thread waits and prints progress. Entries keep the order of `files`, whatever order they
 * were encoded in. Afterwards CopySpooledEntry writes an entry's header and stream into the
 * installer, and CopySpool copies a spool from its start.
 */
#include "pack/encode_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pack/interrupt.h"
#include "payload/entry_format.h"
#include "pe/byte_source.h"

namespace fs = std::filesystem;

namespace {
// Atomic because every worker adds to them while AwaitWorkers reads them without taking the lock.
struct Counters {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::size_t> entries{0};
};

// The indices of `files`, largest first.
std::vector<std::size_t> LargestFirst(const std::vector<SourceFile>& files) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so files of equal size keep their input order; taken in this order, the last files any
  // worker picks up are the smallest.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
  return order;
}

// What the workers share: the files in the order they are taken, where each entry goes, how far
// they are, and the first failure.
struct Pool {
  Pool(const std::vector<SourceFile>& files, const EntryEncoding& encoding, StoreMode store,
       const Spools& spools, std::vector<SpooledEntry>& entries, unsigned jobs)
      : files(files),
        encoding(encoding),
        store(store),
        spools(spools),
        entries(entries),
        order(LargestFirst(files)),
        running(jobs) {}

  const std::vector<SourceFile>& files;
  const EntryEncoding& encoding;
  StoreMode store;
  const Spools& spools;
  std::vector<SpooledEntry>& entries;
  std::vector<std::size_t> order;
  Counters counters;
  // Each worker claims a position with an atomic increment, so each file is encoded by exactly one
  // worker.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::condition_variable finished;
  // Guarded by `lock`: starts at the job count, and each worker lowers it once when its loop ends;
  // AwaitWorkers waits for zero.
  unsigned running;
  std::string firstError;
};

double Mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Spools are named output + ".spool0", ".spool1" and so on; the first that cannot be made stops
// the opening, and those already made stay in `spools`.
bool OpenSpools(const std::string& output, unsigned jobs, Spools* spools) {
  for (unsigned k = 0; k < jobs; ++k) {
    spools->files.emplace_back(
        CreateWorkFile(output, (".spool" + std::to_string(k)).c_str(), true));
    if (!spools->files.back()) return false;
  }
  return true;
}

// Encodes `file` onto `spool` at `offset`, its end. The decision to store a file rests on the
// encoder's own result, not on a guess from a sample: a file is encoded whole first (what every
// build did before stored entries existed, so a build takes no longer) and, when LZMA does not
// pay, stored over its stream.
bool EncodeOne(const SourceFile& file, const EntryEncoding& encoding, StoreMode store,
               std::FILE* spool, std::uint64_t offset, Counters* counters,
               EncoderWorkspace* workspace, EncodedStream* stream, std::string* why) {
  std::unique_ptr<std::FILE, FileCloser> input(OpenFile(PathFromUtf8(file.path), "rb"));
  if (!input) {
    *why = std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  const StreamSink sink = [spool](const std::uint8_t* data, std::size_t size) {
    return std::fwrite(data, 1, size, spool) == size;
  };
  InputProgress progress = [counters](std::size_t bytes) { counters->bytes += bytes; };
  std::uint8_t header[kEntryHeaderSize];
  // Unless storing is forced, the file is encoded first, its bytes counted toward progress as they
  // are read.
  if (store != StoreMode::kAlways) {
    if (!EncodeStream(input.get(), encoding, sink, progress, workspace, stream, why)) {
      return false;
    }
    if (store == StoreMode::kNever || CompressionPays(*stream)) {
      // The header goes into a local buffer only so that a stream which cannot have one fails this
      // file now; CopySpooledEntry makes it again when writing.
      return MakeEntryHeader(*stream, header, why);
    }
    // The spool is rewound to the entry's start so the stored bytes overwrite the encoded stream.
    // Only streamSize bytes are ever copied back, so anything the longer encoded stream left
    // beyond them is never read.
    if (!SeekFile(spool, offset) || !SeekFile(input.get(), 0)) {
      *why = "cannot go back to store it as it is";
      return false;
    }
    progress = nullptr;  // its bytes were counted once
  }
  // The size and CRC seen while encoding are kept to compare with the storing pass, which reads
  // the file a second time.
  const std::uint64_t encodedSize = stream->inputSize;
  const std::uint32_t encodedCrc = stream->inputCrc;
  if (!StoreStream(input.get(), sink, progress, workspace, stream, why)) return false;
  if (store != StoreMode::kAlways &&
      (stream->inputSize != encodedSize || stream->inputCrc != encodedCrc)) {
    *why = "it changed while it was packed";
    return false;
  }
  return MakeEntryHeader(*stream, header, why);
}

// Worker `k`: takes the next file until none is left or one has failed.
void Work(Pool* pool, unsigned k) {
  std::FILE* spool = pool->spools.files[k].get();
  std::uint64_t spoolSize = 0;
  EncoderWorkspace workspace;  // its encoders, kept from one file to the next
  // The failure and interrupt tests come before the claim, so once one worker fails, no other
  // takes a new file.
  for (std::size_t n; !pool->failed && !Interrupted() && (n = pool->next++) < pool->order.size();) {
    const std::size_t i = pool->order[n];
    SpooledEntry& entry = pool->entries[i];
    entry.spool = k;
    // The entry starts where the earlier entries on this spool end: the sum of their streamSize
    // values.
    entry.offset = spoolSize;
    std::string why;
    if (!EncodeOne(pool->files[i], pool->encoding, pool->store, spool, entry.offset,
                   &pool->counters, &workspace, &entry.stream, &why)) {
      std::lock_guard<std::mutex> guard(pool->lock);
      // Only the first failure's message is kept, as "path: why"; later ones only set `failed`.
      if (pool->firstError.empty()) pool->firstError = pool->files[i].path + ": " + why;
      pool->failed = true;
    }
    spoolSize += entry.stream.streamSize;
    ++pool->counters.entries;
  }
  // The count is lowered and the waiter notified under the lock, so AwaitWorkers cannot test
  // `running` between the two and sleep through the last worker's end.
  std::lock_guard<std::mutex> guard(pool->lock);
  --pool->running;
  pool->finished.notify_all();
}

// Waits for the workers, showing how far they are when asked. True when it showed anything.
bool AwaitWorkers(Pool* pool, const PoolProgress& progress) {
  const std::uint64_t totalBytes = TotalSize(pool->files);
  bool shown = false;
  std::unique_lock<std::mutex> guard(pool->lock);
  while (pool->running) {
    // Wakes at least every 250 ms; it prints nothing during the first second.
    pool->finished.wait_for(guard, std::chrono::milliseconds(250));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.started).count();
    if (progress.show && seconds >= 1.0) {
      const std::uint64_t bytes = pool->counters.bytes;
      std::fprintf(stderr, "\r  %zu/%zu entries, %.1f/%.1f MiB, %.1f MiB/s   ",
                   pool->counters.entries.load(), pool->files.size(), Mib(bytes), Mib(totalBytes),
                   Mib(bytes) / seconds);
      shown = true;
    }
  }
  return shown;
}
// Copies `size` bytes from where `spool` stands through `write`.
bool CopyFromSpool(std::FILE* spool, std::uint64_t size, std::vector<std::uint8_t>* buffer,
                   const ByteWriter& write, std::string* why) {
  for (std::uint64_t left = size; left;) {
    if (Interrupted()) {
      *why = "interrupted";
      return false;
    }
    // Copies in chunks of the buffer's size: a 64 KiB buffer copies a 150 KiB stream in three
    // reads.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer->size()));
    if (std::fread(buffer->data(), 1, n, spool) != n || !write(buffer->data(), n)) {
      *why = "cannot copy an entry into the installer";
      return false;
    }
    left -= n;
  }
  return true;
}
}  // namespace

std::FILE* CreateWorkFile(const std::string& output, const char* suffix, bool unnamed) {
  fs::path path = PathFromUtf8(output);
  path += suffix;
  std::string why;
  std::FILE* file = CreateNewFile(path, unnamed, &why);
  if (!file) {
    std::error_code ec;
    // symlink_status also counts a link whose target is missing as something left at that path.
    const bool exists = fs::exists(fs::symlink_status(path, ec));
    std::fprintf(stderr, "quillpack: cannot write %s: %s: %s%s\n", output.c_str(),
                 PathToUtf8(path).c_str(), why.c_str(),
                 exists ? " (left by a build that was killed? remove it)" : "");
  }
  return file;
}

bool EncodeFiles(const std::vector<SourceFile>& files, const EntryEncoding& encoding,
                 StoreMode store, unsigned jobs, const std::string& output,
                 const PoolProgress& progress, Spools* spools, std::vector<SpooledEntry>* entries) {
  if (!OpenSpools(output, jobs, spools)) return false;
  // One SpooledEntry per file, indexed like `files`. Each worker writes only the entries of files
  // it claimed, so they need no lock.
  entries->assign(files.size(), SpooledEntry{});
  Pool pool(files, encoding, store, *spools, *entries, jobs);
  std::vector<std::thread> threads;
  for (unsigned k = 0; k < jobs; ++k) threads.emplace_back(Work, &pool, k);
  const bool shown = AwaitWorkers(&pool, progress);
  // Joined only after AwaitWorkers has seen every worker end, so the threads are already
  // finishing.
  for (std::thread& t : threads) t.join();
  // Seventy spaces clear the progress line that the carriage returns kept rewriting.
  if (shown) std::fprintf(stderr, "\r%*s\r", 70, "");
  if (pool.failed || Interrupted()) {
    // An interrupt prints no message of its own here.
    if (!Interrupted()) std::fprintf(stderr, "quillpack: %s\n", pool.firstError.c_str());
    return false;
  }
  for (const auto& spool : spools->files) {
    // fwrite may only have buffered the spooled bytes; a failed write shows at the flush, before
    // anything is read back.
    if (std::fflush(spool.get()) != 0) {
      std::fprintf(stderr, "quillpack: cannot write the spool files beside %s\n", output.c_str());
      return false;
    }
  }
  return true;
}

bool CopySpooledEntry(const Spools& spools, const SpooledEntry& entry,
                      std::vector<std::uint8_t>* buffer, const ByteWriter& write,
                      std::string* why) {
  std::uint8_t header[kEntryHeaderSize];
  // The header comes first, made from the entry's stream record, then streamSize bytes from the
  // entry's offset in its spool.
  if (!MakeEntryHeader(entry.stream, header, why) || !write(header, sizeof header)) return false;
  std::FILE* spool = spools.files[entry.spool].get();
  if (!SeekFile(spool, entry.offset)) {
    *why = "cannot read the spool files";
    return false;
  }
  return CopyFromSpool(spool, entry.stream.streamSize, buffer, write, why);
}

bool CopySpool(std::FILE* spool, std::uint64_t size, std::vector<std::uint8_t>* buffer,
               const ByteWriter& write, std::string* why) {
  // Copies from the spool's start; the size comes from the caller.
  if (!SeekFile(spool, 0)) {
    *why = "cannot read the spool file";
    return false;
  }
  return CopyFromSpool(spool, size, buffer, write, why);
}
