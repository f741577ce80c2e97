// Shared fixtures of the unit tests.
#include "testutil.h"

#include "diag/log.h"

#include <algorithm>
#include <chrono>
#include <numeric>

namespace {

// A single shared store, so a new LogCapture wipes the lines of any earlier one.
std::vector<std::string> g_captured;

void captureLine(const char* line)
{
    g_captured.push_back(line);
}

}  // namespace

// Routes every log line into the shared store until destruction.
LogCapture::LogCapture()
{
    g_captured.clear();
    mdSetLogSink(captureLine);
}

LogCapture::~LogCapture()
{
    // The captured lines stay readable after this until the next capture clears them.
    mdSetLogSink(nullptr);
}

const std::vector<std::string>& LogCapture::lines() const
{
    return g_captured;
}

// Each line is stripped of its source tag and of one trailing newline.
std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> result;
    for (const std::string& line : g_captured) {
        std::string text = withoutSourceTag(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        result.push_back(text);
    }
    return result;
}

void ScratchDir::SetUp()
{
    namespace fs = std::filesystem;
    // Moving into the stamped directory lets tests use bare relative names.
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = fs::temp_directory_path() / ("mdu" + std::to_string(stamp));
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
}

// The working directory is restored before removal, and a removal error is ignored rather than
// failing the test.
void ScratchDir::TearDown()
{
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // Being a void helper, a failed assertion here returns only from this function, and the
    // calling test goes on.
    ASSERT_TRUE(writeWholeFile(path, bytes)) << path;
}

std::string readFile(const std::string& path)
{
    return fileBytes(path);
}

// Sorts suffix start positions by comparing whole suffixes directly, for example "banana" gives 5,
// 3, 1, 0, 4, 2.
std::vector<int32_t> naiveSuffixArray(const std::string& text)
{
    std::vector<int32_t> sa(text.size());
    std::iota(sa.begin(), sa.end(), 0);
    std::sort(sa.begin(), sa.end(), [&](int32_t a, int32_t b) {
        return text.compare(static_cast<size_t>(a), std::string::npos, text, static_cast<size_t>(b), std::string::npos) < 0;
    });
    return sa;
}
