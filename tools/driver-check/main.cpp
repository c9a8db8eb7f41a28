// mldw-driver-check: checks from outside that an inference driver keeps the driver contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "check_options.h"
#include "checks.h"
#include "elf_file.h"
#include "report.h"
#include "tool_common.h"
#include "tyxmldwrapper.h"

namespace
{

// Turns a command line into a run of all checks and an exit status. Main parses the options, makes
// sure both files can be opened, reads the model records from the configuration, passes the plan
// to RunAllChecks and prints the results as a table or JSON. The order matters: the device root
// goes into the environment before the configuration is read or a check starts. Problems found
// before the checks end in a usage error, while a failed rule changes the status only after the
// full report is printed.
constexpr int kExitHolds = 0;
constexpr int kExitFails = 1;

const char kUsageBefore[] =
    "usage: mldw-driver-check [OPTIONS] DRIVER CONFIG_FILE\n"
    "       mldw-driver-check --list-rules\n"
    "\n"
    "Checks that the inference driver in the file DRIVER keeps the contract of the ML driver\n"
    "wrapper (docs/driver-interface.md), on the model records that MLDWrapper::ReadConfiguration\n"
    "reads from CONFIG_FILE. DRIVER is loaded from the path given, with dlopen(RTLD_NOW), not from\n"
    "the device path. Each check runs in a process of its own: a crash, an abort or a hang of the\n"
    "driver is named with the call it happened in and is the finding of the rule about that\n"
    "call.\n"
    "\n";

const char kUsageAfter[] = "\n"
                           "Verdicts: pass, fail, warn (allowed, but worth knowing), info (figures), not-applicable\n"
                           "(with the reason).\n"
                           "Exit status: 0 every rule holds (no fail), 1 a rule fails, 2 bad usage or a configuration\n"
                           "file that does not read.\n";

using Options = drivercheck::CheckOptions;

// What the table does not set: the files, and the device root for the loader.
void FinishOptions(const mldwtools::CommandLine& commandLine, Options& options)
{
    // The operands follow the order of the names given to ToolCommandLine in Main: driver first,
    // then configuration.
    options.plan.driver = commandLine.Operand(0);
    options.config      = commandLine.Operand(1);
    if (!options.deviceRoot.empty())
    {
        // Absolute, so that it does not depend on the working folder of whoever loads later.
        const std::string absolute = std::filesystem::absolute(options.deviceRoot).lexically_normal().string();
        // The 1 replaces a value already in the environment; without the option that value is left
        // alone. From /work, "root/../dev" becomes "/work/dev", by text alone, without following
        // symbolic links.
        setenv("ZUV_DEVICE_ROOT", absolute.c_str(), 1); // NOLINT(concurrency-mt-unsafe): no thread runs yet
    }
}

// "std::invalid_argument", not the mangled "St16invalid_argument".
std::string TypeName(const std::type_info& type)
{
    int                                          status = 0;
    // __cxa_demangle returns memory from malloc, hence free as the deleter; on failure it returns
    // null and the mangled name is used.
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? name.get() : type.name();
}

int ListRules()
{
    // A first pass finds the longest name, so that the meanings line up in one column in the
    // second.
    std::size_t width = 0;
    for (const drivercheck::RuleEntry& rule : drivercheck::Catalogue())
    {
        width = std::string(rule.name).size() > width ? std::string(rule.name).size() : width;
    }
    for (const drivercheck::RuleEntry& rule : drivercheck::Catalogue())
    {
        std::printf("%-*s  %s\n", static_cast<int>(width), rule.name, rule.meaning);
    }
    return kExitHolds; // main checks that the list was written whole
}

bool IsReadableFile(const std::string& path)
{
    // The keyword struct is needed because a function is also called stat.
    struct stat status
    {
    };
    // Directories are refused here because opening one read-only would succeed.
    if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
    {
        return false;
    }
    // Opening the file tests the permissions of this process, which the mode bits from stat alone
    // would not settle.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return false;
    }
    close(fd);
    return true;
}

int Main(int argc, char** argv)
{
    // Handled before the parser, which is set up for two operands. Together with other arguments
    // the option reaches the parser and, if that accepts them, the usage error below.
    if (argc == 2 && std::string(argv[1]) == "--list-rules")
    {
        return ListRules();
    }
    mldwtools::ToolCommandLine<Options> commandLine("mldw-driver-check", kUsageBefore, drivercheck::CheckOptionTable(),
                                                    kUsageAfter, {"driver file", "configuration file"});
    Options                             options;
    const int                           status = commandLine.Parse(argc, argv, options);
    // A negative status means carry on; zero or more is the finished exit status.
    if (status >= 0)
    {
        return status;
    }
    FinishOptions(commandLine, options);
    if (options.listRules)
    {
        return commandLine.UsageError("--list-rules takes nothing else");
    }
    const std::string& config = options.config;
    if (!IsReadableFile(options.plan.driver))
    {
        return commandLine.UsageError("cannot read the driver file '" + options.plan.driver + "'");
    }
    if (!IsReadableFile(config))
    {
        return commandLine.UsageError("cannot read the configuration file '" + config + "'");
    }
    try
    {
        std::string path     = config;
        options.plan.records = MLDWrapper::GetInstance()->ReadConfiguration(path);
    }
    catch (const std::exception& error)
    {
        // typeid on the reference gives the type actually thrown, not std::exception, so the
        // message can name it.
        return commandLine.UsageError("MLDWrapper::ReadConfiguration threw " + TypeName(typeid(error)) + " (\"" +
                                      error.what() + "\") on '" + config + "'; mldw-config shows where");
    }

    const std::vector<drivercheck::RuleResult> rules = drivercheck::RunAllChecks(options.plan);
    drivercheck::RunInfo                       info;
    info.driver           = options.plan.driver;
    info.config           = config;
    info.machine          = drivercheck::HostMachineName();
    info.records          = options.plan.records.size();
    info.threads          = options.plan.threads;
    info.rounds           = options.plan.rounds;
    info.timeLimitSeconds = options.plan.timeLimitSeconds;
    if (options.json)
    {
        drivercheck::PrintJson(stdout, info, rules);
    }
    else
    {
        drivercheck::PrintTable(stdout, info, rules);
    }
    for (const drivercheck::RuleResult& rule : rules)
    {
        // Only Fail counts: a run with nothing worse than warnings still exits with 0.
        if (rule.verdict == drivercheck::Verdict::Fail)
        {
            return kExitFails;
        }
    }
    return kExitHolds;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before anything is printed, so that a reader that closes the pipe early shows up as a
    // write error and not as a fatal signal.
    mldwtools::IgnoreBrokenPipe();
    // Main runs to its end first, as its status is an argument here; the output check then comes
    // after the last line printed.
    return mldwtools::CheckStandardOutput("mldw-driver-check", Main(argc, argv));
}
