// The progress line of -delta: its text, when it is drawn, the bytes that draw and erase it, the
// meter on a recorded terminal and clock, and what the maker tells a listener.
#include "engine/progressline.h"

#include "delta/delta.h"
#include "testutil.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ProgressLine, TextNamesThePhaseAndThePercent)
{
    const struct {
        mdDeltaPhase phase;
        uint64_t done;
        uint64_t total;
        const char* text;
    } rows[] = {
        {MD_PHASE_READING, 0, 1000, "mdiff: reading 0%"},
        {MD_PHASE_SORTING, 3, 8, "mdiff: sorting 37%"},  // rounded down
        {MD_PHASE_HASHING, 999, 1000, "mdiff: hashing 99%"},
        {MD_PHASE_MATCHING, 1, 3, "mdiff: matching 33%"},
        {MD_PHASE_PROVING, 1000, 1000, "mdiff: proving 100%"},
        {MD_PHASE_READING, 1001, 1000, "mdiff: reading 100%"},  // a file that grew meanwhile
        {MD_PHASE_READING, 0, 0, "mdiff: reading 100%"},        // two empty files
        {MD_PHASE_MATCHING, (uint64_t{1} << 32) - 1, uint64_t{1} << 32, "mdiff: matching 99%"},
        {MD_PHASE_PROVING, uint64_t{3} << 31, uint64_t{1} << 33, "mdiff: proving 75%"},  // past 4 GiB
    };
    for (const auto& row : rows) {
        char text[MD_LINE_MAX];
        mdProgressText(row.phase, row.done, row.total, text);
        EXPECT_STREQ(text, row.text) << row.done << " of " << row.total;
    }
}

TEST(ProgressLine, EveryTextFitsANarrowTerminal)
{
    for (mdDeltaPhase phase : {MD_PHASE_READING, MD_PHASE_SORTING, MD_PHASE_HASHING, MD_PHASE_MATCHING,
                               MD_PHASE_PROVING}) {
        char text[MD_LINE_MAX];
        mdProgressText(phase, 100, 100, text);
        EXPECT_LT(std::strlen(text) + 1, MD_LINE_MAX) << text << ": not cut";
        EXPECT_LT(std::strlen(text), 60u) << text;
    }
}

TEST(ProgressLine, DrawnOnlyWhenChangedAndAfterTheInterval)
{
    const struct {
        const char* shown;
        uint64_t drawnMs;
        const char* text;
        uint64_t nowMs;
        bool due;
    } rows[] = {
        {"", 1000, "mdiff: reading 0%", 1000, false},       // the start: a quick run draws nothing
        {"", 1000, "mdiff: reading 0%", 1099, false},
        {"", 1000, "mdiff: reading 0%", 1100, true},
        {"mdiff: sorting 25%", 1000, "mdiff: sorting 25%", 5000, false},  // the same text
        {"mdiff: sorting 25%", 1000, "mdiff: sorting 37%", 1050, false},  // too soon
        {"mdiff: sorting 25%", 1000, "mdiff: sorting 37%", 1100, true},
        {"mdiff: sorting 25%", 1000, "mdiff: matching 0%", 1100, true},
    };
    for (const auto& row : rows) {
        mdLineState state = {};
        std::strcpy(state.shown, row.shown);
        state.drawnMs = row.drawnMs;
        EXPECT_EQ(mdLineDue(state, row.text, row.nowMs), row.due) << row.text << " at " << row.nowMs;
    }
}

