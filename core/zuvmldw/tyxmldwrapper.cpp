// MLDWrapper: configuration reading, driver binding, the model registry, inference and release.
#include "tyxmldwrapper.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <ios>
#include <limits>

#include "tyxdebugprint.h"

namespace
{

// The driver is part of the camera stack's installed components; its location is fixed.
const CHAR mldLibPath[] = "/usr/lib/camera/components/libmldriver.so.0";
static_assert(sizeof(mldLibPath) == 44, "driver path is 43 characters and its NUL");

// The per-model loop counts with the 8-bit model index, which has to reach one past the last
// record to end; so at most this many records can be initialised.
constexpr std::size_t kMaxInitialisedModels = std::numeric_limits<UINT8>::max();

// dlerror() text of a failed symbol lookup. A successful dlsym() clears the loader's error
// state and frees the previous text, so a text read after all three lookups is lost whenever
// a later lookup succeeds. The text is therefore copied right after the failed lookup, and
// only while error logging is on, so that with logging off the loader's state is untouched.
class LookupErrorText
{
public:
    VOID NoteIfFailed(const VOID* pSymbol)
    {
        if ((pSymbol == nullptr) && ((g_enableTyxLogs & TYX_LOG_ERROR_MASK) != 0U))
        {
            const CHAR* pText = dlerror();
            if (pText != nullptr)
            {
                (VOID) std::snprintf(text_, sizeof(text_), "%s", pText);
            }
        }
    }

    const CHAR* Text() const
    {
        return text_;
    }

private:
    CHAR text_[512] = "unknown loader error";
};

// dlopen() always sets an error text on failure; the fallback only guards the %s conversion.
const CHAR* LoadErrorText()
{
    const CHAR* pText = dlerror();
    return (pText != nullptr) ? pText : "unknown loader error";
}

} // namespace

/// Returns the one wrapper of the process. It is created on the first call (racing first calls
/// wait for that creation) and destroyed at process exit or when zuvmldw is unloaded.
MLDWrapper* MLDWrapper::GetInstance()
{
    static MLDWrapper instance;
    return &instance;
}

MLDWrapper::MLDWrapper()
    : init_func(nullptr)
    , process_func(nullptr)
    , deinit_func(nullptr)
    , lib_mld_handle_(nullptr)
{
}

/// Closes the driver library. Contexts still registered are abandoned, not released: the
/// driver may already be shutting down at exit, and releasing is the caller's job (Deinit).
MLDWrapper::~MLDWrapper()
{
    if (lib_mld_handle_ != nullptr)
    {
        (VOID) dlclose(lib_mld_handle_);
    }
}

