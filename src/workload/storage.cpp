#include "workload/storage.hpp"
#include "core/path_text.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "workload/faults.hpp"
#include "workload/pattern.hpp"

namespace zirtavo::workload {

namespace {

constexpr std::size_t random_name_length = 6;

// One 1 MiB block buffer, aligned so that the pattern kernels and the kernel's copy run at
// full width.
struct Block {
  struct Release {
    void operator()(std::uint64_t* words) const { ::operator delete(words, std::align_val_t{64}); }
  };
  std::unique_ptr<std::uint64_t[], Release> words;

  static std::optional<Block> reserve() {
    void* raw = ::operator new(bytes_per_mib, std::align_val_t{64}, std::nothrow);
    if (raw == nullptr) return std::nullopt;
    Block block{std::unique_ptr<std::uint64_t[], Release>(static_cast<std::uint64_t*>(raw))};
    std::fill_n(block.words.get(), words_per_mib, 0);
    return block;
  }
  std::span<std::uint64_t> span() { return {words.get(), words_per_mib}; }
  std::span<std::byte> bytes() { return std::as_writable_bytes(span()); }
};

// The facts of the wrong word at `word` of a block read back at `block_offset`: the first wrong
// byte, its expected and read values, and a second read of that byte from the device, its
// cached page dropped first.
FailureFacts storage_failure(platform::TemporaryFile& file, std::uint64_t block_offset,
                             std::span<const std::byte> read, std::size_t word, std::uint64_t expected_word) {
  std::array<std::byte, sizeof(std::uint64_t)> expected{};
  std::memcpy(expected.data(), &expected_word, sizeof expected_word);
  std::size_t byte = 0;
  while (byte + 1 < expected.size() && read[word * sizeof(std::uint64_t) + byte] == expected[byte]) ++byte;
  const std::size_t in_block = word * sizeof(std::uint64_t) + byte;
  FailureFacts facts;
  facts.file_offset = block_offset + in_block;
  facts.expected = static_cast<std::uint64_t>(expected[byte]);
  facts.read = static_cast<std::uint64_t>(read[in_block]);
  facts.value_bits = 8;
  std::array<std::byte, 1> again{};
  if (file.drop_cached_pages() && file.read_at(*facts.file_offset, again).value_or(0) == 1) {
    facts.reread = again[0] == read[in_block]     ? Reread::still_wrong
                   : again[0] == expected[byte] ? Reread::right_again
                                                : Reread::different;
  }
  return facts;
}

// The passes, until `stop` or the first failure, without the final deletion.
Result<void> run_passes(platform::TemporaryFile& file, std::uint64_t blocks, WorkControl& control,
                        const Faults& faults) {
  auto written = Block::reserve();
  auto read = Block::reserve();
  if (!written || !read) return fail("memory allocation failed because the memory allocator returned an error");
  std::uint64_t pattern = 0;
  for (std::uint64_t pass = 0; !control.stopping(); ++pass) {
    for (std::uint64_t block = 0; block < blocks; ++block) {
      if (control.stopping()) return {};
      write_pattern(written->span(), block * words_per_mib, pattern);
      if (auto done = file.write_at(block * bytes_per_mib, written->bytes()); !done) return done;
    }
    if (auto flushed = file.flush(); !flushed) return flushed;
    // Without this the read pass would be served from the page cache that the write pass just
    // filled, and a device returning bad data would go unnoticed.
    if (auto dropped = file.drop_cached_pages(); !dropped) return dropped;
    if (faults.storage_before_read) faults.storage_before_read(file.open_path(), pass);
    if (faults.storage_file_before_read) faults.storage_file_before_read(file, pass);
    for (std::uint64_t block = 0; block < blocks; ++block) {
      if (control.stopping()) return {};
      auto got = file.read_at(block * bytes_per_mib, read->bytes());
      if (!got) return fail(got.error());
      if (*got != bytes_per_mib) return fail("failed to fill whole buffer");
      auto bad = find_pattern_mismatch(read->span(), block * words_per_mib, pattern);
      if (bad && !faults.blind_detectors) {
        control.record_failure(storage_failure(file, block * bytes_per_mib, read->bytes(), *bad,
                                               pattern_word(block * words_per_mib + *bad, pattern)));
        return fail("storage mismatch in block " + std::to_string(block));
      }
      control.add(bytes_per_mib);
    }
    pattern = ~pattern;
  }
  return {};
}

}  // namespace

StorageTest::StorageTest(std::uint64_t size_bytes, platform::TemporaryFile file)
    : size_bytes_(size_bytes), file_(std::move(file)) {}

std::uint64_t StorageTest::blocks() const { return size_bytes_ / bytes_per_mib; }

Result<StorageTest> StorageTest::prepare(std::optional<std::filesystem::path> directory,
                                         std::optional<std::uint64_t> mib) {
  const std::filesystem::path where = directory.value_or(".");
  auto free = platform::free_space(where);
  if (!free) return fail(free.error());
  const std::uint64_t wanted_mib = mib.value_or(default_storage_mib);
  // A size whose byte count does not fit in 64 bits is certainly more than half the free space.
  constexpr std::uint64_t largest_mib = UINT64_MAX / bytes_per_mib;
  if (wanted_mib > largest_mib || wanted_mib * bytes_per_mib > *free / 2) {
    return fail("The test file would use more than half of the available disk space");
  }
  auto file = platform::TemporaryFile::create_scratch(where, storage_file_prefix, random_name_length);
  if (!file) return fail("Could not create test file in " + utf8_text(where) + ": " + file.error());
  return StorageTest(wanted_mib * bytes_per_mib, std::move(*file));
}

Result<void> storage(StorageTest test, WorkControl& control) { return storage_with_faults(std::move(test), control, {}); }

Result<void> storage_with_faults(StorageTest test, WorkControl& control, const Faults& faults) {
  const Result<void> run = run_passes(test.file_, test.blocks(), control, faults);
  const Result<void> deleted = test.file_.close_and_delete();
  if (!run) return fail("Storage test: " + run.error());
  if (!deleted) return fail("Storage test: " + deleted.error());
  return {};
}

}  // namespace zirtavo::workload
