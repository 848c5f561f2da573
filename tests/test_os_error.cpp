// How failed file operations are worded in messages.
#include <gtest/gtest.h>

#include <cerrno>

#include "core/os_error.h"

using namespace lockwren::core;

TEST(OsError, RendersNumberDescriptionAndPaths) {
    EXPECT_STREQ(OsError(EACCES, "/some/dir/vault.lkwr.tmp").what(),
                 "[Errno 13] Permission denied: '/some/dir/vault.lkwr.tmp'");
    EXPECT_STREQ(OsError(EXDEV, "a", "b").what(),
                 "[Errno 18] Invalid cross-device link: 'a' -> 'b'");
    EXPECT_STREQ(OsError(ENOMEM).what(), "[Errno 12] Cannot allocate memory");
}

// Characters assigned after Unicode 14 (U+31350 came with 15) are escaped, as
// Python 3.11's repr escapes them.
TEST(OsError, QuotesPathsLikeTheirRepr) {
    struct Case {
        std::string path, quoted;
    } cases[] = {
        {"/plain/path", "'/plain/path'"},        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},          {"both ' and \"", R"('both \' and "')"},
        {"back\\slash", R"('back\\slash')"},     {"tab\tnl\ncr\r", R"('tab\tnl\ncr\r')"},
        {"\x01\x7f", R"('\x01\x7f')"},           {"caf\xC3\xA9 \xF0\x9F\x94\x91", "'café 🔑'"},
        {"\xC2\x85 \xC2\xA0", R"('\x85 \xa0')"}, {"\xE2\x80\xA8\xE2\x80\x8B", R"('\u2028\u200b')"},
        {"\xF3\xA0\x80\x81", R"('\U000e0001')"}, {"bad\xff", R"('bad\udcff')"},
        {"\xF0\xB1\x8D\x90", R"('\U00031350')"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_path(c.path), c.quoted) << c.path;
}
