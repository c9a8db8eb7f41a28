// MLDWrapper: the process-wide binding of camera pipeline code to the ML inference driver.
#ifndef TYXMLDWRAPPER_H
#define TYXMLDWRAPPER_H

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "krenmldriverinterface.h"
#include "krentypes.h"

#define ZUVMLDW_API __attribute__((visibility("default")))

// The wrapper returns the camera stack's own codes for success and a null or unbound pointer.
static_assert(sizeof(RokResult) == 4, "RokResult is the camera stack's 32-bit result");
static_assert(RokResultSuccess == 0 && RokResultEInvalidPointer == 5, "the camera stack's result codes");

// Entry points of the driver library, looked up as "Init", "Process" and "Deinit".
typedef int (*MLDRIVERINIT)(VOID** ppContext, Kren::MLDConfigParams params);
typedef int (*MLDRIVERPROCESS)(VOID* pContext, VOID* pInBuf, VOID* pOutBuf);
typedef int (*MLDRIVERDEINIT)(VOID* pContext);

class MLDWrapper
{
public:
    ZUVMLDW_API static MLDWrapper* GetInstance();
    ZUVMLDW_API ~MLDWrapper();

    ZUVMLDW_API std::vector<Kren::MLDConfigParams> ReadConfiguration(std::string& config);
    ZUVMLDW_API RokResult                          Initialize(std::vector<Kren::MLDConfigParams>& params);
    ZUVMLDW_API RokResult                          Process(VOID* context, VOID* inBufPtr, VOID* outBufPtr);
    ZUVMLDW_API RokResult                          Deinit(VOID* context);
    ZUVMLDW_API VOID                               GetParams(UINT8 index, Kren::MLDConfigParams& params);
    ZUVMLDW_API VOID*                              GetContext(std::string& model_name);

    MLDRIVERINIT    init_func;
    MLDRIVERPROCESS process_func;
    MLDRIVERDEINIT  deinit_func;

private:
    MLDWrapper();
    MLDWrapper(const MLDWrapper&)            = delete;
    MLDWrapper& operator=(const MLDWrapper&) = delete;

    // Removes the bytes that configuration files may wrap keys and values in, and the line
    // ends that a CR LF file leaves behind.
    static VOID RemoveInvalidCharacters(std::string* pInputStr)
    {
        const CHAR invalidCharacters[] = {'"', '[', ']', '\r', '\n'};
        for (CHAR invalid : invalidCharacters)
        {
            pInputStr->erase(std::remove(pInputStr->begin(), pInputStr->end(), invalid), pInputStr->end());
        }
    }

    VOID*                              lib_mld_handle_;
    std::mutex                         mldw_lock_;
    std::vector<Kren::MLDConfigParams> config_params_;
    std::map<std::string, VOID*>       model_context_map_;
};

#endif // TYXMLDWRAPPER_H
