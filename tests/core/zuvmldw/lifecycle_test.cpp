// The wrapper's end: observed from outside a child process after it has exited.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "wrapper_fixture.h"

namespace
{

using zuvtest::Record;
using zuvtest::WrapperTest;

class LifecycleTest : public WrapperTest
{
protected:
    // Runs body in a child process that then exits normally, and returns the driver's trace.
    template <typename Body>
    std::vector<std::string> TraceOfChild(Body body)
    {
        const std::string tracePath = root_.HostPath("/trace.txt");
        setenv("FAKEMLD_TRACE", tracePath.c_str(), 1);
        const pid_t child = fork();
        if (child == 0)
        {
            // Registered before the wrapper exists, so it runs after the wrapper is destroyed
            // but before the loader unloads what is still loaded at exit.
            std::atexit([] {
                if (const char* pPath = std::getenv("FAKEMLD_TRACE"))
                {
                    std::ofstream(pPath, std::ios::app) << "exit handlers done\n";
                }
            });
            body();
            std::exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> lines;
        std::ifstream            trace(tracePath);
        for (std::string line; std::getline(trace, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }
};

// At exit the wrapper closes the driver (it unloads before later exit handlers run) and
// releases no context that is still registered.
TEST_F(LifecycleTest, DestructionClosesTheDriverAndReleasesNothing)
{
    root_.InstallDriver(FAKEMLD_FULL);
    const auto trace = TraceOfChild([] {
        std::vector<Kren::MLDConfigParams> records{Record("a"), Record("b")};
        (void)MLDWrapper::GetInstance()->Initialize(records);
    });
    EXPECT_EQ(trace, (std::vector<std::string>{"Init", "Init", "driver unloaded", "exit handlers done"}));
}

// Without a driver loaded, destruction has nothing to close.
TEST_F(LifecycleTest, DestructionBeforeInitializeClosesNothing)
{
    root_.InstallDriver(FAKEMLD_FULL);
    const auto trace = TraceOfChild([] { (void)MLDWrapper::GetInstance(); });
    EXPECT_EQ(trace, std::vector<std::string>{"exit handlers done"});
}

} // namespace