TEST(ProgressLine, BytesRedrawOverTheOldLineAndEraseIt)
{
    const struct {
        const char* shown;
        const char* text;
        const char* bytes;
    } rows[] = {
        {"", "ab", "\rab"},
        {"ab", "cd", "\rcd"},
        {"ab", "abcd", "\rabcd"},
        {"abcd", "xy", "\rxy  \rxy"},  // the rest of the longer line blanked, the cursor after the text
        {"abcd", "", "\r    \r"},      // erased: nothing left, the cursor at the line's start
        {"", "", "\r"},
    };
    for (const auto& row : rows) {
        char bytes[2 * MD_LINE_MAX];
        size_t size = mdLineBytes(row.shown, row.text, bytes);
        EXPECT_EQ(std::string(bytes, size), row.bytes) << row.shown << " -> " << row.text;
    }
    char longest[MD_LINE_MAX];
    std::memset(longest, 'x', sizeof longest - 1);
    longest[sizeof longest - 1] = '\0';
    // The longest case: a line one shorter over the longest one.
    std::string shorter(MD_LINE_MAX - 2, 'y');
    char bytes[2 * MD_LINE_MAX];
    EXPECT_EQ(mdLineBytes(longest, shorter.c_str(), bytes), 2 * MD_LINE_MAX - 1);
}

// A recorded terminal and clock for the meter.
struct FakeTerminal {
    bool isTerminal = true;
    uint64_t nowUs = 0;
    std::string written;
};
FakeTerminal g_fake;

const mdMeterServices kFakeServices = {
    [] { return g_fake.isTerminal; },
    [](const char* bytes, size_t size) { g_fake.written.append(bytes, size); },
    [] { return g_fake.nowUs; },
};

// Drives a meter through a run: each step is a report at a time, in milliseconds from the start.
struct Step {
    uint64_t atMs;
    mdDeltaPhase phase;
    uint64_t done;
    uint64_t total;
};

std::string runMeter(bool terminal, const std::vector<Step>& steps, uint64_t endMs)
{
    g_fake = FakeTerminal{};
    g_fake.isTerminal = terminal;
    g_fake.nowUs = 5000000;  // the clock does not start at zero
    mdMeter meter;
    mdMeterStart(&meter, &kFakeServices);
    for (const Step& step : steps) {
        g_fake.nowUs = 5000000 + step.atMs * 1000;
        mdMeterReport(&meter, step.phase, step.done, step.total);
    }
    g_fake.nowUs = 5000000 + endMs * 1000;
    mdMeterEndPhase(&meter);
    return g_fake.written;
}

const std::vector<Step> kRun = {
    {0, MD_PHASE_READING, 0, 100},       {40, MD_PHASE_READING, 100, 100}, {50, MD_PHASE_SORTING, 0, 8},
    {150, MD_PHASE_SORTING, 2, 8},        {170, MD_PHASE_SORTING, 3, 8},    {300, MD_PHASE_SORTING, 3, 8},
    {1300, MD_PHASE_SORTING, 8, 8},       {1310, MD_PHASE_MATCHING, 0, 10}, {1500, MD_PHASE_MATCHING, 10, 10},
};

TEST(ProgressMeter, DrawsWhatIsDueAndEndsErased)
{
    LogCapture log;
    std::string written = runMeter(true, kRun, 1520);
    // Nothing in the first 100 ms; sorting 25% at 150 ms; 37% too soon at 170 ms, drawn at 300 ms;
    // 100% at 1300 ms; erased when matching begins; matching 0% too soon, 100% at 1500; erased.
    EXPECT_EQ(written, "\rmdiff: sorting 25%"
                       "\rmdiff: sorting 37%"
                       "\rmdiff: sorting 100%"
                       "\r                   \r"
                       "\rmdiff: matching 100%"
                       "\r                    \r");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"log_v: phase reading: 0.05 s",
                                                         "log_v: phase sorting: 1.26 s",
                                                         "log_v: phase matching: 0.21 s"}));
}

TEST(ProgressMeter, WritesNothingWithoutATerminalButStillLogsThePhases)
{
    LogCapture log;
    EXPECT_EQ(runMeter(false, kRun, 1520), "");
    EXPECT_EQ(log.messages().size(), 3u);
}

TEST(ProgressMeter, AQuickRunDrawsNothing)
{
    LogCapture log;
    EXPECT_EQ(runMeter(true, {{0, MD_PHASE_READING, 0, 10}, {30, MD_PHASE_SORTING, 8, 8},
                               {60, MD_PHASE_PROVING, 10, 10}}, 90),
              "");
}

