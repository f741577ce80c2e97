// The Japanese texts: every UTF-8 form, converted to code page 932 by iconv, is the bytes the
// program writes.
#include "diag/japanese.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>

namespace {

// UTF-8 to code page 932 through iconv; false when a character has no form there.
bool toCodePage932(const std::string& utf8, std::string* out)
{
    iconv_t converter = iconv_open("CP932", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::string in = utf8;
    char buffer[1024];
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    bool converted = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(converter);
    out->assign(buffer, sizeof buffer - outLeft);
    return converted;
}

TEST(JapaneseTexts, EachUtf8FormIsItsShiftJisBytes)
{
    ASSERT_GT(MD_JA_COUNT, 0u);
    for (size_t i = 0; i < MD_JA_COUNT; ++i) {
        const mdJapaneseText& text = *MD_JA_ALL[i];
        std::string bytes;
        ASSERT_TRUE(toCodePage932(text.utf8, &bytes)) << text.utf8;
        EXPECT_EQ(bytes, text.sjis) << text.utf8;
    }
}

}  // namespace
