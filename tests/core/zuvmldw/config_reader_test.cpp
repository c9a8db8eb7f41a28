// Tests of MLDWrapper::ReadConfiguration in zuvmldw.so.0: configuration files given as bytes.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "krenmldriverinterface.h"
#include "log_capture.h"
#include "log_expectations.h"
#include "scratch_dir.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"
#include "test_cases.h"

using namespace std::string_literals;

namespace
{

// A record as the reader should give it, written field by field in the case table.
class Model
{
public:
    explicit Model(std::string name = "")
    {
        record_.mlModelName = std::move(name);
    }

    Model& Runtime(int32_t runtime)
    {
        record_.mlInferenceRuntime = static_cast<Kren::MLRuntime>(runtime);
        return *this;
    }

    Model& In(int32_t height, int32_t width)
    {
        record_.inBufDims = {height, width};
        return *this;
    }

    Model& Out(int32_t height, int32_t width)
    {
        record_.outBufDims = {height, width};
        return *this;
    }

    Model& Order(int32_t order)
    {
        record_.mlInputChannelOrder = static_cast<Kren::MLInputChannelOrder>(order);
        return *this;
    }

    const Kren::MLDConfigParams& Record() const
    {
        return record_;
    }

private:
    Kren::MLDConfigParams record_{};
};

// Every field of a record in one line; bytes outside printable ASCII are escaped so that a
// name with a NUL, a CR or a byte-order mark shows what it holds.
std::string Describe(const Kren::MLDConfigParams& p)
{
    std::string name;
    for (const char c : p.mlModelName)
    {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20U) || (byte > 0x7EU) || (c == '\\'))
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned>(byte));
            name += escaped;
        }
        else
        {
            name += c;
        }
    }
    return "{name \"" + name + "\" (" + std::to_string(p.mlModelName.size()) + " bytes), runtime " +
           std::to_string(static_cast<int32_t>(p.mlInferenceRuntime)) + ", in " + std::to_string(p.inBufDims.height) +
           "x" + std::to_string(p.inBufDims.width) + ", out " + std::to_string(p.outBufDims.height) + "x" +
           std::to_string(p.outBufDims.width) + ", order " +
           std::to_string(static_cast<int32_t>(p.mlInputChannelOrder)) + "}";
}

std::vector<std::string> Describe(const std::vector<Kren::MLDConfigParams>& records)
{
    std::vector<std::string> lines;
    for (const Kren::MLDConfigParams& p : records)
    {
        lines.push_back(Describe(p));
    }
    return lines;
}

// What one call gave: the records, or the standard exception that left it.
struct Outcome
{
    std::vector<std::string> records;
    std::string              exception; // "" when none, else "invalid_argument" or "out_of_range"
    std::string              what;
};

struct Expected
{
    std::vector<std::string> records;
    std::string              exception;
};

Expected Gives(std::initializer_list<Model> models)
{
    Expected expected;
    for (const Model& model : models)
    {
        expected.records.push_back(Describe(model.Record()));
    }
    return expected;
}

const Expected kInvalidArgument{{}, "invalid_argument"};
const Expected kOutOfRange{{}, "out_of_range"};

// Only the two conversion failures are caught here: any other exception fails the test.
Outcome Read(std::string& path)
{
    Outcome outcome;
    try
    {
        outcome.records = Describe(MLDWrapper::GetInstance()->ReadConfiguration(path));
    }
    catch (const std::invalid_argument& error)
    {
        outcome.exception = "invalid_argument";
        outcome.what      = error.what();
    }
    catch (const std::out_of_range& error)
    {
        outcome.exception = "out_of_range";
        outcome.what      = error.what();
    }
    return outcome;
}

using zuvtest::OpenDescriptors;

class ConfigReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zuvtest::SetLogSwitches(TYX_LOG_ERROR_MASK | TYX_LOG_INFO_MASK, 1);
        zuvtest::ClearLogs();
    }

    // Writes bytes, exactly as given, to a file of the test's own folder and returns its path.
    std::string WriteFile(const std::string& bytes, const std::string& name = "models.cfg")
    {
        return scratch_.WriteFile(name, bytes);
    }

    zuvtest::ScratchDir scratch_{"zuvconfig"};
    const std::string   dir_ = scratch_.Path();
};

