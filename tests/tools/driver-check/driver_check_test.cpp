// mldw-driver-check run as a user runs it: our drivers keep every rule, and each broken driver
// is caught by exactly the rule it breaks, whatever else it does right.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tool_runner.h"
#include "test_cases.h"

namespace
{

using zuvtest::ParseJsonOutput;
using zuvtest::RunTool;
using zuvtest::ScratchDir;
using zuvtest::ToolResult;

// Two models the drivers accept (the second with a name too long for the string's inline
// buffer, so that its characters live on the heap) and one for the DSP, which they refuse.
const char kModels[] = "model_path=/usr/lib/camera/models/"
                       "first.bin\nruntime=0\nin_width=64\nin_height=48\nout_width=32\nout_height=24\nchannel_order=1\n"
                       "model_path=/usr/lib/camera/models/"
                       "second_model_with_a_long_name.bin\nruntime=0\nin_width=20\nin_height=10\nout_width=10\nout_"
                       "height=5\nchannel_order=0\n"
                       "model_path=/usr/lib/camera/models/"
                       "dsp.bin\nruntime=1\nin_width=64\nin_height=48\nout_width=32\nout_height=24\nchannel_order=1\n";

// Short rounds keep the whole table to seconds, also under emulation.
const std::vector<std::string> kQuick = {"--json", "--rounds", "30", "--threads", "4", "--time-limit", "30"};

std::string BrokenDriver(const std::string& variant)
{
    return std::string(ZUV_BROKEN_DRIVER_DIR) + "/libbroken_" + variant + ".so";
}

std::string SoundDriver(const std::string& variant)
{
    return std::string(ZUV_BROKEN_DRIVER_DIR) + "/libsound_" + variant + ".so";
}

// One model, for the drivers whose every call takes long.
const char kOneModel[] = "model_path=/usr/lib/camera/models/"
                         "only_model_with_a_long_name.bin\nruntime=0\nin_width=64\nin_height=48\nout_width=32\n"
                         "out_height=24\nchannel_order=1\n";

struct CheckRun
{
    ToolResult     result;
    nlohmann::json document;
};

CheckRun Check(const std::string& driver, const std::vector<std::string>& extra = {}, const char* pModels = kModels,
               const zuvtest::Environment& environment = {})
{
    ScratchDir dir;
    dir.Write("models.cfg", pModels);
    std::vector<std::string> args = kQuick;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(driver);
    args.push_back("models.cfg");
    CheckRun run;
    run.result   = RunTool(MLDW_DRIVER_CHECK_TOOL, args, dir, environment);
    run.document = ParseJsonOutput(run.result);
    return run;
}

std::string Describe(const nlohmann::json& rule)
{
    std::string text = rule.at("name").get<std::string>() + ": " + rule.at("verdict").get<std::string>() + ": " +
                       rule.at("summary").get<std::string>();
    for (const std::string& evidence : rule.at("evidence").get<std::vector<std::string>>())
    {
        text += "\n    " + evidence;
    }
    return text;
}

struct OurDriver
{
    const char*              name;
    const char*              path;
    std::vector<std::string> extra; // e.g. --bytes-per-pixel for a driver with other frames
    const char*              models      = kModels;
    zuvtest::Environment     environment = {};
};

#ifdef ZUV_ENGINE_DEVICE_ROOT
// The engine driver's tiny hand-set networks, one record of each shape change, and one for the
// DSP, which it refuses; its model paths are found in its device root.
const char kEngineModels[] =
    "model_path=/usr/lib/camera/models/engine/"
    "chain.onnx\nruntime=0\nin_width=24\nin_height=16\nout_width=48\nout_height=32\nchannel_order=1\n"
    "model_path=/usr/lib/camera/models/engine/"
    "swap.onnx\nruntime=0\nin_width=16\nin_height=16\nout_width=16\nout_height=16\nchannel_order=0\n"
    "model_path=/usr/lib/camera/models/engine/"
    "blur.onnx\nruntime=1\nin_width=16\nin_height=16\nout_width=16\nout_height=16\nchannel_order=1\n";

// AddressSanitizer keeps freed memory resident in its quarantine (256 MiB) to catch uses after
// free; a network's megabytes per round fill it for many rounds, which the resident-size rule
// would take for growth. Its fake stacks (detect_stack_use_after_return) do the same: frames are
// handed out round the ring of each size class, so the deep calls of ONNX's parser and shape
// inference touch fresh pages round after round until the ring is full. The engine's row runs
// with this build's options, without either.
std::pair<std::string, std::string> WithoutRetainedMemory()
{
    const char* pOptions = std::getenv("ASAN_OPTIONS");
    std::string options  = (pOptions != nullptr) ? pOptions : "";
    return {"ASAN_OPTIONS",
            options + (options.empty() ? "" : ":") + "quarantine_size_mb=0:detect_stack_use_after_return=0"};
}
#endif

using zuvtest::operator<<; // a case prints as its name

class OurDrivers : public ::testing::TestWithParam<OurDriver>
{
};

// Catches a driver of ours that breaks a rule, and a rule that fails or warns on a correct
// driver. A rule that cannot apply must say why.
TEST_P(OurDrivers, KeepEveryRule)
{
    const CheckRun run = Check(GetParam().path, GetParam().extra, GetParam().models, GetParam().environment);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    const nlohmann::json& rules = run.document.at("rules");
    ASSERT_TRUE(rules.is_array()) << rules;
    ASSERT_GT(rules.size(), 0U);
    for (const nlohmann::json& rule : rules)
    {
        const std::string verdict = rule.at("verdict").get<std::string>();
        EXPECT_TRUE(verdict == "pass" || verdict == "info" || verdict == "not-applicable") << Describe(rule);
        EXPECT_FALSE(rule.at("summary").get<std::string>().empty()) << Describe(rule);
    }
    EXPECT_TRUE(run.document.at("ok").get<bool>());
}

// The engine driver joins this table where it is built, with fewer rounds: each Init loads a
// network.
INSTANTIATE_TEST_SUITE_P(
    DriverCheck, OurDrivers,
    ::testing::Values(OurDriver{"reference", ZUV_REFERENCE_DRIVER, {}}
#ifdef ZUV_ENGINE_DEVICE_ROOT
                      ,
                      OurDriver{"engine",
                                ZUV_ENGINE_DEVICE_ROOT "/usr/lib/camera/components/libmldriver.so.0",
                                {"--rounds", "12", "--threads", "2", "--device-root", ZUV_ENGINE_DEVICE_ROOT},
                                kEngineModels,
                                {WithoutRetainedMemory()}}
#endif
                      ),
    zuvtest::CaseName());

// Designs of real runtimes that are no fault: what a driver keeps for its life (a pool started
// on loading, OpenMP's and OpenCV's pools, their one-time heap) and an Init that takes long.
// Catches a check that calls such a design a leak or a hang.
struct SoundCase
{
    const char*              name; // the file is libsound_<name>.so
    std::vector<std::string> extra;
    const char*              models = kModels;
};

class SoundDrivers : public ::testing::TestWithParam<SoundCase>
{
};

TEST_P(SoundDrivers, KeepEveryRule)
{
    const SoundCase& c   = GetParam();
    const CheckRun   run = Check(SoundDriver(c.name), c.extra, c.models);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    const nlohmann::json& rules = run.document.at("rules");
    ASSERT_TRUE(rules.is_array()) << rules;
    for (const nlohmann::json& rule : rules)
    {
        const std::string verdict = rule.at("verdict").get<std::string>();
        EXPECT_TRUE(verdict == "pass" || verdict == "info") << Describe(rule);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DriverCheck, SoundDrivers,
    ::testing::Values(SoundCase{"constructor_pool", {}}, SoundCase{"openmp", {}},
                      // Grows its heap by 1 KiB in each block of the memory rules, then stops.
                      SoundCase{"tuning_cache", {"--rounds", "120"}},
                      // Each Init sleeps 0.1 s: a limit of 0.4 s for each check's process as a
                      // whole would call the rounds of the memory check a hang.
                      SoundCase{"slow_init", {"--rounds", "3", "--threads", "2", "--time-limit", "0.4"}, kOneModel}
#if defined(ZUV_ENGINE_DEVICE_ROOT) && !defined(__SANITIZE_THREAD__)
                      ,
                      // OpenCV's pool grows its heap in the first rounds, then stays. Not under
                      // ThreadSanitizer: OpenCV's TBB is not instrumented, and its frees at exit
                      // read as races.
                      SoundCase{"opencv_pool", {"--rounds", "120"}}
#endif
                      ),
    zuvtest::CaseName());

struct BrokenCase
{
    const char*              name;    // the variant: the file is libbroken_<name>.so
    const char*              rule;    // the rule it breaks
    const char*              verdict; // "fail", or "warn" for what the contract allows
    const char*              summary; // part of the rule's summary or evidence
    std::vector<std::string> extra;
};

class BrokenDrivers : public ::testing::TestWithParam<BrokenCase>
{
};

// Catches a rule that misses its fault, and a fault that a second rule also blames (so a
// vendor would be sent to the wrong place).
TEST_P(BrokenDrivers, AreCaughtByExactlyTheirRule)
{
    const BrokenCase& c   = GetParam();
    const CheckRun    run = Check(BrokenDriver(c.name), c.extra);
    EXPECT_EQ(run.result.exitCode, std::string(c.verdict) == "fail" ? 1 : 0) << run.result.err;
    const nlohmann::json& rules = run.document.at("rules");
    ASSERT_TRUE(rules.is_array()) << rules;
    bool found = false;
    for (const nlohmann::json& rule : rules)
    {
        if (rule.at("name").get<std::string>() == c.rule)
        {
            found = true;
            EXPECT_EQ(rule.at("verdict").get<std::string>(), c.verdict) << Describe(rule);
            EXPECT_NE(Describe(rule).find(c.summary), std::string::npos) << Describe(rule);
        }
        else
        {
            EXPECT_NE(rule.at("verdict").get<std::string>(), "fail") << Describe(rule);
        }
    }
    EXPECT_TRUE(found) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(
    DriverCheck, BrokenDrivers,
    ::testing::Values(
        BrokenCase{"extra_export", "exports-nothing-else", "warn", "also exported: DriverVersion", {}},
        BrokenCase{"unresolved", "loads-with-rtld-now", "fail", "broken_driver_symbol_nobody_defines", {}},
        BrokenCase{"no_deinit", "exports-entry-points", "fail", "no Deinit", {}},
        BrokenCase{
            "sigpipe", "process-state-untouched", "fail", "loading: disposition of SIGPIPE: default -> ignored", {}},
        BrokenCase{"slot_on_failure", "init-failure-leaves-slot-null", "fail", "wrote", {}},
        BrokenCase{"keeps_record",
                   "init-keeps-no-pointer-into-record",
                   "fail",
                   "of the record handed to Init of record 0, in Process of record 0",
                   {}},
        // Reads one character of the name it kept, and the output changes only by chance.
        BrokenCase{"keeps_name",
                   "init-keeps-no-pointer-into-record",
                   "fail",
                   "of the record handed to Init of record 0, in Process of record 0",
                   {}},
        BrokenCase{
            "reads_past_input", "process-stays-within-input", "fail", "the byte at end+0 of the input of record 0", {}},
        BrokenCase{"writes_before_output",
                   "process-stays-within-output",
                   "fail",
                   "the byte at start-1 of the output of record 0",
                   {}},
        // Writes past the output on every 7th call only.
        BrokenCase{"writes_past_output_sometimes",
                   "process-stays-within-output",
                   "fail",
                   "the byte at end+0 of the output of record 0, in Process of record 0",
                   {}},
        BrokenCase{"writes_input",
                   "process-leaves-input-unchanged",
                   "fail",
                   "write to the byte at offset 0 of the read-only input",
                   {}},
        // "while:" names the call a process died in; the cause is SIGSEGV, or in a sanitizer
        // build the sanitizer's report on the null dereference.
        BrokenCase{"null_crash", "process-refuses-null-pointers", "fail", "while: Process(null, input, output)", {}},
        BrokenCase{"null_abort", "process-refuses-null-pointers", "fail", "abort (SIGABRT)", {}},
        BrokenCase{"unstable", "process-is-repeatable", "fail", "call 2 on the same context", {}},
        BrokenCase{"shared_scratch", "process-concurrent-contexts", "fail", "outputs", {}},
        BrokenCase{"same_context_hang",
                   "process-concurrent-one-context",
                   "fail",
                   "hang: Process of record 0 had run for",
                   {"--time-limit", "3"}},
        BrokenCase{"deinit_fails", "deinit-releases-each-context", "fail", "Deinit returned 3", {}},
        // glibc's abort, or the sanitizer's report and exit: either way, named with the call.
        BrokenCase{"deinit_double_free", "deinit-releases-each-context", "fail", ", in Deinit of record 0", {}},
        BrokenCase{"fp_rounding",
                   "calling-thread-untouched",
                   "fail",
                   "after Init of record 0: floating-point environment",
                   {}},
        BrokenCase{"thread_name", "calling-thread-untouched", "fail", "after Process of record 0: name", {}},
        BrokenCase{"thread_nice", "calling-thread-untouched", "fail", "after Process of record 0: scheduling", {}},
        BrokenCase{"signal_mask", "calling-thread-untouched", "fail", "after Deinit of record 0: blocked signals", {}},
        BrokenCase{"unload_crash", "unloads-and-exits-cleanly", "fail", ", in unloading the driver", {}},
        BrokenCase{"exit_crash", "unloads-and-exits-cleanly", "fail", ", in exit of the process", {}},
        BrokenCase{"leaks_heap", "memory-heap-flat", "fail", "heap in use grows", {}},
        BrokenCase{"leaks_heap_slowly", "memory-heap-flat", "fail", "heap in use grows", {}},
        BrokenCase{"leaks_mapping", "memory-resident-flat", "fail", "resident size grows", {}},
        BrokenCase{"leaks_fd", "release-file-descriptors", "fail", "/dev/null", {}},
        BrokenCase{"leaves_thread", "release-threads", "fail", "new in the last 3 rounds", {}}),
    zuvtest::CaseName());

// Catches a heap rule that judges a driver which never calls the C allocator (a leak could not
// show there), or that hides why it does not apply.
TEST(DriverCheck, HeapRuleDoesNotApplyToADriverWithoutTheAllocator)
{
    const CheckRun run = Check(BrokenDriver("static_contexts"));
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    const nlohmann::json& rules = run.document.at("rules");
    ASSERT_TRUE(rules.is_array()) << rules;
    bool found = false;
    for (const nlohmann::json& rule : rules)
    {
        const std::string name = rule.at("name").get<std::string>();
        if (name == "memory-heap-flat")
        {
            found = true;
            EXPECT_EQ(rule.at("verdict").get<std::string>(), "not-applicable") << Describe(rule);
            EXPECT_NE(rule.at("summary").get<std::string>().find("imports none of malloc"), std::string::npos)
                << Describe(rule);
        }
        else if (name == "dependencies")
        {
            EXPECT_NE(Describe(rule).find("allocates with the C allocator: no"), std::string::npos) << Describe(rule);
        }
        else
        {
            EXPECT_NE(rule.at("verdict").get<std::string>(), "fail") << Describe(rule);
        }
    }
    EXPECT_TRUE(found);
}

// Catches a file that is no shared object of this machine getting past the first rule.
TEST(DriverCheck, FileThatIsNotElfFailsTheFirstRuleOnly)
{
    ScratchDir dir;
    dir.Write("models.cfg", kModels);
    dir.Write("libmldriver.so.0", "#!/bin/sh\necho not a driver\n");
    std::vector<std::string> args = kQuick;
    args.push_back("libmldriver.so.0");
    args.push_back("models.cfg");
    const ToolResult     result   = RunTool(MLDW_DRIVER_CHECK_TOOL, args, dir);
    const nlohmann::json document = ParseJsonOutput(result);
    EXPECT_EQ(result.exitCode, 1);
    const nlohmann::json& rules = document.at("rules");
    ASSERT_TRUE(rules.is_array()) << rules;
    ASSERT_GT(rules.size(), 1U);
    EXPECT_EQ(rules.at(0).at("name").get<std::string>(), "elf-shared-object");
    EXPECT_EQ(rules.at(0).at("verdict").get<std::string>(), "fail");
    EXPECT_NE(rules.at(0).at("summary").get<std::string>().find("not an ELF file"), std::string::npos);
    for (std::size_t i = 1; i < rules.size(); ++i)
    {
        EXPECT_EQ(rules.at(i).at("verdict").get<std::string>(), "not-applicable") << Describe(rules.at(i));
    }
}

// Catches a table that hides the verdicts or the count of failures a user reads first.
TEST(DriverCheck, TableShowsEachRuleAndTheCounts)
{
    ScratchDir dir;
    dir.Write("models.cfg", kModels);
    const ToolResult result =
        RunTool(MLDW_DRIVER_CHECK_TOOL, {"--rounds", "10", BrokenDriver("deinit_fails"), "models.cfg"}, dir);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("deinit-releases-each-context       fail"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("record 0: Deinit returned 3"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(", 1 fail,"), std::string::npos) << result.out;
}

struct UsageCase
{
    const char*              name;
    std::vector<std::string> args;
    const char*              error;
};

class DriverCheckUsage : public ::testing::TestWithParam<UsageCase>
{
};

// Catches bad command lines or unreadable input that run checks anyway, or exit with the
// status that means a rule failed.
TEST_P(DriverCheckUsage, ExitsTwoWithAMessage)
{
    const UsageCase& c = GetParam();
    ScratchDir       dir;
    dir.Write("models.cfg", kModels);
    dir.Write("throws.cfg", "model_path =/usr/lib/camera/models/a.bin\n");
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
    {
        args.push_back(arg == "DRIVER" ? ZUV_REFERENCE_DRIVER : arg);
    }
    const ToolResult result = RunTool(MLDW_DRIVER_CHECK_TOOL, args, dir);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    DriverCheck, DriverCheckUsage,
    ::testing::Values(
        UsageCase{"nothing", {}, "no driver file and no configuration file given"},
        UsageCase{"no_config", {"DRIVER"}, "no configuration file given"},
        UsageCase{"three_files", {"DRIVER", "models.cfg", "models.cfg"}, "not 3 files"},
        UsageCase{"unknown_option", {"--fast", "DRIVER", "models.cfg"}, "unknown option '--fast'"},
        UsageCase{"threads_zero", {"--threads", "0", "DRIVER", "models.cfg"}, "--threads needs a whole number"},
        UsageCase{"threads_without_value", {"DRIVER", "models.cfg", "--threads"}, "'--threads' needs a value"},
        UsageCase{"missing_driver", {"no-such-driver.so", "models.cfg"}, "cannot read the driver file"},
        UsageCase{"missing_config", {"DRIVER", "no-such.cfg"}, "cannot read the configuration file"},
        // The exception's type as a user reads it, not as the compiler mangles it.
        UsageCase{"config_throws", {"DRIVER", "throws.cfg"}, "ReadConfiguration threw std::invalid_argument"},
        UsageCase{"ambiguous_abbreviation",
                  {"--t", "3", "DRIVER", "models.cfg"},
                  "ambiguous option '--t': --threads or --time-limit"},
        UsageCase{"device_root_not_a_folder",
                  {"--device-root", "models.cfg", "DRIVER", "models.cfg"},
                  "--device-root models.cfg: not a directory"},
        UsageCase{
            "list_rules_with_files", {"--list-rules", "DRIVER", "models.cfg"}, "--list-rules takes nothing else"}),
    zuvtest::CaseName());

// Catches --help that exits nonzero or writes elsewhere than standard output.
TEST(DriverCheck, HelpPrintsUsage)
{
    ScratchDir       dir;
    const ToolResult result = RunTool(MLDW_DRIVER_CHECK_TOOL, {"--help"}, dir);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("usage: mldw-driver-check", 0), 0U) << result.out;
    EXPECT_NE(result.out.find("Exit status"), std::string::npos);
    EXPECT_EQ(result.err, "");
}

// The rule names of a table in a document: the first cell of each row, in backticks.
std::vector<std::string> RuleTable(const std::string& path, const std::string& after)
{
    std::ifstream            file(path);
    std::string              line;
    std::vector<std::string> names;
    bool                     inTable = false;
    while (std::getline(file, line))
    {
        inTable = inTable || line.rfind(after, 0) == 0;
        if (inTable && line.rfind("| `", 0) == 0)
        {
            names.push_back(line.substr(3, line.find('`', 3) - 3));
        }
        else if (inTable && !names.empty() && line.rfind("|", 0) != 0)
        {
            break;
        }
    }
    return names;
}

// The rules in the example output of docs/tools.md, between the table's head and its end.
std::vector<std::string> ExampleRules(const std::string& path)
{
    std::ifstream            file(path);
    std::string              line;
    std::vector<std::string> names;
    bool                     inTable = false;
    while (std::getline(file, line))
    {
        if (line.rfind("rule ", 0) == 0 && line.find("verdict") != std::string::npos && names.empty())
        {
            inTable = true;
            continue;
        }
        if (inTable && line.empty())
        {
            break;
        }
        if (inTable)
        {
            names.push_back(line.substr(0, line.find(' ')));
        }
    }
    return names;
}

// Catches a catalogue and documents that drift apart: a rule added, renamed or reordered in
// one and not in the others.
TEST(DriverCheck, DocumentsListTheRulesOfTheCatalogue)
{
    ScratchDir       dir;
    const ToolResult result = RunTool(MLDW_DRIVER_CHECK_TOOL, {"--list-rules"}, dir);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> listed;
    std::istringstream       lines(result.out);
    std::string              line;
    while (std::getline(lines, line))
    {
        const std::size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        EXPECT_NE(line.find_first_not_of(' ', space), std::string::npos) << "no meaning: " << line;
        listed.push_back(line.substr(0, space));
    }
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(RuleTable(ZUV_SOURCE_DIR "/docs/driver-interface.md", "| Rule |"), listed);
    EXPECT_EQ(ExampleRules(ZUV_SOURCE_DIR "/docs/tools.md"), listed);
}

} // namespace
