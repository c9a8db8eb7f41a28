// Shared set-up of the wrapper benchmarks.
#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "tyxdebugprint.h"

namespace zuvbench
{
namespace
{

// Every name this program has registered, with the driver that created its context, so that
// a later case can empty the registry again: the wrapper offers no other way to reset it.
std::vector<std::pair<std::string, Driver>>& Ledger()
{
    // Function-local static, so the list is built on first use and lasts until exit.
    // PrepareWrapper appends to it, and ReleaseEverything reads it and clears it.
    static std::vector<std::pair<std::string, Driver>> ledger;
    return ledger;
}

std::string BindDriver(Driver driver)
{
    // The environment must name the driver before Initialize runs, because Initialize is what
    // loads and binds it. The empty list binds without asking for a context.
    SelectDriver(driver);
    std::vector<Kren::MLDConfigParams> none;
    const RokResult                    result = MLDWrapper::GetInstance()->Initialize(none);
    if (result != RokResultSuccess)
    {
        return "binding the driver in " + DeviceRootOf(driver) + " failed: " + std::to_string(result);
    }
    return "";
}

// Walks the ledger once per driver, so each driver is bound at most once per call however many
// names it created. The driver bound last stays bound, so the caller has to select its own
// afterwards. An early error return leaves the ledger intact, and a later call tries the same
// names again.
std::string ReleaseEverything()
{
    MLDWrapper& wrapper = *MLDWrapper::GetInstance();
    for (Driver driver : {Driver::kNoop, Driver::kReference, Driver::kNoopUnloaded})
    {
        // Binding waits for the first matching entry. A driver with no entries is never loaded
        // here, which keeps kNoopUnloaded out of this process until a case registers names with
        // it.
        bool bound = false;
        for (auto& [name, creator] : Ledger())
        {
            if (creator != driver)
            {
                continue;
            }
            if (!bound)
            {
                // A context goes back to the driver that made it, so bind that one first.
                if (std::string error = BindDriver(driver); !error.empty())
                {
                    return error;
                }
                bound = true;
            }
            // A ledger name may have no context, for example when its Initialize failed or the
            // case already released it.
            if (VOID* context = wrapper.GetContext(name))
            {
                if (const RokResult result = wrapper.Deinit(context); result != RokResultSuccess)
                {
                    return "Deinit of " + name + " failed: " + std::to_string(result);
                }
            }
        }
    }
    Ledger().clear();
    return "";
}

// Owns one temporary folder: created in the constructor, deleted with its contents in the
// destructor. Copying is disabled because two owners would delete the same folder.
class ConfigurationFolder
{
public:
    ConfigurationFolder()
    {
        const char*       pTmp    = std::getenv("TMPDIR");
        std::string       pattern = std::string((pTmp != nullptr) ? pTmp : "/tmp") + "/zuvmldw-bench-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr)
        {
            path_ = buffer.data();
        }
    }
    ~ConfigurationFolder()
    {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        if (!path_.empty())
        {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ConfigurationFolder(const ConfigurationFolder&)            = delete;
    ConfigurationFolder& operator=(const ConfigurationFolder&) = delete;

    const std::string& Path() const
    {
        return path_;
    }

private:
    std::string path_;
};

} // namespace

std::string DeviceRootOf(Driver driver)
{
    const std::string roots = ZUVBENCH_DEVICE_ROOTS;
    switch (driver)
    {
    case Driver::kNoop:
        return roots + "/noop";
    case Driver::kReference:
        return roots + "/reference";
    case Driver::kNoopUnloaded:
        return roots + "/noop-unloaded";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new driver lacks a case.
    return roots;
}

void SelectDriver(Driver driver)
{
    // Only ever called while no benchmark thread runs: setenv is not safe against getenv.
    setenv("ZUV_DEVICE_ROOT", DeviceRootOf(driver).c_str(), 1);
}

std::string PrepareWrapper(Driver driver, const std::vector<Kren::MLDConfigParams>& records)
{
    // Set-up must stay silent and cheap whatever a log case left switched on.
    const UINT32 savedMask = g_enableTyxLogs;
    g_enableTyxLogs        = 0;

    std::string error = ReleaseEverything();
    if (error.empty())
    {
        // Needed again after the release, which may have left another driver selected.
        SelectDriver(driver);
        std::vector<Kren::MLDConfigParams> list(records);
        const RokResult                    result = MLDWrapper::GetInstance()->Initialize(list);
        // Names are recorded before the result is checked, so contexts made by a partly failed
        // Initialize are still released next time.
        for (const Kren::MLDConfigParams& record : records)
        {
            Ledger().emplace_back(record.mlModelName, driver);
        }
        if (result != RokResultSuccess)
        {
            error = "Initialize with " + DeviceRootOf(driver) + " failed: " + std::to_string(result);
        }
        for (const Kren::MLDConfigParams& record : records)
        {
            std::string name = record.mlModelName;
            if (error.empty() && (MLDWrapper::GetInstance()->GetContext(name) == nullptr))
            {
                error = "no context registered for " + name;
            }
        }
    }

    // Failures are collected in error rather than returned early, so the saved mask is restored on
    // those paths too.
    g_enableTyxLogs = savedMask;
    return error;
}

std::string ModelName(const std::string& group, std::size_t index)
{
    char number[16];
    // Pads to three digits: group "noop" and index 7 give "/usr/lib/camera/models/noop-007.dlc".
    std::snprintf(number, sizeof(number), "%03zu", index);
    return "/usr/lib/camera/models/" + group + "-" + number + ".dlc";
}

std::vector<Kren::MLDConfigParams> NoopRecords(const std::string& group, std::size_t count)
{
    std::vector<Kren::MLDConfigParams> records;
    for (std::size_t i = 0; i < count; ++i)
    {
        records.push_back(Kren::MLDConfigParams{
            ModelName(group, i), Kren::MLRuntime::RuntimeCPU, {480, 640}, {240, 320}, Kren::MLInputChannelOrder::BGR});
    }
    return records;
}

Kren::MLDConfigParams ReferenceRecord(const std::string& name, Kren::BufferDims in, Kren::BufferDims out)
{
    return Kren::MLDConfigParams{name, Kren::MLRuntime::RuntimeCPU, in, out, Kren::MLInputChannelOrder::BGR};
}

std::vector<unsigned char> Frame(Kren::BufferDims dims)
{
    const std::size_t bytes = static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * 3U;
    std::vector<unsigned char> frame(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
    {
        // The low byte of i * 7 repeats every 256 bytes; the shifted term changes every 512, so
        // later blocks differ. Byte 0 is 0, while byte 512 is 3584 ^ 1, stored as 1.
        frame[i] = static_cast<unsigned char>((i * 7U) ^ (i >> 9));
    }
    return frame;
}

std::string ConfigurationFile(std::size_t models)
{
    static const ConfigurationFolder folder;
    const std::string                path = folder.Path() + "/models-" + std::to_string(models) + ".cfg";
    // The model count is part of the file name, so repeated calls with one count reuse the file.
    if (!std::filesystem::exists(path))
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < models; ++i)
        {
            // The same values as NoopRecords: runtime 0 is RuntimeCPU, channel order 0 is BGR, and
            // {480, 640} appears as height 480 and width 640.
            file << "model_path=" << ModelName("config", i) << "\n"
                 << "runtime=0\n"
                 << "channel_order=0\n"
                 << "in_width=640\n"
                 << "in_height=480\n"
                 << "out_width=320\n"
                 << "out_height=240\n";
        }
    }
    return path;
}

} // namespace zuvbench