struct ReaderCase
{
    const char* name;
    std::string file;
    Expected    expected;
};

using zuvtest::operator<<; // a case prints as its name

const std::string kFullModel =
    "model_path=/usr/lib/camera/models/person.bin\nruntime=0\nin_width=1920\nin_height=1080\n"
    "out_width=300\nout_height=300\nchannel_order=1"s;
const Model kFullRecord = Model("/usr/lib/camera/models/person.bin").In(1080, 1920).Out(300, 300).Order(1);

const ReaderCase kReaderCases[] = {
    // Structure of the file and of the record list.
    {"EmptyFile", "", Gives({Model()})},
    {"FullRecordWithFinalLineFeed", kFullModel + "\n", Gives({kFullRecord})},
    {"FullRecordWithoutFinalLineFeed", kFullModel, Gives({kFullRecord})},
    {"AllSevenKeysInAnyOrder",
     "model_path=m\nchannel_order=1\nout_height=4\nin_height=2\nruntime=2\nout_width=5\nin_width=3\n",
     Gives({Model("m").Runtime(2).In(2, 3).Out(4, 5).Order(1)})},
    {"TwoModelsInFileOrderInheritNothing",
     "model_path=/m/first.bin\nruntime=2\nin_width=640\nin_height=480\nout_width=320\nout_height=240\n"
     "channel_order=1\nmodel_path=/m/second.bin\nin_width=100\n",
     Gives({Model("/m/first.bin").Runtime(2).In(480, 640).Out(240, 320).Order(1), Model("/m/second.bin").In(0, 100)})},
    {"ThreeModelsWithoutFinalLineFeed", "model_path=a\nmodel_path=b\nruntime=1\nmodel_path=c\nout_height=9",
     Gives({Model("a"), Model("b").Runtime(1), Model("c").Out(9, 0)})},
    {"SamePathTwiceGivesTwoRecords", "model_path=/m/a.bin\nin_width=1\nmodel_path=/m/a.bin\nin_width=2\n",
     Gives({Model("/m/a.bin").In(0, 1), Model("/m/a.bin").In(0, 2)})},
    {"KeyGivenTwiceLaterWins", "model_path=a\nin_width=640\nruntime=1\nin_width=320\nruntime=0\n",
     Gives({Model("a").In(0, 320)})},
    {"EntriesBeforeFirstModelPathAreLost", "runtime=2\nin_width=640\nchannel_order=1\nmodel_path=a\nin_height=480\n",
     Gives({Model("a").In(480, 0)})},
    {"NoModelPathGivesOneUnnamedRecord", "runtime=1\nin_width=640\nin_height=480\nout_width=64\nout_height=48\n",
     Gives({Model().Runtime(1).In(480, 640).Out(48, 64)})},
    {"BlankLinesBetweenEntries", "model_path=a\n\n\nruntime=1\n\nin_width=640\n",
     Gives({Model("a").Runtime(1).In(0, 640)})},
    {"BlankLinesAtEnd", "model_path=a\nruntime=1\n\n\n", Gives({Model("a").Runtime(1)})},
    {"BlankLinesBeforeFirstEntry", "\n\nmodel_path=a\n", Gives({Model("a")})},
    {"OnlyLineFeeds", "\n\n\n", Gives({Model()})},

    // Line ends and the bytes that cleaning removes.
    {"CrLfLineEnds", "model_path=/m/a.bin\r\nruntime=1\r\nin_width=640\r\n\r\nmodel_path=b\r\n",
     Gives({Model("/m/a.bin").Runtime(1).In(0, 640), Model("b")})},
    {"LoneCrDoesNotEndAName", "model_path=/m/a.bin\rruntime=1\n", Gives({Model("/m/a.binruntime=1")})},
    {"LoneCrDoesNotEndANumber", "model_path=a\nin_width=640\rin_height=480\n", Gives({Model("a").In(0, 640)})},
    {"QuotedKeysAndValues", "\"model_path\"=\"/m/a.bin\"\n\"runtime\"=\"1\"\n", Gives({Model("/m/a.bin").Runtime(1)})},
    {"BracketedKeysAndValues", "[model_path]=[/m/a.bin]\n[in_width]=[640]\n", Gives({Model("/m/a.bin").In(0, 640)})},
    {"QuotesAndBracketsInsideKeysAndValues", "mo\"del_[pa]th=/m/\"x\"[y]/a].bin\"\nin_\"wi[dth=6\"4]0\n",
     Gives({Model("/m/xy/a.bin").In(0, 640)})},

    // Blanks around "=".
    {"BlankBeforeEqualsLosesTheSetting", "model_path=a\nruntime =1\nin_width\t=640\n", Gives({Model("a")})},
    {"BlankBeforeModelPathKeyWithPathThrows", "model_path =/m/a.bin\n", kInvalidArgument},
    {"BlankInFrontOfModelPathWithPathThrows", " model_path=/m/a.bin\n", kInvalidArgument},
    {"BlankBeforeModelPathKeyWithNumericPathIsIgnored", "model_path =42.bin\nruntime=1\n", Gives({Model().Runtime(1)})},
    {"BlankAfterEqualsStaysInName", "model_path= /m/a.bin \n", Gives({Model(" /m/a.bin ")})},
    {"BlankAfterEqualsSkippedByConversion", "model_path=a\nin_width= 640\n", Gives({Model("a").In(0, 640)})},

    // Lines without "=".
    {"LineWithoutEqualsLosesTheNextSetting", "model_path=a\nstray line\nruntime=1\n", Gives({Model("a")})},
    {"LineWithoutEqualsBeforeModelPathThrows", "model_path=a\nstray\nmodel_path=/m/b.bin\n", kInvalidArgument},
    {"TrailingTextWithoutEquals", "model_path=a\nruntime=1\ntrailing text", Gives({Model("a").Runtime(1)})},
    {"TrailingTextWithoutEqualsWithLineFeed", "model_path=a\nruntime=1\ntrailing text\n",
     Gives({Model("a").Runtime(1)})},
    {"OnlyTextWithoutEquals", "no entry here\nnor here\n", Gives({Model()})},

    // A key and "=" at the very end.
    {"KeyAndEqualsAtEndWithoutLineFeed", "model_path=a\nruntime=", Gives({Model("a")})},
    {"ModelPathAndEqualsAtEndWithoutLineFeed", "model_path=a\nmodel_path=", Gives({Model("a")})},
    {"KeyAndEqualsAtEndWithLineFeedThrows", "model_path=a\nruntime=\n", kInvalidArgument},
    {"ModelPathAndEqualsAtEndWithLineFeed", "model_path=a\nmodel_path=\n", Gives({Model("a"), Model("")})},
    {"EqualsAloneAtEnd", "model_path=a\n=", Gives({Model("a")})},

    // Keys that are not recognised.
    {"UnknownKeyWithNumberIsIgnored", "model_path=a\nframe_rate=30\nin_width=8\n", Gives({Model("a").In(0, 8)})},
    {"UnknownKeyWithTextThrows", "model_path=a\nlabel=person\n", kInvalidArgument},
    {"EmptyKeyWithNumberIsIgnored", "model_path=a\n=5\n", Gives({Model("a")})},
    {"EmptyKeyWithTextThrows", "model_path=a\n=x\n", kInvalidArgument},
    {"KeyInOtherLetterCaseIsIgnored", "model_path=a\nRuntime=1\nIN_WIDTH=640\n", Gives({Model("a")})},
    {"ModelPathInOtherLetterCaseThrows", "Model_Path=/m/a.bin\n", kInvalidArgument},
    {"KeyWithExtraByteIsIgnored", "model_path=a\nruntimes=1\nin_width2=640\n", Gives({Model("a")})},

    // "=" inside a value.
    {"EqualsInsideName", "model_path=/m/a=b==c.bin\n", Gives({Model("/m/a=b==c.bin")})},
    {"EqualsInsideNumber", "model_path=a\nin_width=640=320\n", Gives({Model("a").In(0, 640)})},

    // The decimal conversion.
    {"LeadingBlanksAreSkipped", "model_path=a\nin_width=  \t\v\f640\n", Gives({Model("a").In(0, 640)})},
    {"PlusSign", "model_path=a\nin_width=+640\n", Gives({Model("a").In(0, 640)})},
    {"MinusSignIsStored", "model_path=a\nin_width=-640\nout_height= -1\n", Gives({Model("a").In(0, -640).Out(-1, 0)})},
    {"ZeroIsStored", "model_path=a\nin_width=5\nin_width=0\n", Gives({Model("a")})},
    {"TrailingTextIsIgnored", "model_path=a\nin_width=640px\n", Gives({Model("a").In(0, 640)})},
    {"FractionIsCut", "model_path=a\nin_height=1.5\n", Gives({Model("a").In(1, 0)})},
    {"HexPrefixGivesZero", "model_path=a\nin_width=0x10\n", Gives({Model("a")})},
    {"LeadingZerosAreDecimal", "model_path=a\nin_width=0010\n", Gives({Model("a").In(0, 10)})},
    {"LargestNumber", "model_path=a\nout_width=2147483647\n", Gives({Model("a").Out(0, 2147483647)})},
    {"SmallestNumber", "model_path=a\nout_height=-2147483648\n", Gives({Model("a").Out(-2147483647 - 1, 0)})},
    {"NumberAboveRangeThrows", "model_path=a\nin_width=2147483648\n", kOutOfRange},
    {"NumberBelowRangeThrows", "model_path=a\nin_height=-2147483649\n", kOutOfRange},
    {"HugeNumberThrows", "model_path=a\nout_width=99999999999999999999999\n", kOutOfRange},
    {"RuntimeAboveRangeThrows", "model_path=a\nruntime=2147483648\n", kOutOfRange},
    {"NoDigitThrows", "model_path=a\nin_width=px640\n", kInvalidArgument},
    {"OnlyBlanksThrows", "model_path=a\nin_width=   \n", kInvalidArgument},
    {"OnlySignThrows", "model_path=a\nin_width=-\n", kInvalidArgument},
    {"TwoSignsThrow", "model_path=a\nin_width=+-1\n", kInvalidArgument},
    {"RuntimeWithoutDigitThrows", "model_path=a\nruntime=CPU\n", kInvalidArgument},
    {"ChannelOrderWithoutDigitThrows", "model_path=a\nchannel_order=RGB\n", kInvalidArgument},
    {"ConversionFailureInSecondModelDiscardsAll", "model_path=a\nin_width=1\nmodel_path=b\nin_width=wide\n",
     kInvalidArgument},
    {"RuntimeAndChannelOrderHaveNoRangeTest", "model_path=a\nruntime=7\nchannel_order=-1\n",
     Gives({Model("a").Runtime(7).Order(-1)})},

    // A byte-order mark joins the first key.
    {"ByteOrderMarkLosesFirstSetting",
     "\xEF\xBB\xBF"
     "runtime=2\nin_width=640\n",
     Gives({Model().In(0, 640)})},
    {"ByteOrderMarkBeforeModelPathThrows",
     "\xEF\xBB\xBF"
     "model_path=/m/a.bin\nruntime=1\n",
     kInvalidArgument},
    {"ByteOrderMarkBeforeNumericModelPath",
     "\xEF\xBB\xBF"
     "model_path=7seg.bin\nruntime=1\n",
     Gives({Model().Runtime(1)})},

    // NUL bytes are ordinary bytes.
    {"NulInsideNameIsKept", "model_path=/m/a\0b.bin\nruntime=1\n"s, Gives({Model("/m/a\0b.bin"s).Runtime(1)})},
    {"NulInsideNumberEndsIt",
     "model_path=a\nin_width=64\0"
     "0\n"s,
     Gives({Model("a").In(0, 64)})},
    {"NulBeforeDigitsThrows",
     "model_path=a\nin_width=\0"
     "640\n"s,
     kInvalidArgument},
    {"NulInsideKeyLosesTheSetting", "model_path=a\nin_wi\0dth=640\nin_height\0=480\n"s, Gives({Model("a")})},
    {"NulAfterModelPathKeyThrows", "model_path\0=/m/a.bin\n"s, kInvalidArgument},
};

