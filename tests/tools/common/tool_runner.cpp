// Tool processes: fork, exec, output captured in files so that no pipe can fill up.
#include "tool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zuvtest
{

namespace
{

std::vector<std::string> Emulator()
{
    std::vector<std::string> words;
    std::string              joined = ZUV_TOOL_EMULATOR; // words separated by '|'
    std::size_t              begin  = 0;
    while (!joined.empty() && begin <= joined.size())
    {
        const std::size_t end = joined.find('|', begin);
        words.push_back(joined.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
        {
            break;
        }
        begin = end + 1;
    }
    return words;
}

bool Dropped(const std::string& entry)
{
    for (const char* name : {"ZUV_DEVICE_ROOT=", "ZUVLOG_MASK=", "ZUVLOG_SYSLOG="})
    {
        if (entry.rfind(name, 0) == 0)
        {
            return true;
        }
    }
    return false;
}

// The read end of a pipe that already holds bytes, its write end closed.
int PipeOf(const std::string& bytes)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0 || bytes.size() > 65536 ||
        write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    {
        throw std::runtime_error("cannot fill the pipe for standard input");
    }
    close(ends[1]);
    return ends[0];
}

// Reads count lines from fd, a byte at a time so that nothing past them is taken from the
// pipe, and closes it.
std::string ReadLines(int fd, int count)
{
    std::string lines;
    char        byte = 0;
    while (count > 0)
    {
        const ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            break;
        }
        lines += byte;
        count -= byte == '\n' ? 1 : 0;
    }
    close(fd);
    return lines;
}

// Waits until the child's standard error holds the text, then signals it; false when the child
// ended first or the text did not come within a minute.
bool SignalWhen(pid_t child, const std::string& errPath, const ToolInput& input)
{
    for (int waited = 0; waited < 6000; ++waited)
    {
        std::ifstream     file(errPath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (text.str().find(input.signalAfter) != std::string::npos)
        {
            for (int i = 0; i < input.signalCount; ++i)
            {
                kill(child, input.signal);
            }
            return true;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
        {
            return false;
        }
        usleep(10000);
    }
    return false;
}

} // namespace

ToolResult RunTool(const std::string& tool, const std::vector<std::string>& args, const ScratchDir& dir,
                   const Environment& environment, const ToolInput& input)
{
    std::vector<std::string>       argv     = input.under;
    const std::vector<std::string> emulator = Emulator();
    argv.insert(argv.end(), emulator.begin(), emulator.end());
    argv.push_back(tool);
    argv.insert(argv.end(), args.begin(), args.end());

    // A variable given here replaces the inherited one: getenv finds the first of two.
    const auto given = [&environment](const char* pEntry) {
        for (const auto& entry : environment)
        {
            if (std::strncmp(pEntry, entry.first.c_str(), entry.first.size()) == 0 && pEntry[entry.first.size()] == '=')
            {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p)
    {
        if (!Dropped(*p) && !given(*p))
        {
            env.emplace_back(*p);
        }
    }
    for (const auto& [name, value] : environment)
    {
        env.push_back(name + "=" + value);
    }

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<char*> argvPointers;
    for (std::string& arg : argv)
    {
        argvPointers.push_back(arg.data());
    }
    argvPointers.push_back(nullptr);
    std::vector<char*> envPointers;
    for (std::string& entry : env)
    {
        envPointers.push_back(entry.data());
    }
    envPointers.push_back(nullptr);
    const std::string outPath    = dir.PathOf(".tool-stdout");
    const std::string errPath    = dir.PathOf(".tool-stderr");
    int               outEnds[2] = {-1, -1}; // read end, write end of the pipe for standard output
    if (input.linesReadBeforeClose >= 0 && pipe2(outEnds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("cannot create the pipe for standard output");
    }
    if (input.linesReadBeforeClose == 0)
    {
        close(outEnds[0]);
    }
    const int outFd  = input.linesReadBeforeClose >= 0
                           ? outEnds[1]
                           : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd  = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = input.pipedStdin.empty() ? open("/dev/null", O_RDONLY | O_CLOEXEC) : PipeOf(input.pipedStdin);
    if (outFd < 0 || errFd < 0 || nullFd < 0)
    {
        throw std::runtime_error("cannot create the output files in " + dir.Path());
    }

    const pid_t child = fork();
    if (child == 0)
    {
        if (chdir(dir.Path().c_str()) != 0 || dup2(nullFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
        {
            _exit(126);
        }
        // An ignored SIGPIPE would pass on through exec: the tool starts as from a shell, with
        // the default, whatever this process (RunGuarded, in-process) has set.
        signal(SIGPIPE, SIG_DFL);
        environ = envPointers.data();
        execvp(argvPointers[0], argvPointers.data());
        _exit(127);
    }
    close(outFd);
    close(errFd);
    close(nullFd);
    if (child < 0)
    {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }

    ToolResult result;
    if (input.linesReadBeforeClose > 0)
    {
        result.out = ReadLines(outEnds[0], input.linesReadBeforeClose);
    }
    if (input.signal != 0)
    {
        result.signalSent = SignalWhen(child, errPath, input);
    }
    int           status = 0;
    struct rusage usage
    {
    };
    while (wait4(child, &status, 0, &usage) < 0)
    {
        if (errno != EINTR)
        {
            throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
        }
    }
    result.maxRssKb = usage.ru_maxrss;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out      = input.linesReadBeforeClose >= 0 ? result.out : dir.Read(".tool-stdout");
    result.err      = dir.Read(".tool-stderr");
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

nlohmann::json ParseJsonOutput(const ToolResult& result)
{
    try
    {
        return nlohmann::json::parse(result.out);
    }
    catch (const nlohmann::json::parse_error& error)
    {
        throw std::runtime_error(std::string(error.what()) + "\n--- standard output:\n" + result.out +
                                 "\n--- standard error:\n" + result.err);
    }
}

} // namespace zuvtest