/// Reads the model configuration file named by config into one record per "model_path" entry,
/// in file order. Takes no lock and touches no member. A file that cannot be opened, or a
/// folder, gives an empty list; a read error ends reading like the end of the file. A value that
/// does not convert throws std::invalid_argument or std::out_of_range ("stoi"), and running out
/// of memory throws std::bad_alloc; either way the records read so far are discarded.
std::vector<Kren::MLDConfigParams> MLDWrapper::ReadConfiguration(std::string& config)
{
    TYX_LOG_INFO("Reading configuration from: %s", config.c_str());

    std::ifstream                      config_info(config);
    std::vector<Kren::MLDConfigParams> params;

    // A folder opens like a file but no byte of it can be read: report it as unopenable rather
    // than hand back the one empty record of an empty file as if a configuration had been read.
    struct stat configStatus = {};
    if (!config_info.is_open() || ((stat(config.c_str(), &configStatus) == 0) && S_ISDIR(configStatus.st_mode)))
    {
        TYX_LOG_ERROR("Cannot open configuration file: %s", config.c_str());
        return params;
    }

    config_info.exceptions(std::ios_base::badbit);

    Kren::MLDConfigParams p{};
    BOOL                  first_model = 1;

    while (!config_info.fail())
    {
        std::string setting;
        std::string value;

        // getline swallows whatever the string's growth throws and only sets the bad bit, which
        // would make running out of memory look like the end of the file. With the bad bit armed
        // the original exception is rethrown instead: an allocation failure leaves the reader,
        // while a read error of the file (the stream buffer's ios_base::failure) leaves the
        // stream failed and so still ends reading like the end of the file. The try block costs
        // nothing while no exception is thrown.
        try
        {
            std::getline(config_info, setting, '=');
            if (!config_info.fail())
            {
                std::getline(config_info, value, '\n');
            }
        }
        catch (const std::ios_base::failure&)
        {
            // The bad bit is set, so the stream has failed: the check below ends reading.
        }

        // The end of the file, or a read error, closes the record in progress; a partial
        // entry read in this pass is dropped.
        if (config_info.fail())
        {
            params.push_back(p);
            continue;
        }

        RemoveInvalidCharacters(&setting);
        RemoveInvalidCharacters(&value);

        if (setting == "model_path")
        {
            if (first_model == 0)
            {
                params.push_back(p);
            }
            p             = Kren::MLDConfigParams{};
            first_model   = 0;
            p.mlModelName = value;
        }
        else if (setting == "runtime")
        {
            p.mlInferenceRuntime = static_cast<Kren::MLRuntime>(std::stoi(value));
        }
        else if (setting == "channel_order")
        {
            p.mlInputChannelOrder = static_cast<Kren::MLInputChannelOrder>(std::stoi(value));
        }
        else
        {
            // Converted whatever the key: an unknown key with a non-numeric value is an error.
            const INT32 val = std::stoi(value);
            if (setting == "in_width")
            {
                p.inBufDims.width = val;
            }
            else if (setting == "in_height")
            {
                p.inBufDims.height = val;
            }
            else if (setting == "out_width")
            {
                p.outBufDims.width = val;
            }
            else if (setting == "out_height")
            {
                p.outBufDims.height = val;
            }
        }
    }

    TYX_LOG_INFO("Reading configuration done : %s", config.c_str());
    return params;
}

/// Stores a copy of params, loads and binds the driver, and creates one context per record
/// through the driver's Init, under mldw_lock_. Returns RokResultEInvalidPointer when the driver
/// cannot be loaded or bound, or when the list is longer than the 255 records the model index
/// can count; otherwise the last Init's result (RokResultSuccess for an empty list).
RokResult MLDWrapper::Initialize(std::vector<Kren::MLDConfigParams>& params)
{
    std::lock_guard<std::mutex> lock(mldw_lock_);

    RokResult   result    = RokResultSuccess;
    const INT32 bindFlags = RTLD_NOW;

    // Copy first, then swap: if the copy runs out of memory the stored list stays whole.
    std::vector<Kren::MLDConfigParams> stored(params);
    config_params_.swap(stored);

    lib_mld_handle_ = dlopen(mldLibPath, bindFlags);
    if (lib_mld_handle_ == nullptr)
    {
        TYX_LOG_ERROR("dlopen failed %s, error %s", mldLibPath, LoadErrorText());
        return RokResultEInvalidPointer;
    }

    LookupErrorText lookupError;
    init_func = reinterpret_cast<MLDRIVERINIT>(dlsym(lib_mld_handle_, "Init"));
    lookupError.NoteIfFailed(reinterpret_cast<const VOID*>(init_func));
    process_func = reinterpret_cast<MLDRIVERPROCESS>(dlsym(lib_mld_handle_, "Process"));
    lookupError.NoteIfFailed(reinterpret_cast<const VOID*>(process_func));
    deinit_func = reinterpret_cast<MLDRIVERDEINIT>(dlsym(lib_mld_handle_, "Deinit"));
    lookupError.NoteIfFailed(reinterpret_cast<const VOID*>(deinit_func));

    if ((init_func == nullptr) || (process_func == nullptr) || (deinit_func == nullptr))
    {
        TYX_LOG_ERROR("dlsym failed: %p, %p, %p error: %s", reinterpret_cast<VOID*>(init_func),
                      reinterpret_cast<VOID*>(process_func), reinterpret_cast<VOID*>(deinit_func), lookupError.Text());
        return RokResultEInvalidPointer;
    }

    const BOOL tooManyModels = (config_params_.size() > kMaxInitialisedModels) ? 1 : 0;
    if (tooManyModels != 0)
    {
        // An 8-bit index would wrap and initialise records twice; stop at the last index the
        // loop can reach and say which records are left without a context.
        TYX_LOG_ERROR("Too many models: %zu records, only the first %zu are initialised, from %s on none",
                      config_params_.size(), kMaxInitialisedModels,
                      config_params_[kMaxInitialisedModels].mlModelName.c_str());
    }

    for (UINT8 i = 0; (i < config_params_.size()) && (i < kMaxInitialisedModels); ++i)
    {
        VOID* context = nullptr;

        result = init_func(&context, config_params_[i]);
        if (result != RokResultSuccess)
        {
            TYX_LOG_ERROR("Init failed: %d", result);
        }
        else if (context != nullptr)
        {
            const std::string& modelName = config_params_[i].mlModelName;
            // The first context under a name stays; a later one is logged but left to the driver.
            (VOID) model_context_map_.try_emplace(modelName, context);
            TYX_LOG_ERROR("Adding context %p associated with model %s", context, modelName.c_str());
        }
    }

    return (tooManyModels != 0) ? RokResultEInvalidPointer : result;
}