class ReaderCaseTest : public ConfigReaderTest, public ::testing::WithParamInterface<ReaderCase>
{
};

// Each case catches a way of splitting, cleaning, matching or converting that differs from
// the file format the camera pipeline's configuration files are written in. Every case also
// checks that the file is closed again, that the path is left as it was, and the log lines.
TEST_P(ReaderCaseTest, GivesRecordsOrConversionFailure)
{
    const ReaderCase& c          = GetParam();
    std::string       path       = WriteFile(c.file);
    const std::string pathBefore = path;

    const std::size_t descriptorsBefore = OpenDescriptors();
    const Outcome     outcome           = Read(path);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "the configuration file was left open";
    EXPECT_EQ(path, pathBefore);

    EXPECT_EQ(outcome.exception, c.expected.exception);
    EXPECT_EQ(outcome.records, c.expected.records);
    std::vector<std::string> expectedLog = {"Reading configuration from: " + path};
    if (outcome.exception.empty())
    {
        expectedLog.push_back("Reading configuration done : " + path);
    }
    else
    {
        EXPECT_EQ(outcome.what, "stoi");
    }
    EXPECT_EQ(zuvtest::LoggedMessages(), expectedLog);
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderCaseTest, ::testing::ValuesIn(kReaderCases), zuvtest::CaseName());

