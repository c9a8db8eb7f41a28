// Camera pipeline code of the kind that includes every installed header under strict warnings:
// its own names are those the log macros used to declare or call unqualified.
#include "krenmldriverinterface.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"
#include "zuvcustomization.h"

namespace
{

class PipelineStage
{
public:
    // Members named like what a log call reaches: an unqualified call inside the macro would
    // find these first and fail to compile.
    int getpid() const
    {
        return 0;
    }
    int gettid() const
    {
        return 0;
    }
    void syslog(int)
    {
    }
    void LogSystem()
    {
    }

    int Run(const char* pFile, int lineNumber)
    {
        const char* pFunction   = "Run";
        const int   messageArgs = 2;
        TYX_LOG_ERROR("stage failed");
        TYX_LOG_INFO("%s:%d %s %d", pFile, lineNumber, pFunction, messageArgs);

        std::string                        modelName = "consumer-model";
        std::vector<Kren::MLDConfigParams> params(1);
        params[0].mlModelName = modelName;
        MLDWrapper* pWrapper  = MLDWrapper::GetInstance();
        (void)pWrapper->Initialize(params);
        return (pWrapper->GetContext(modelName) == nullptr) ? 1 : 0;
    }
};

} // namespace

int main()
{
    const Kren::KRENCustomizeOEMInterface* pUnused = nullptr;
    (void)pUnused;
    PipelineStage stage;
    return stage.Run(__FILE__, __LINE__);
}
