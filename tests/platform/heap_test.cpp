// The engine's heap and huge pages: which blocks ask for them, that such a
// block starts on a huge page and is advised whole before its first touch,
// and that a lack of memory is the same null as ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/platform/platform.h"

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

struct advice {
    uintptr_t start;
    size_t length;
};
struct heap_record {
    std::vector<advice> advised;
    int plain = 0;    // calls of malloc
    int aligned = 0;  // calls of aligned_malloc
    size_t page = HUGE_PAGE;
    bool out_of_memory = false;
};
heap_record &record() {
    static heap_record r;
    return r;
}

// The real heap, counted, with a huge page size the test sets and the
// advice recorded instead of given.
class Heap : public ::testing::Test {
protected:
    void SetUp() override {
        record() = heap_record{};
        platform_calls.huge_page_size = [] { return record().page; };
        platform_calls.advise_huge_pages = [](void *start, size_t length) {
            record().advised.push_back({reinterpret_cast<uintptr_t>(start), length});
            return 0;
        };
        platform_calls.malloc = [](size_t size) -> void * {
            ++record().plain;
            if (record().out_of_memory) {
                errno = ENOMEM;
                return nullptr;
            }
            return std::malloc(size);
        };
        platform_calls.aligned_malloc = [](size_t alignment, size_t size) -> void * {
            ++record().aligned;
            void *block = nullptr;
            if (record().out_of_memory || ::posix_memalign(&block, alignment, size) != 0) {
                errno = ENOMEM;
                return nullptr;
            }
            return block;
        };
    }
    void TearDown() override { platform_calls_reset(); }
};

TEST_F(Heap, BlocksOfAHugePageOrMoreAskForHugePagesAligned) {
    struct Case {
        size_t size;
        size_t page;  // the system's huge page size, 0 for none
        bool huge;
    };
    const Case cases[] = {
        {HUGE_PAGE - 8, HUGE_PAGE, false},  {HUGE_PAGE, HUGE_PAGE, true}, {5 * HUGE_PAGE + 1000, HUGE_PAGE, true},
        {5 * HUGE_PAGE, 0, false},          {1000, HUGE_PAGE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        record() = heap_record{};
        record().page = c.page;
        auto *block = static_cast<uint8_t *>(plat_malloc(c.size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, c.size);
        EXPECT_EQ(record().aligned, c.huge ? 1 : 0);
        EXPECT_EQ(record().plain, c.huge ? 0 : 1);
        if (c.huge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % HUGE_PAGE, 0u);
            // Every whole huge page of the block, and nothing outside it.
            ASSERT_EQ(record().advised.size(), 1u);
            EXPECT_EQ(record().advised[0].start, reinterpret_cast<uintptr_t>(block));
            EXPECT_EQ(record().advised[0].length, c.size / HUGE_PAGE * HUGE_PAGE);
        } else {
            EXPECT_TRUE(record().advised.empty());
        }
        plat_free(block);
    }
}

TEST_F(Heap, ZeroedAndGrownBlocksAreAdvisedInside) {
    const size_t size = 6 * HUGE_PAGE + 24;
    auto *zeroed = static_cast<uint8_t *>(plat_calloc(size / 8, 8));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::count(zeroed, zeroed + size, 0), ptrdiff_t(size));
    // A block the heap placed where it chose: the whole huge pages inside it.
    ASSERT_EQ(record().advised.size(), 1u);
    const advice a = record().advised[0];
    EXPECT_EQ(a.start % HUGE_PAGE, 0u);
    EXPECT_GE(a.start, reinterpret_cast<uintptr_t>(zeroed));
    EXPECT_LE(a.start + a.length, reinterpret_cast<uintptr_t>(zeroed) + size);
    EXPECT_GE(a.length, 5 * HUGE_PAGE);
    plat_free(zeroed);

    record().advised.clear();
    auto *grown = static_cast<uint8_t *>(plat_realloc(nullptr, 100));
    ASSERT_NE(grown, nullptr);
    std::memset(grown, 7, 100);
    EXPECT_TRUE(record().advised.empty());
    grown = static_cast<uint8_t *>(plat_realloc(grown, size));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::count(grown, grown + 100, 7), 100);
    EXPECT_EQ(record().advised.size(), 1u);
    plat_free(grown);
}

TEST_F(Heap, ALackOfMemoryIsNullAsEver) {
    // The aligned block is tried first and the plain one after it: a block
    // that only the plain heap can give still comes.
    record().out_of_memory = true;
    EXPECT_EQ(plat_malloc(4 * HUGE_PAGE), nullptr);
    EXPECT_EQ(record().aligned, 1);
    EXPECT_EQ(record().plain, 1);
    EXPECT_TRUE(record().advised.empty());
    record() = heap_record{};
    platform_calls.aligned_malloc = [](size_t, size_t) -> void * {
        errno = ENOMEM;
        return nullptr;
    };
    void *block = plat_malloc(4 * HUGE_PAGE);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(record().plain, 1);
    plat_free(block);
}

TEST(HeapSystem, TheSystemsHugePagesAreAPowerOfTwoOrNone) {
    const size_t page = platform_calls.huge_page_size();
    EXPECT_EQ(page, platform_calls.huge_page_size());  // read once
    if (page == 0)
        GTEST_SKIP() << "this system gives no transparent huge pages";
    EXPECT_EQ(page & (page - 1), 0u);
    EXPECT_GE(page, 4096u);
    // The real advice on a real block of the heap.
    auto *block = static_cast<uint8_t *>(plat_malloc(3 * page));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
    EXPECT_EQ(platform_calls.advise_huge_pages(block, 3 * page), 0);
    std::memset(block, 3, 3 * page);
    plat_free(block);
}

}  // namespace