// A path the reader cannot open: the caller gets an empty list and one error, no exception,
// and no closing info message that would claim the file was read.
class UnopenablePathTest : public ConfigReaderTest, public ::testing::WithParamInterface<const char*>
{
protected:
    std::string Path() const
    {
        const std::string which = GetParam();
        if (which == "Missing")
        {
            return dir_ + "/missing.cfg";
        }
        if (which == "BelowARegularFile")
        {
            return dir_ + "/models.cfg/models.cfg";
        }
        if (which == "Folder")
        {
            return dir_;
        }
        return "";
    }
};

TEST_P(UnopenablePathTest, GivesEmptyListAndOneError)
{
    (void)WriteFile("model_path=a\n");
    std::string path = Path();

    const std::size_t descriptorsBefore = OpenDescriptors();
    const Outcome     outcome           = Read(path);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);

    EXPECT_EQ(outcome.exception, "");
    EXPECT_TRUE(outcome.records.empty());
    EXPECT_EQ(zuvtest::LoggedMessages(), (std::vector<std::string>{"Reading configuration from: " + path,
                                                                   "Cannot open configuration file: " + path}));
}

INSTANTIATE_TEST_SUITE_P(Paths, UnopenablePathTest,
                         ::testing::Values("Missing", "EmptyPath", "BelowARegularFile", "Folder"), zuvtest::CaseName());

