// What mldw-run says happened: which driver file it loaded, and each record's own Init.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_cases.h"
#include "tool_runner.h"

namespace
{

using zuvtest::ParseJsonOutput;
using zuvtest::RunTool;
using zuvtest::ScratchDir;
using zuvtest::ToolResult;

constexpr char kDriverDevicePath[] = "/usr/lib/camera/components/libmldriver.so.0";

std::string Model(const std::string& name, int runtime, int inWidth = 8)
{
    return "model_path=" + name + "\nruntime=" + std::to_string(runtime) + "\nin_width=" + std::to_string(inWidth) +
           "\nin_height=6\nout_width=4\nout_height=3\nchannel_order=1\n";
}

std::string FileBytes(const std::string& path)
{
    std::ifstream      file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A device root of the test's own, in dir/root, with this driver file at the device path.
std::string DeviceRootWith(const ScratchDir& dir, const std::string& driver)
{
    const std::filesystem::path root = dir.PathOf("root");
    std::filesystem::create_directories(root / "usr/lib/camera/components");
    std::filesystem::copy_file(driver, root / "usr/lib/camera/components/libmldriver.so.0");
    return root.string();
}

ToolResult RunOn(const ScratchDir& dir, const std::string& root, std::vector<std::string> args,
                 const zuvtest::Environment& environment = {})
{
    args.insert(args.begin(), {"--device-root", root});
    return RunTool(MLDW_RUN_TOOL, args, dir, environment);
}

// The build id's bytes as the file holds them, after the note's name "GNU".
std::string RawBuildId(const std::string& hex)
{
    std::string raw = std::string("GNU") + '\0';
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return raw;
}

struct DriverCase
{
    const char* name;
    const char* driver; // the file staged in a device root of the test's own; nullptr: the build's root
    bool        hasBuildId;
};

using zuvtest::operator<<; // a case prints as its name

class LoadedDriver : public ::testing::TestWithParam<DriverCase>
{
};

// The report named no driver, so that a run on another driver than meant (the engine's models
// against the reference driver's root) read as a plain success.
TEST_P(LoadedDriver, IsShownAsLoaded)
{
    const DriverCase& c = GetParam();
    ScratchDir        dir;
    dir.Write("t.cfg", Model("rgb_model", 0));
    const std::string root   = c.driver == nullptr ? std::string(ZUV_TEST_DEVICE_ROOT) : DeviceRootWith(dir, c.driver);
    const std::string path   = root + kDriverDevicePath;
    const ToolResult  result = RunOn(dir, root, {"--json", "t.cfg"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json driver = ParseJsonOutput(result).at("driver");
    EXPECT_EQ(driver.at("path").get<std::string>(), path);
    struct stat status
    {
    };
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(driver.at("size"), status.st_size);
    const std::string buildId = driver.at("build_id").get<std::string>();
    if (c.hasBuildId)
    {
        EXPECT_EQ(buildId.find_first_not_of("0123456789abcdef"), std::string::npos) << buildId;
        EXPECT_GE(buildId.size(), 16U) << buildId;
        EXPECT_NE(FileBytes(path).find(RawBuildId(buildId)), std::string::npos)
            << "not the file's build id " << buildId;
    }
    else
    {
        EXPECT_EQ(buildId, "none");
    }
    const ToolResult text = RunOn(dir, root, {"t.cfg"});
    EXPECT_NE(text.out.find("\ndriver: " + path + ", " + std::to_string(status.st_size) + " bytes, build id " +
                            buildId + "\n"),
              std::string::npos)
        << text.out;
}

INSTANTIATE_TEST_SUITE_P(Run, LoadedDriver,
                         ::testing::Values(DriverCase{"reference", nullptr, true},
                                           DriverCase{"without_build_id", ZUV_SCRIPTED_DRIVER, false}),
                         zuvtest::CaseName());

struct NotBoundCase
{
    const char* name;
    const char* driver; // nullptr: no driver file at all
    const char* logMask;
};

class DriverNotBound : public ::testing::TestWithParam<NotBoundCase>
{
};

// Initialize's 5 was a bare number; and whether the driver is bound must not hang on the log
// being on, although it is learnt from the wrapper's result and lines.
TEST_P(DriverNotBound, NamesTheWrappersOwnResult)
{
    const NotBoundCase& c = GetParam();
    ScratchDir          dir;
    dir.Write("t.cfg", Model("rgb_model", 0));
    const std::string    root   = c.driver == nullptr ? dir.Path() : DeviceRootWith(dir, c.driver);
    const ToolResult     result = RunOn(dir, root, {"--json", "t.cfg"}, {{"ZUVLOG_MASK", c.logMask}});
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(report.at("driver_bound").get<bool>());
    EXPECT_EQ(report.at("initialize_result"), 5);
    EXPECT_EQ(report.at("initialize_result_meaning").get<std::string>(),
              "RokResultEInvalidPointer, the wrapper's own result: it could not load the driver or bind its entry "
              "points");
    EXPECT_EQ(report.at("models").at(0).at("status").get<std::string>(), "driver-not-bound");
    EXPECT_EQ(report.at("driver").is_null(), c.driver == nullptr) << report.at("driver");
    if (std::string(c.logMask) == "0")
    {
        EXPECT_EQ(result.err, "") << "the log was off";
    }
    const ToolResult text = RunOn(dir, root, {"t.cfg"}, {{"ZUVLOG_MASK", c.logMask}});
    EXPECT_NE(text.out.find("Initialize returned 5 (RokResultEInvalidPointer, the wrapper's own result"),
              std::string::npos)
        << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Run, DriverNotBound,
    ::testing::Values(NotBoundCase{"no_driver", nullptr, "1"}, NotBoundCase{"no_driver_log_off", nullptr, "0"},
                      NotBoundCase{"without_deinit", ZUV_SCRIPTED_DRIVER_WITHOUT_DEINIT, "1"},
                      NotBoundCase{"without_deinit_log_off", ZUV_SCRIPTED_DRIVER_WITHOUT_DEINIT, "0"}),
    zuvtest::CaseName());

struct Expected
{
    std::optional<int> init; // nullopt: not told
    bool               context;
    const char*        status;
    const char*        driverReason; // nullptr: none
};

struct InitCase
{
    const char*           name;
    std::string           file;
    std::vector<Expected> models;
};

class EachInit : public ::testing::TestWithParam<InitCase>
{
};

// Only the last record's Init result was known; a driver's reason was paired by name, so two
// records of one name got the same one; and a refused record took the context that a later
// record of its name registered, and ran on it with its own buffer sizes.
TEST_P(EachInit, IsToldWithItsModel)
{
    const InitCase& c = GetParam();
    ScratchDir      dir;
    dir.Write("t.cfg", c.file);
    const std::string    root   = DeviceRootWith(dir, ZUV_SCRIPTED_DRIVER);
    const ToolResult     result = RunOn(dir, root, {"--json", "--frames", "2", "t.cfg"});
    const nlohmann::json report = ParseJsonOutput(result);
    ASSERT_EQ(report.at("models").size(), c.models.size());
    for (std::size_t i = 0; i < c.models.size(); ++i)
    {
        const Expected&       expected = c.models[i];
        const nlohmann::json& model    = report.at("models").at(i);
        if (expected.init)
        {
            EXPECT_EQ(model.at("init_result"), *expected.init) << "#" << i << " " << model;
        }
        else
        {
            EXPECT_TRUE(model.at("init_result").is_null()) << "#" << i << " " << model;
        }
        EXPECT_EQ(model.at("context"), expected.context) << "#" << i << " " << model;
        EXPECT_EQ(model.at("status").get<std::string>(), expected.status) << "#" << i << " " << model;
        if (expected.driverReason == nullptr)
        {
            EXPECT_TRUE(model.at("driver_reason").is_null()) << "#" << i << " " << model;
        }
        else
        {
            EXPECT_EQ(model.at("driver_reason"), expected.driverReason) << "#" << i << " " << model;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Run, EachInit,
    ::testing::Values(InitCase{"silent_and_refused",
                               Model("a", 0) + Model("silent-b", 0) + Model("fail-c", 0) + Model("d", 0),
                               {{0, true, "ran", nullptr},
                                {0, false, "no-context", nullptr},
                                {9, false, "no-context", "refused at width 8"},
                                {0, true, "ran", nullptr}}},
                      InitCase{"one_name_refused_twice",
                               Model("fail-x", 0, 8) + Model("fail-x", 0, 16) + Model("a", 0),
                               {{9, false, "no-context", "refused at width 8"},
                                {9, false, "no-context", "refused at width 16"},
                                {0, true, "ran", nullptr}}},
                      InitCase{"refused_then_registered",
                               Model("flaky", 0, 8) + Model("flaky", 0, 16),
                               {{9, false, "no-context", "refused at width 8"}, {0, true, "ran", nullptr}}},
                      // A silent record and a refusal without a word, side by side: either may be the one that
                      // failed, and the report does not guess.
                      InitCase{"undecidable",
                               Model("a", 0) + Model("silent-b", 0) + Model("mute-fail-c", 0) + Model("d", 0),
                               {{0, true, "ran", nullptr},
                                {std::nullopt, false, "no-context", nullptr},
                                {std::nullopt, false, "no-context", nullptr},
                                {0, true, "ran", nullptr}}}),
    zuvtest::CaseName());

// With the log switched off the wrapper's lines are still read for the report, and still not
// written.
TEST(EachInit, IsToldWithTheLogOff)
{
    ScratchDir dir;
    dir.Write("t.cfg", Model("rgb_model", 0) + Model("dsp_model", 1) + Model("other_model", 0));
    const ToolResult     result = RunOn(dir, ZUV_TEST_DEVICE_ROOT, {"--json", "t.cfg"}, {{"ZUVLOG_MASK", "0"}});
    const nlohmann::json report = ParseJsonOutput(result);
    EXPECT_EQ(report.at("models").at(1).at("init_result"), 2) << report.at("models").at(1);
    EXPECT_EQ(result.err, "");
}

} // namespace