TEST(ProgressMeter, ClearErasesAndTheLineComesBack)
{
    g_fake = FakeTerminal{};
    mdMeter meter;
    mdMeterStart(&meter, &kFakeServices);
    g_fake.nowUs = 200000;
    mdMeterReport(&meter, MD_PHASE_PROVING, 1, 2);
    mdMeterClear(&meter);
    mdMeterClear(&meter);  // nothing shown: nothing written
    g_fake.nowUs = 400000;
    mdMeterReport(&meter, MD_PHASE_PROVING, 1, 2);
    EXPECT_EQ(g_fake.written, "\rmdiff: proving 50%\r                  \r\rmdiff: proving 50%");
    LogCapture log;
    mdMeterEndPhase(&meter);
    mdMeterEndPhase(&meter);  // no phase: nothing more
    EXPECT_EQ(log.messages(), std::vector<std::string>{"log_v: phase proving: 0.20 s"}) << "from its first report";
    mdMeterReport(nullptr, MD_PHASE_PROVING, 1, 2);  // a null meter does nothing
    mdMeterClear(nullptr);
    mdMeterEndPhase(nullptr);
}

// What the maker tells its listener: the phases in order, each count rising to its total, and
// the same patch as without a listener.
struct Heard {
    mdDeltaPhase phase;
    uint64_t done;
    uint64_t total;
};

TEST(MakerListener, HearsEachPhaseToItsEndAndChangesNoByte)
{
    std::string oldBytes;
    for (int i = 0; i < 200000; ++i) {
        oldBytes += static_cast<char>((i * 7 + i / 300) & 0xFF);
    }
    std::string newBytes = oldBytes.substr(1000) + "inserted" + oldBytes.substr(0, 5000);
    const uint8_t* o = reinterpret_cast<const uint8_t*>(oldBytes.data());
    const uint8_t* n = reinterpret_cast<const uint8_t*>(newBytes.data());

    std::vector<Heard> heard;
    const mdDeltaProgress listener = {&heard, [](void* context, mdDeltaPhase phase, uint64_t done, uint64_t total) {
                                          static_cast<std::vector<Heard>*>(context)->push_back({phase, done, total});
                                      }};
    std::string told;
    std::string plain;
    const mdDeltaOutput toTold = {&told, [](void* context, const uint8_t* bytes, size_t size) {
                                      static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes),
                                                                                size);
                                      return true;
                                  }};
    const mdDeltaOutput toPlain = {&plain, toTold.write};
    auto index = mdDeltaBuildIndex(o, oldBytes.size(), &listener);
    ASSERT_TRUE(index != nullptr);
    ASSERT_EQ(mdDeltaMake(o, oldBytes.size(), index.get(), n, newBytes.size(), toTold, &listener), MD_DELTA_OK);
    auto plainIndex = mdDeltaBuildIndex(o, oldBytes.size());
    ASSERT_EQ(mdDeltaMake(o, oldBytes.size(), plainIndex.get(), n, newBytes.size(), toPlain), MD_DELTA_OK);
    EXPECT_EQ(told, plain);

    ASSERT_FALSE(heard.empty());
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_LE(heard[i].done, heard[i].total) << i;
        if (i > 0) {
            EXPECT_GE(heard[i].phase, heard[i - 1].phase) << "phases in order at " << i;
            if (heard[i].phase == heard[i - 1].phase) {
                EXPECT_GE(heard[i].done, heard[i - 1].done) << "a count that only rises at " << i;
            }
        }
        bool lastOfPhase = i + 1 == heard.size() || heard[i + 1].phase != heard[i].phase;
        if (lastOfPhase) {
            EXPECT_EQ(heard[i].done, heard[i].total) << "phase " << heard[i].phase << " ends complete";
        }
    }
    EXPECT_EQ(heard.front().phase, MD_PHASE_SORTING);
    EXPECT_EQ(heard.back().phase, MD_PHASE_MATCHING);
}

}  // namespace
