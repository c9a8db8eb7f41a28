// Hostile configuration files of 10 MB through ReadConfiguration: each ends in its documented
// result (which records, or which exception) with heap use bounded by the file's size.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "heap_peak.h"
#include "wrapper_fixture.h"
#include "test_cases.h"

namespace
{

using zuvtest::WrapperTest;

constexpr std::size_t kFileSize = std::size_t{10} << 20;

std::string Repeat(const std::string& unit, std::size_t totalSize)
{
    std::string text;
    text.reserve(totalSize + unit.size());
    while (text.size() + unit.size() <= totalSize)
    {
        text += unit;
    }
    return text;
}

using Records = std::vector<Kren::MLDConfigParams>;

using zuvtest::operator<<; // a case prints as its name

struct HostileFile
{
    std::string                  name;
    std::function<std::string()> content;
    // Either the records are checked, or the exception's type is named (its message is "stoi").
    std::function<void(const Records&)> expectRecords;
    std::string                         exception;
};

Kren::MLDConfigParams Empty()
{
    return Kren::MLDConfigParams{};
}

Kren::MLDConfigParams Named(std::string name)
{
    Kren::MLDConfigParams p{};
    p.mlModelName = std::move(name);
    return p;
}

void ExpectOnly(const Records& records, const Kren::MLDConfigParams& expected)
{
    ASSERT_EQ(records.size(), 1U);
    EXPECT_TRUE(records[0] == expected) << "name of " << records[0].mlModelName.size() << " bytes, in_width "
                                        << records[0].inBufDims.width;
}

const std::vector<HostileFile> kFiles{
    // The whole file is one key that never meets "=": the working record alone comes out.
    {"OneLineWithoutEquals", [] { return std::string(kFileSize, 'a'); },
     [](const Records& r) { ExpectOnly(r, Empty()); }, ""},
    {"NulBytes", [] { return std::string(kFileSize, '\0'); }, [](const Records& r) { ExpectOnly(r, Empty()); }, ""},
    {"LineFeedsOnly", [] { return std::string(kFileSize, '\n'); }, [](const Records& r) { ExpectOnly(r, Empty()); },
     ""},
    // Cleaning removes the line feeds from the key, so the key after them is recognised.
    {"LineFeedsThenModelPath", [] { return std::string(kFileSize, '\n') + "model_path=x\n"; },
     [](const Records& r) { ExpectOnly(r, Named("x")); }, ""},
    {"OneModelNameOfTenMegabytes", [] { return "model_path=" + std::string(kFileSize, 'm') + "\n"; },
     [](const Records& r) { ExpectOnly(r, Named(std::string(kFileSize, 'm'))); }, ""},
    {"ModelNameOfNulBytes", [] { return "model_path=" + std::string(kFileSize, '\0'); },
     [](const Records& r) { ExpectOnly(r, Named(std::string(kFileSize, '\0'))); }, ""},
    {"ModelNameOfQuotesOnly", [] { return "model_path=" + std::string(kFileSize, '"') + "\n"; },
     [](const Records& r) { ExpectOnly(r, Named("")); }, ""},
    {"OneModelWithManyEntries", [] { return "model_path=m\n" + Repeat("in_width=7\n", kFileSize); },
     [](const Records& r) {
         Kren::MLDConfigParams expected = Named("m");
         expected.inBufDims.width       = 7;
         ExpectOnly(r, expected);
     },
     ""},
    {"ManyModels", [] { return Repeat("model_path=m\n", kFileSize); },
     [](const Records& r) {
         EXPECT_EQ(r.size(), kFileSize / 13U);
         EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](const Kren::MLDConfigParams& p) { return p == Named("m"); }));
     },
     ""},
    {"NumberWithTenMegabytesOfLeadingZeros",
     [] { return "model_path=m\nin_width=" + std::string(kFileSize, '0') + "7\n"; },
     [](const Records& r) {
         Kren::MLDConfigParams expected = Named("m");
         expected.inBufDims.width       = 7;
         ExpectOnly(r, expected);
     },
     ""},
    {"NumberOfTenMegabytesOfDigits", [] { return "model_path=m\nin_width=" + std::string(kFileSize, '9') + "\n"; },
     nullptr, "out_of_range"},
    // An empty key, then a value of nothing but "=": converted all the same, and not a number.
    {"EqualsSignsOnly", [] { return std::string(kFileSize, '='); }, nullptr, "invalid_argument"},
};

class HostileConfigTest : public WrapperTest, public ::testing::WithParamInterface<HostileFile>
{
};

// Faults caught: a reader that crashes or hangs on long lines, NUL bytes or huge numbers, that
// answers them with anything but the documented records or exception, or whose memory grows
// faster than the file (a quadratic cleaner, copies kept per entry, a leak per entry).
TEST_P(HostileConfigTest, EndsInTheDocumentedResultWithBoundedHeap)
{
    const HostileFile& file = GetParam();
    std::string        path = root_.HostPath("/hostile.cfg");
    {
        const std::string content = file.content();
        std::ofstream(path, std::ios::binary) << content;
    }

    Records     records;
    std::string caught;
    std::string message;
    zuvtest::ResetHeapPeak();
    try
    {
        records = Wrapper().ReadConfiguration(path);
    }
    catch (const std::out_of_range& error)
    {
        caught  = "out_of_range";
        message = error.what();
    }
    catch (const std::invalid_argument& error)
    {
        caught  = "invalid_argument";
        message = error.what();
    }
    const std::size_t peak = zuvtest::HeapPeakSinceReset();

    EXPECT_EQ(caught, file.exception);
    if (file.exception.empty())
    {
        file.expectRecords(records);
        EXPECT_EQ(zuvtest::LoggedMessages().back(), "Reading configuration done : " + path);
    }
    else
    {
        EXPECT_EQ(message, "stoi");
        EXPECT_EQ(zuvtest::LoggedMessages(), std::vector<std::string>{"Reading configuration from: " + path})
            << "no closing message after an exception";
    }

    // Strings grow by doubling and a name is copied into the record and the list, so at most
    // four times the file; the list of records at most three times its final size while it grows.
    const std::size_t bound =
        4 * kFileSize + 3 * sizeof(Kren::MLDConfigParams) * records.size() + (std::size_t{1} << 20);
    EXPECT_LE(peak, bound) << "peak heap " << peak << " bytes for a file of " << kFileSize << " bytes";
    RecordProperty("peak_heap_bytes", std::to_string(peak));
    std::cout << file.name << ": " << (caught.empty() ? std::to_string(records.size()) + " records" : caught)
              << ", peak heap " << (peak >> 10) << " KiB for a " << (kFileSize >> 10) << " KiB file\n";
}

INSTANTIATE_TEST_SUITE_P(TenMegabytes, HostileConfigTest, ::testing::ValuesIn(kFiles), zuvtest::CaseName());

} // namespace