// A file whose bytes cannot be read ends reading as the end of the file does: the working
// record is kept and the closing info message is written. The process's own memory file opens
// but its first page is unmapped, so the very first read fails with an I/O error.
TEST_F(ConfigReaderTest, ReadErrorEndsReadingLikeEndOfFile)
{
    std::string path = "/proc/self/mem";

    const Outcome outcome = Read(path);

    EXPECT_EQ(outcome.exception, "");
    EXPECT_EQ(outcome.records, Gives({Model()}).records);
    EXPECT_EQ(zuvtest::LoggedMessages(), (std::vector<std::string>{"Reading configuration from: " + path,
                                                                   "Reading configuration done : " + path}));
}

// The opening and closing messages are info, the failure to open an error, all three from
// ReadConfiguration itself: a wrong level hides them from hosts that enable only one level.
TEST_F(ConfigReaderTest, LogLevelsAndFunctionName)
{
    std::string readable = WriteFile("model_path=a\n");
    std::string missing  = dir_ + "/missing.cfg";

    (void)Read(readable);
    (void)Read(missing);

    const std::vector<zuvtest::LogSystemCall> calls = zuvtest::LogSystemCalls();
    ASSERT_EQ(calls.size(), 4U);
    using zuvtest::LogLevel;
    const zuvtest::ExpectedLogCall expected[] = {
        {LogLevel::Info, "ReadConfiguration", "Reading configuration from: %s",
         "Reading configuration from: " + readable},
        {LogLevel::Info, "ReadConfiguration", "Reading configuration done : %s",
         "Reading configuration done : " + readable},
        {LogLevel::Info, "ReadConfiguration", "Reading configuration from: %s",
         "Reading configuration from: " + missing},
        {LogLevel::Error, "ReadConfiguration", "Cannot open configuration file: %s",
         "Cannot open configuration file: " + missing},
    };
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_TRUE(zuvtest::LogCallIs(calls[i], expected[i])) << i;
    }

    const std::vector<zuvtest::SyslogCall> lines = zuvtest::SyslogCalls();
    ASSERT_EQ(lines.size(), 4U);
    const int priorities[] = {6, 6, 6, 3};
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i].priority, priorities[i]) << i;
        EXPECT_NE(lines[i].line.find(" ReadConfiguration() " + calls[i].message + "\n"), std::string::npos)
            << lines[i].line;
    }
}

