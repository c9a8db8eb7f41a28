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
#include <tuple>
#include <typeinfo>
#include <vector>

#include "checks.h"
#include "elf_file.h"
#include "report.h"
#include "tool_common.h"
#include "tyxmldwrapper.h"

namespace
{

constexpr int kExitHolds = 0;
constexpr int kExitFails = 1;

const char kUsage[] = "usage: mldw-driver-check [OPTIONS] DRIVER CONFIG_FILE\n"
                      "       mldw-driver-check --list-rules\n"
                      "\n"
                      "Checks that the inference driver in the file DRIVER keeps the contract of the ML driver\n"
                      "wrapper (docs/driver-interface.md), on the model records that MLDWrapper::ReadConfiguration\n"
                      "reads from CONFIG_FILE. DRIVER is loaded from the path given, with dlopen(RTLD_NOW), not from\n"
                      "the device path. Each check runs in a process of its own: a crash, an abort or a hang of the\n"
                      "driver is named with the call it happened in and is the finding of the rule about that\n"
                      "call.\n"
                      "\n"
                      "  --json                one JSON document on standard output instead of the table\n"
                      "  --threads N           threads calling Process at once on separate contexts (default 4)\n"
                      "  --rounds N            calls per thread, Process calls on guarded and on read-only\n"
                      "                        buffers, and Init/Process/Deinit rounds of the memory check\n"
                      "                        (default 100)\n"
                      "  --time-limit SECONDS  how long one call of the driver may run before it is taken for a\n"
                      "                        hang: the first Init and Process of each record, loading and\n"
                      "                        exit get this (default 60); every later call 20 times its\n"
                      "                        kind's slowest first call, and at least this (default 5)\n"
                      "  --device-root DIR     set ZUV_DEVICE_ROOT=DIR, under which a driver built for the\n"
                      "                        device finds its models' paths (as mldw-run does)\n"
                      "  --list-rules          print every rule with what it means, and exit\n"
                      "  --bytes-per-pixel N   buffer bytes per pixel of both buffers: height x width x N\n"
                      "                        (default 3, the interleaved 8-bit frames of the reference driver)\n"
                      "  --help                this text\n"
                      "\n"
                      "Verdicts: pass, fail, warn (allowed, but worth knowing), info (figures), not-applicable\n"
                      "(with the reason).\n"
                      "Exit status: 0 every rule holds (no fail), 1 a rule fails, 2 bad usage or a configuration\n"
                      "file that does not read.\n";

bool ParseNumber(const std::string& text, double low, double high, double& value)
{
    if (text.empty())
    {
        return true; // not given: the default stays
    }
    char* pEnd = nullptr;
    value      = std::strtod(text.c_str(), &pEnd);
    return *pEnd == '\0' && value >= low && value <= high;
}

bool ParseWhole(const std::string& text, unsigned high, unsigned& value)
{
    double number = value;
    if (!ParseNumber(text, 1, high, number) || number != static_cast<unsigned>(number))
    {
        return false;
    }
    value = static_cast<unsigned>(number);
    return true;
}

struct Options
{
    bool              json = false;
    drivercheck::Plan plan;
    std::string       config;
};

int ParseOptions(const mldwtools::CommandLine& commandLine, Options& options)
{
    options.json                     = commandLine.Has("--json");
    options.plan.driver              = commandLine.Operand(0);
    options.config                   = commandLine.Operand(1);
    drivercheck::Plan& plan          = options.plan;
    unsigned           bytesPerPixel = static_cast<unsigned>(plan.bytesPerPixel);
    for (const auto& [name, high, pValue] :
         {std::tuple{"--threads", 64U, &plan.threads}, std::tuple{"--rounds", 1000000U, &plan.rounds},
          std::tuple{"--bytes-per-pixel", 64U, &bytesPerPixel}})
    {
        const std::string value = commandLine.Value(name);
        if (!ParseWhole(value, high, *pValue))
        {
            return commandLine.UsageError(std::string(name) + " needs a whole number from 1 to " +
                                          std::to_string(high) + ", not '" + value + "'");
        }
    }
    plan.bytesPerPixel      = bytesPerPixel;
    const std::string limit = commandLine.Value("--time-limit");
    if (!ParseNumber(limit, 0.1, 86400, plan.timeLimitSeconds))
    {
        return commandLine.UsageError("--time-limit needs seconds from 0.1 to 86400, not '" + limit + "'");
    }
    plan.timeLimitGiven    = !limit.empty();
    const std::string root = commandLine.Value("--device-root");
    if (!root.empty())
    {
        std::error_code failure;
        if (!std::filesystem::is_directory(root, failure))
        {
            return commandLine.UsageError("--device-root " + root + ": not a directory");
        }
        // Absolute, so that it does not depend on the working folder of whoever loads later.
        const std::string absolute = std::filesystem::absolute(root).lexically_normal().string();
        setenv("ZUV_DEVICE_ROOT", absolute.c_str(), 1); // NOLINT(concurrency-mt-unsafe): no thread runs yet
    }
    return -1;
}

// "std::invalid_argument", not the mangled "St16invalid_argument".
std::string TypeName(const std::type_info& type)
{
    int                                          status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? name.get() : type.name();
}

int ListRules()
{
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
    struct stat status
    {
    };
    if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
    {
        return false;
    }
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
    if (argc == 2 && std::string(argv[1]) == "--list-rules")
    {
        return ListRules();
    }
    mldwtools::CommandLine commandLine("mldw-driver-check", kUsage, {"--json", "--list-rules"},
                                       {"--threads", "--rounds", "--time-limit", "--bytes-per-pixel", "--device-root"},
                                       {"driver file", "configuration file"});
    Options                options;
    int                    status = commandLine.Parse(argc, argv);
    status                        = status >= 0 ? status : ParseOptions(commandLine, options);
    if (status >= 0)
    {
        return status;
    }
    if (commandLine.Has("--list-rules"))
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
    mldwtools::IgnoreBrokenPipe();
    return mldwtools::CheckStandardOutput("mldw-driver-check", Main(argc, argv));
}