/// Runs one inference through the driver. Takes no lock, allocates nothing and touches no
/// registry: callers run it on any thread once Initialize has returned. Returns
/// RokResultEInvalidPointer when the driver is not bound or a pointer is null, otherwise the
/// driver's result unchanged.
RokResult MLDWrapper::Process(VOID* context, VOID* inBufPtr, VOID* outBufPtr)
{
    const MLDRIVERPROCESS processFunc = process_func;

    if ((processFunc == nullptr) || (context == nullptr) || (inBufPtr == nullptr) || (outBufPtr == nullptr))
    {
        TYX_LOG_ERROR("Error: process func %p, context %p, inBufPtr %p, outBufPtr %p",
                      reinterpret_cast<VOID*>(processFunc), context, inBufPtr, outBufPtr);
        return RokResultEInvalidPointer;
    }

    const RokResult result = processFunc(context, inBufPtr, outBufPtr);
    if (result != RokResultSuccess)
    {
        TYX_LOG_ERROR("Process failed: %d", result);
    }
    return result;
}

/// Hands context back to the driver under mldw_lock_. On the driver's success the first
/// registry entry in name order that holds context is removed; a context that is not
/// registered is released all the same. Returns RokResultEInvalidPointer when the driver is not
/// bound or context is null, otherwise the driver's result unchanged.
RokResult MLDWrapper::Deinit(VOID* context)
{
    std::lock_guard<std::mutex> lock(mldw_lock_);

    if ((deinit_func == nullptr) || (context == nullptr))
    {
        TYX_LOG_ERROR("Error: deinit func %p, context %p", reinterpret_cast<VOID*>(deinit_func), context);
        return RokResultEInvalidPointer;
    }

    const RokResult result = deinit_func(context);
    if (result != RokResultSuccess)
    {
        TYX_LOG_ERROR("Deinit failed: %d", result);
        return result;
    }

    for (auto entry = model_context_map_.begin(); entry != model_context_map_.end(); ++entry)
    {
        if (entry->second == context)
        {
            TYX_LOG_ERROR("Removing context %p associated with model %s", context, entry->first.c_str());
            model_context_map_.erase(entry);
            break;
        }
    }

    return result;
}

/// Copies the stored record of model index into params. Takes no lock. An index beyond the
/// stored list is logged and leaves params as it was.
VOID MLDWrapper::GetParams(UINT8 index, Kren::MLDConfigParams& params)
{
    if (index < config_params_.size())
    {
        params = config_params_[index];
    }
    else
    {
        TYX_LOG_ERROR("Invalid index %d", static_cast<int>(index));
    }
}

/// Returns the context registered under exactly model_name (same bytes, same length), or null.
/// Holds mldw_lock_ for the lookup and its log line.
VOID* MLDWrapper::GetContext(std::string& model_name)
{
    std::lock_guard<std::mutex> lock(mldw_lock_);

    const auto entry = model_context_map_.find(model_name);
    if (entry != model_context_map_.end())
    {
        VOID* context = entry->second;
        TYX_LOG_INFO("Context %p associated with model %s", context, model_name.c_str());
        return context;
    }

    TYX_LOG_ERROR("Failed to get context associated with model %s", model_name.c_str());
    return nullptr;
}
