// Error message texts as front ends show them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/base/base.h"
#include "kernel/include/moxel.h"

namespace {

// Fills the buffer with 'x' first, so the returned string is right only if MOXEL_ErrorText writes
// its own terminator. The + 1 holds that terminator after a text of ERROR_TEXT_MAX characters. It
// also checks that the call returns the buffer it was given.
std::string text_of(int number) {
    char buffer[ERROR_TEXT_MAX + 1];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(MOXEL_ErrorText(buffer, number), buffer);
    return buffer;
}

TEST(ErrorText, KnownNumbers) {
    struct Case { int number; const char *text; };
    const Case cases[] = {
        {0, ""},
        {1, "Unused 1"},
        {28, "Can't open configuration file"},
        {30, "Insufficient memory"},
        {302, "File has been truncated or corrupted"},
        {455, "Cannot compile source code"},
        {495, "Workspace inactive or corrupt"},
        {496, "Program inactive or corrupt"},
        {614, "Complex case for this function not yet implemented on Mac"},
    };
    for (const Case &c : cases) EXPECT_EQ(text_of(c.number), c.text) << "error " << c.number;
}

// These texts hold a trailing blank (316) or two blanks in a row (110, 609), so trimming or
// collapsing blanks in the table would fail here.
TEST(ErrorText, BlanksAreKept) {
    EXPECT_EQ(text_of(316), "File to run: ");
    EXPECT_EQ(text_of(110), "Found ) expected ]  -");
    EXPECT_EQ(text_of(609),
              "Eigenvectors failed to converge. You may be able calculate eigenvalues only  with lapgeig");
}

TEST(ErrorText, OldSystemBlockMarkers) {
    EXPECT_EQ(text_of(183), "******* DOS errors 185-272, add 184");
    EXPECT_EQ(text_of(273), "******* End DOS errors");
}

TEST(ErrorText, TableShape) {
    // The table has one entry past the last number, a null end mark, so index ERROR_COUNT may be
    // read.
    EXPECT_EQ(error_message_table[ERROR_COUNT], nullptr);
    size_t longest = 0;
    for (int i = 0; i < ERROR_COUNT; ++i) {
        // ASSERT, not EXPECT: the next line passes this entry to strlen, which must not get a null
        // pointer.
        ASSERT_NE(error_message_table[i], nullptr) << i;
        longest = std::max(longest, std::strlen(error_message_table[i]));
    }
    // Callers size their buffers for the longest text.
    EXPECT_EQ(longest, size_t(ERROR_TEXT_MAX));
}

// The named constants and the text table come from one file: a name stands
// for the number whose text it describes.
TEST(ErrorText, NamesMatchNumbersAndTexts) {
    struct Case { int name; int number; const char *text; };
    const Case cases[] = {
        {ERR_NONE, 0, ""},
        {ERR_FILE_NOT_FOUND, 14, "File not found"},
        {ERR_NO_MEMORY, 30, "Insufficient memory"},
        {ERR_UNUSED_68, 68, ""},
        {ERR_DOS_FILE_NOT_FOUND, 186, "File not found"},
        {ERR_CORRUPT, 302, "File has been truncated or corrupted"},
        {ERR_NULL_POINTER, 471, "Null pointer"},
        {ERR_WORKSPACE_CORRUPT, 495, "Workspace inactive or corrupt"},
        {ERR_COMPLEX_ON_MAC, 614, "Complex case for this function not yet implemented on Mac"},
    };
    // Number and text are both checked because a text alone can be ambiguous: 14 and 186 share
    // "File not found".
    for (const Case &c : cases) {
        EXPECT_EQ(c.name, c.number);
        EXPECT_STREQ(error_text(c.name), c.text) << "error " << c.number;
    }
    EXPECT_EQ(ERROR_LAST, 614);
}

TEST(ErrorText, OutOfRangeGivesEmptyText) {
    // -1 and 615 are the direct neighbours of the valid range 0 to 614. Through text_of, they must
    // still return the buffer, holding a terminated empty string.
    EXPECT_EQ(text_of(-1), "");
    EXPECT_EQ(text_of(615), "");
    EXPECT_EQ(text_of(100000), "");
}

}  // namespace
