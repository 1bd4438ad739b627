// Row memory: blocks are usable, counted while handed out, reused by size
// once given back, and safe to use from several threads at once.

#include <term_view/row_memory.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <term_view/grid.hpp>

using namespace term_view;

TEST(RowMemory, BlocksAreCountedAndReusedBySize) {
  // The count may not start at zero, so the later checks are relative to this reading.
  size_t before = row_memory::bytes_in_use();
  void* a = row_memory::allocate(1440);
  void* b = row_memory::allocate(1440);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
  std::memset(a, 0xab, 1440);
  std::memset(b, 0xcd, 1440);
  // A lower bound of 2880 bytes, so rounding requests up to larger blocks still passes.
  EXPECT_GE(row_memory::bytes_in_use(), before + 2 * 1440);
  // With b still handed out, the next request for 1440 bytes must get the address just given back.
  row_memory::release(a, 1440);
  void* again = row_memory::allocate(1440);
  EXPECT_EQ(again, a);
  row_memory::release(again, 1440);
  row_memory::release(b, 1440);
  EXPECT_EQ(row_memory::bytes_in_use(), before);
}

TEST(RowMemory, SizesFromOneByteToLargeBlocks) {
  size_t before = row_memory::bytes_in_use();
  // The sizes cross two edges by one byte, 64 to 65 and 65536 to 65537.
  const size_t sizes[] = {1, 12, 64, 65, 2400, 64u << 10, (64u << 10) + 1, 1u << 20};
  std::vector<void*> blocks;
  for (size_t size : sizes) {
    void* block = row_memory::allocate(size);
    std::memset(block, 0x5a, size);
    blocks.push_back(block);
  }
  for (size_t i = 0; i < blocks.size(); ++i) row_memory::release(blocks[i], sizes[i]);
  EXPECT_EQ(row_memory::bytes_in_use(), before);
}

TEST(RowMemory, RowsFromManyThreadsStayApart) {
  size_t before = row_memory::bytes_in_use();
  auto work = [](uint32_t seed) {
    std::vector<grid::Row> rows(300);
    for (int round = 0; round < 5; ++round) {
      for (size_t i = 0; i < rows.size(); ++i) {
        grid::Cell cell;
        cell.ch_flags = seed + uint32_t(i);
        rows[i].clear(int(80 + (i % 3) * 60), cell);
      }
      for (size_t i = 0; i < rows.size(); ++i) {
        // Seeds 0, 1000, 2000 and 3000 with i below 300 give values no two threads share, so
        // memory handed to two threads at once can show up here. A failed ASSERT leaves this
        // worker's lambda, not the whole test.
        for (const grid::Cell& cell : rows[i].cells) ASSERT_EQ(cell.ch_flags, seed + uint32_t(i));
      }
    }
  };
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(work, t * 1000);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(row_memory::bytes_in_use(), before);
}
