// mldw-driver-check: checks from outside that an inference driver keeps the driver contract.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "checks.h"
#include "elf_file.h"
#include "report.h"
#include "tyxmldwrapper.h"

namespace
{

constexpr int kExitHolds = 0;
constexpr int kExitFails = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = "usage: mldw-driver-check [OPTIONS] DRIVER CONFIG_FILE\n"
                      "\n"
                      "Checks that the inference driver in the file DRIVER keeps the contract of the ML driver\n"
                      "wrapper (docs/driver-interface.md), on the model records that MLDWrapper::ReadConfiguration\n"
                      "reads from CONFIG_FILE. DRIVER is loaded from the path given, with dlopen(RTLD_NOW), not from\n"
                      "the device path. Each check runs in a process of its own: a crash, an abort or a hang of the\n"
                      "driver is a finding of the rule that was running.\n"
                      "\n"
                      "  --json                one JSON document on standard output instead of the table\n"
                      "  --threads N           threads calling Process at once on separate contexts (default 4)\n"
                      "  --rounds N            calls per thread, and Init/Process/Deinit rounds of the memory\n"
                      "                        check (default 100)\n"
                      "  --time-limit SECONDS  time limit of each check's process (default 60)\n"
                      "  --bytes-per-pixel N   buffer bytes per pixel of both buffers: height x width x N\n"
                      "                        (default 3, the interleaved 8-bit frames of the reference driver)\n"
                      "  --help                this text\n"
                      "\n"
                      "Verdicts: pass, fail, warn (allowed, but worth knowing), info (figures), not-applicable\n"
                      "(with the reason).\n"
                      "Exit status: 0 every rule holds (no fail), 1 a rule fails, 2 bad usage or a configuration\n"
                      "file that does not read.\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "mldw-driver-check: %s\nTry 'mldw-driver-check --help'.\n", message.c_str());
    return kExitUsage;
}

bool ParseNumber(const std::string& text, double low, double high, double& value)
{
    if (text.empty())
    {
        return false;
    }
    char* pEnd = nullptr;
    value      = std::strtod(text.c_str(), &pEnd);
    return *pEnd == '\0' && value >= low && value <= high;
}

struct Options
{
    bool                     json = false;
    drivercheck::Plan        plan;
    std::vector<std::string> files;
};

int ParseOptions(int argc, char** argv, Options& options, bool& help)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            help = true;
            return kExitHolds;
        }
        if (arg == "--json")
        {
            options.json = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || arg == "--")
        {
            options.files.push_back(arg);
            continue;
        }
        std::string       value;
        const std::size_t equals = arg.find('=');
        if (equals != std::string::npos)
        {
            value = arg.substr(equals + 1);
            arg   = arg.substr(0, equals);
        }
        else if (arg == "--threads" || arg == "--rounds" || arg == "--time-limit" || arg == "--bytes-per-pixel")
        {
            if (i + 1 >= argc)
            {
                return UsageError("option '" + arg + "' needs a value");
            }
            value = argv[++i];
        }
        double number = 0.0;
        if (arg == "--threads")
        {
            if (!ParseNumber(value, 1, 64, number) || number != static_cast<unsigned>(number))
            {
                return UsageError("--threads needs a whole number from 1 to 64, not '" + value + "'");
            }
            options.plan.threads = static_cast<unsigned>(number);
        }
        else if (arg == "--rounds")
        {
            if (!ParseNumber(value, 1, 1000000, number) || number != static_cast<unsigned>(number))
            {
                return UsageError("--rounds needs a whole number from 1 to 1000000, not '" + value + "'");
            }
            options.plan.rounds = static_cast<unsigned>(number);
        }
        else if (arg == "--time-limit")
        {
            if (!ParseNumber(value, 0.1, 86400, number))
            {
                return UsageError("--time-limit needs seconds from 0.1 to 86400, not '" + value + "'");
            }
            options.plan.timeLimitSeconds = number;
        }
        else if (arg == "--bytes-per-pixel")
        {
            if (!ParseNumber(value, 1, 64, number) || number != static_cast<unsigned>(number))
            {
                return UsageError("--bytes-per-pixel needs a whole number from 1 to 64, not '" + value + "'");
            }
            options.plan.bytesPerPixel = static_cast<std::size_t>(number);
        }
        else
        {
            return UsageError("unknown option '" + std::string(argv[i]) + "'");
        }
    }
    if (options.files.size() != 2)
    {
        return UsageError(options.files.empty()       ? "no driver file and no configuration file given"
                          : options.files.size() == 1 ? "no configuration file given"
                                                      : "one driver file and one configuration file, not " +
                                                            std::to_string(options.files.size()) + " files");
    }
    return -1;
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

} // namespace

int main(int argc, char** argv)
{
    Options   options;
    bool      help   = false;
    const int parsed = ParseOptions(argc, argv, options, help);
    if (help)
    {
        std::fputs(kUsage, stdout);
        return kExitHolds;
    }
    if (parsed >= 0)
    {
        return parsed;
    }
    options.plan.driver = options.files[0];
    std::string config  = options.files[1];
    if (!IsReadableFile(options.plan.driver))
    {
        return UsageError("cannot read the driver file '" + options.plan.driver + "'");
    }
    if (!IsReadableFile(config))
    {
        return UsageError("cannot read the configuration file '" + config + "'");
    }
    try
    {
        options.plan.records = MLDWrapper::GetInstance()->ReadConfiguration(config);
    }
    catch (const std::exception& error)
    {
        return UsageError("MLDWrapper::ReadConfiguration threw " + std::string(typeid(error).name()) + " (\"" +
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
