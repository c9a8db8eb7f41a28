// The one wrapper object, and the two lookups GetContext and GetParams.
#include <thread>
#include <vector>

#include "wrapper_fixture.h"

namespace
{

using zuvtest::LoggedMessages;
using zuvtest::Record;
using zuvtest::WrapperTest;

// Checks that callers share one wrapper object and that its two lookups, by model name and by list
// position, answer correctly from an empty registry up to 255 records. Tests that need records
// register them through the fake driver, then compare lookup results with the contexts its Init
// calls wrote or with the records passed in. They clear the logs after initialization and before
// the lookups, because the log checks compare whole message lists or fixed positions in them.
class RegistryTest : public WrapperTest
{
};

// Racing first calls must create one wrapper, not one per thread.
TEST_F(RegistryTest, RacingFirstCallsShareOneInstance)
{
    constexpr int            kThreads = 16;
    // Sized before any thread starts, so the vector never reallocates and each thread writes its
    // own element without a lock. The elements are read only after every join.
    std::vector<MLDWrapper*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
    {
        // The index is captured by value because the loop changes i while earlier threads may
        // still be running.
        threads.emplace_back([&seen, i] { seen[static_cast<size_t>(i)] = MLDWrapper::GetInstance(); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (MLDWrapper* pWrapper : seen)
    {
        EXPECT_EQ(pWrapper, seen[0]);
    }
    // The loop above would also pass if every call had returned null, so this is checked
    // separately.
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(MLDWrapper::GetInstance(), seen[0]);
}

// A new wrapper has nothing bound and nothing registered.
TEST_F(RegistryTest, EmptyWrapperAnswersWithErrors)
{
    EXPECT_EQ(Wrapper().init_func, nullptr);
    EXPECT_EQ(Wrapper().process_func, nullptr);
    EXPECT_EQ(Wrapper().deinit_func, nullptr);

    std::string name = "model";
    EXPECT_EQ(Wrapper().GetContext(name), nullptr);

    // The fields hold values that differ from a value-initialised record, so a failed lookup that
    // cleared or partly filled the caller's record would show up in the comparison.
    Kren::MLDConfigParams untouched =
        Record("caller's own", {1, 2}, {3, 4}, Kren::MLRuntime::RuntimeGPU, Kren::MLInputChannelOrder::RGB);
    const Kren::MLDConfigParams before = untouched;
    Wrapper().GetParams(0, untouched);
    EXPECT_EQ(untouched, before);

    EXPECT_EQ(LoggedMessages(),
              (std::vector<std::string>{"Failed to get context associated with model model", "Invalid index 0"}));
}

// The exact lines of a wrapper log call, from inside the shipped library.
TEST_F(RegistryTest, LookupLogLinesNameTheWrapperFunction)
{
    std::string name = "absent";
    (void)Wrapper().GetContext(name);

    const auto lib = zuvtest::LogSystemCalls();
    const auto sys = zuvtest::SyslogCalls();
    ASSERT_EQ(lib.size(), 1U);
    ASSERT_EQ(sys.size(), 1U);
    EXPECT_TRUE(zuvtest::LogCallIs(lib[0], {zuvtest::LogLevel::Error, "GetContext",
                                            "Failed to get context associated with model %s",
                                            "Failed to get context associated with model absent"}));
    // The source line number comes from the LogSystem record, so the two outputs are checked
    // against each other and edits that move the call in the wrapper do not break the test.
    EXPECT_EQ(sys[0].priority, LOG_ERR);
    EXPECT_EQ(sys[0].line, "ZUVUSECASE " + std::to_string(getpid()) + " " + std::to_string(gettid()) +
                               " [ERROR  ] tyxmldwrapper.cpp:" + std::to_string(lib[0].line) +
                               " GetContext() Failed to get context associated with model absent\n");
}

// Lookups match the whole name exactly and never change the registry.
TEST_F(RegistryTest, GetContextMatchesWholeNamesOnly)
{
    ASSERT_EQ(InitializeWithFakeDriver({Record("Model"), Record("other")}), RokResultSuccess);
    // Init calls are recorded in list order, so entry 0 holds the context of "Model" and entry 1
    // that of "other".
    const auto created = zuvtest::fakemld::InitCalls();
    ASSERT_EQ(created.size(), 2U);
    zuvtest::ClearLogs();

    std::string exact = "Model";
    EXPECT_EQ(Wrapper().GetContext(exact), created[0].contextWritten);
    // Each near miss differs from "Model" in letter case, surrounding whitespace or length.
    for (std::string near : {"model", "Model ", " Model", "Mode", "Model\n", ""})
    {
        EXPECT_EQ(Wrapper().GetContext(near), nullptr) << '"' << near << '"';
    }
    // Still found after the misses: nothing was added or removed.
    EXPECT_EQ(Wrapper().GetContext(exact), created[0].contextWritten);
    std::string other = "other";
    EXPECT_EQ(Wrapper().GetContext(other), created[1].contextWritten);

    const auto messages = LoggedMessages();
    // One line per lookup: the first hit, six misses, then two more hits make 9. Message 1 is
    // therefore the miss for "model".
    ASSERT_EQ(messages.size(), 9U);
    EXPECT_EQ(messages[0], "Context " + zuvtest::Hex(created[0].contextWritten) + " associated with model Model");
    EXPECT_EQ(messages[1], "Failed to get context associated with model model");
    EXPECT_TRUE(zuvtest::LogCallIs(zuvtest::LogSystemCalls()[0], {zuvtest::LogLevel::Info, "GetContext",
                                                                  "Context %p associated with model %s", messages[0]}));
}

// GetParams hands out an independent copy, and reports an index one past the end.
TEST_F(RegistryTest, GetParamsCopiesRecordsAndRejectsIndexPastTheEnd)
{
    const auto first = Record("first", {1080, 1920}, {480, 640});
    // The negative dimension and the cast enum values must come back as given, so neither
    // Initialize nor GetParams may reject or adjust them.
    const auto second =
        Record("second", {-1, 0}, {7, 8}, static_cast<Kren::MLRuntime>(7), static_cast<Kren::MLInputChannelOrder>(-1));
    ASSERT_EQ(InitializeWithFakeDriver({first, second}), RokResultSuccess);
    zuvtest::ClearLogs();

    Kren::MLDConfigParams got{};
    Wrapper().GetParams(1, got);
    EXPECT_EQ(got, second);
    // Edits the returned record in place. If it shared storage with the registry, the second read
    // of index 1 would show the change.
    got.mlModelName[0] = 'X';
    got.inBufDims      = {99, 99};
    Kren::MLDConfigParams again{};
    Wrapper().GetParams(1, again);
    EXPECT_EQ(again, second);
    Wrapper().GetParams(0, again);
    EXPECT_EQ(again, first);

    // At this point the record holds the values of "first", so an overwrite by the failing call
    // would be noticed. Two records make 0 and 1 valid and 2 the first bad index.
    const Kren::MLDConfigParams before = again;
    Wrapper().GetParams(2, again);
    EXPECT_EQ(again, before);
    EXPECT_EQ(LoggedMessages(), std::vector<std::string>{"Invalid index 2"});
}

// The largest list the model index can address: every index up to 254 is valid, 255 is not.
TEST_F(RegistryTest, GetParamsOverTheLargestList)
{
    // 255 records fill indexes 0 to 254, which leaves 255, the largest UINT8 value, as the only
    // one past the end.
    ASSERT_EQ(InitializeWithFakeDriver(zuvtest::NumberedRecords(255)), RokResultSuccess);
    zuvtest::ClearLogs();
    for (unsigned index = 0; index < 255; ++index)
    {
        Kren::MLDConfigParams got{};
        Wrapper().GetParams(static_cast<UINT8>(index), got);
        // Stops at the first mismatch, so one shifted list does not report up to 255 failures.
        ASSERT_EQ(got.mlModelName, "model-" + std::to_string(index));
    }
    EXPECT_TRUE(LoggedMessages().empty());
    Kren::MLDConfigParams got{};
    Wrapper().GetParams(255, got);
    EXPECT_EQ(LoggedMessages(), std::vector<std::string>{"Invalid index 255"});
}

// The record type itself: value-initialised it is all zero, and copies never share a name.
TEST(ModelParameters, ValueInitialisedRecordAndIndependentCopies)
{
    const Kren::MLDConfigParams zero{};
    EXPECT_EQ(zero.mlModelName, "");
    // Pins the runtime a caller gets by leaving the field unset; the channel order check below
    // does the same for BGR.
    EXPECT_EQ(zero.mlInferenceRuntime, Kren::MLRuntime::RuntimeCPU);
    EXPECT_EQ(zero.inBufDims.height, 0);
    EXPECT_EQ(zero.inBufDims.width, 0);
    EXPECT_EQ(zero.outBufDims.height, 0);
    EXPECT_EQ(zero.outBufDims.width, 0);
    EXPECT_EQ(zero.mlInputChannelOrder, Kren::MLInputChannelOrder::BGR);

    // Two different numbers reveal swapped members: height comes first, so this is 480 high and
    // 640 wide.
    const Kren::BufferDims dims{480, 640};
    EXPECT_EQ(dims.height, 480);
    EXPECT_EQ(dims.width, 640);

    // Initialised by position, so this depends on the member order: name, runtime, two dimension
    // pairs, channel order.
    Kren::MLDConfigParams original{"name", Kren::MLRuntime::RuntimeDSP, {1, 2}, {3, 4}, Kren::MLInputChannelOrder::RGB};
    const Kren::MLDConfigParams copy = original;
    original.mlModelName[0]          = 'N';
    EXPECT_EQ(copy.mlModelName, "name");
}

} // namespace
