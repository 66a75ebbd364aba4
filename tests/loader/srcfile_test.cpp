// The source-file registry.
#include <gtest/gtest.h>

#include <string>

#include "kernel/loader/loader.h"

namespace {

// Numbers count up from 1 in order of first registration. "A" after "a" gets 2 back and uses up no
// number, so "c" is 3.
TEST(SourceRegistry, NumbersFollowFirstRegistrationAndCaseIsIgnored) {
    srcfile_registry *r = srcfile_registry_new();
    EXPECT_EQ(srcfile_register(r, "B"), 1);
    EXPECT_EQ(srcfile_register(r, "a"), 2);
    EXPECT_EQ(srcfile_register(r, "A"), 2);
    EXPECT_EQ(srcfile_register(r, "c"), 3);
    // The lookup without registering is exact about case.
    EXPECT_EQ(srcfile_number(r, "a"), 2);
    EXPECT_EQ(srcfile_number(r, "A"), 0);
    // A null registry reads as one that knows no file: 0, the same answer as for an unknown name.
    EXPECT_EQ(srcfile_number(nullptr, "a"), 0);
    char name[SRCFILE_NAME_MAX];
    EXPECT_EQ(srcfile_name(r, 1, name), 0);
    EXPECT_STREQ(name, "B");
    EXPECT_EQ(srcfile_name(r, 3, name), 0);
    EXPECT_STREQ(name, "c");
    // Three names are registered, so 4 is one past the last and is reported as 1.
    EXPECT_EQ(srcfile_name(r, 4, name), 1);
    srcfile_registry_free(r);
}

TEST(SourceRegistry, NumberZeroAndEmptyRegistries) {
    char name[SRCFILE_NAME_MAX] = "untouched";
    srcfile_registry *r = srcfile_registry_new();
    EXPECT_EQ(srcfile_name(r, 0, name), 1);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(srcfile_name(nullptr, 0, name), 1);
    // One registered file changes the answer for number 0: before it the call returns 1 and leaves
    // the buffer alone, after it the call succeeds with an empty name.
    srcfile_register(r, "x.mx");
    EXPECT_EQ(srcfile_name(r, 0, name), 0);
    EXPECT_STREQ(name, "");
    srcfile_registry_free(r);
    srcfile_registry_free(nullptr);
}

TEST(SourceRegistry, LongNamesAreCutToTheNode) {
    srcfile_registry *r = srcfile_registry_new();
    // Far more than the 259 characters that are kept, so registering has to cut the name, not
    // refuse it. The second name differs first at character 260, which takes no part in the
    // comparison.
    const std::string longer(1023, 'p');
    const int32_t n = srcfile_register(r, longer.c_str());
    EXPECT_EQ(n, 1);
    // The same first 259 characters name the same file.
    EXPECT_EQ(srcfile_register(r, (std::string(259, 'p') + "q").c_str()), n);
    char name[SRCFILE_NAME_MAX];
    ASSERT_EQ(srcfile_name(r, n, name), 0);
    EXPECT_EQ(std::string(name), std::string(259, 'p'));
    srcfile_registry_free(r);
}

}  // namespace
