// The usage text, in Shift-JIS as the console shows it (its Japanese lines are in diag/japanese.cpp).
#include "main/usage.h"

#include "diag/japanese.h"
#include "diag/report.h"

namespace {

struct UsageLine {
    const char* text;
    const char* end;  // one line end, or a line end and an empty line
};

const char* const kLineEnd = "\n";
const char* const kLineEndEmpty = "\n\n";

const UsageLine kUsage[] = {
    {MD_JA_USAGE_INTRO.sjis, kLineEndEmpty},
    {MD_JA_USAGE_DIFF_WHEN.sjis, kLineEnd},
    {MD_JA_USAGE_DIFF_SYNTAX.sjis, kLineEndEmpty},
    {MD_JA_USAGE_UPDATE_WHEN.sjis, kLineEnd},
    {MD_JA_USAGE_UPDATE_SYNTAX.sjis, kLineEnd},
    {MD_JA_USAGE_SAME_NAME.sjis, kLineEndEmpty},
    {MD_JA_USAGE_EXAMPLE.sjis, kLineEnd},
    {MD_JA_USAGE_EXAMPLE_GOAL.sjis, kLineEndEmpty},
    {"-diff old.exe new.exe diff.dat", kLineEndEmpty},
    {MD_JA_USAGE_EXAMPLE_END.sjis, kLineEnd},
};

}  // namespace

void mdShowUsage()
{
    for (const UsageLine& line : kUsage) {
        mdConsoleWrite(line.text);
        mdConsoleWrite(line.end);
    }
    std::fflush(stdout);
}