// A reader that kept its stream, its position or its last result would give the old records
// or none at all on the second call.
TEST_F(ConfigReaderTest, SecondCallReadsTheFileAfresh)
{
    std::string path = WriteFile("model_path=a\nin_width=1\n");
    EXPECT_EQ(Read(path).records, Gives({Model("a").In(0, 1)}).records);

    (void)WriteFile("model_path=b\nruntime=2\nmodel_path=c\n");
    EXPECT_EQ(Read(path).records, Gives({Model("b").Runtime(2), Model("c")}).records);

    (void)WriteFile("model_path=b\nruntime=2\nmodel_path=c\n");
    EXPECT_EQ(Read(path).records, Gives({Model("b").Runtime(2), Model("c")}).records);
}

// After a conversion failure the file must be closed: the stream lives only in the call, so
// the exception has to unwind it. Repeated failures would otherwise use up descriptors.
TEST_F(ConfigReaderTest, FileIsClosedAfterEveryConversionFailure)
{
    std::string path = WriteFile("model_path=a\nin_width=wide\n");

    const std::size_t descriptorsBefore = OpenDescriptors();
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(Read(path).exception, "invalid_argument");
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);

    // The same path, now valid, reads normally: nothing of the failed calls is left behind.
    (void)WriteFile("model_path=a\nin_width=64\n");
    EXPECT_EQ(Read(path).records, Gives({Model("a").In(0, 64)}).records);
}

// The example configuration that ships with the pipeline example must read as its
// documentation says.
TEST_F(ConfigReaderTest, ExampleConfigurationFile)
{
    std::string path = ZUV_EXAMPLE_MODELS_CFG;

    const Outcome outcome = Read(path);

    EXPECT_EQ(outcome.exception, "");
    EXPECT_EQ(outcome.records,
              Gives({Model("/usr/lib/camera/models/person_detect_ssd_320.bin").In(1080, 1920).Out(320, 320).Order(1),
                     Model("/usr/lib/camera/models/face_landmarks_192.bin").In(720, 1280).Out(192, 192).Order(0),
                     Model("/usr/lib/camera/models/portrait_segment_dsp_256.bin")
                         .Runtime(1)
                         .In(1080, 1920)
                         .Out(256, 256)
                         .Order(1),
                     Model("/usr/lib/camera/models/scene_classify_224.bin").In(480, 640).Out(224, 224).Order(1)})
                  .records);
}

} // namespace
