// Fuzz target of the engine driver's model loading: the input is the model file given to Init.
//
// The bytes go into an anonymous in-memory file, named to Init by its /proc/self/fd path, so
// that the driver reads them through its ordinary file path. A model that loads also runs one
// frame and is released again.
//
// Byte mutation alone rarely gets past the protobuf parser to the graph's structure, so in
// fuzzing mode a custom mutator parses the input as an ONNX model and changes it through
// protobuf's reflection (a number, a name, an operator, a tensor's data, an element added,
// copied or removed), and falls back to libFuzzer's byte mutation for what does not parse.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <onnx/onnx_pb.h>

#include "krenmldriverinterface.h"
#include "tyxdebugprint.h"
#include "tyxmldwrapper.h"

namespace
{

struct Driver
{
    MLDRIVERINIT    init    = nullptr;
    MLDRIVERPROCESS process = nullptr;
    MLDRIVERDEINIT  deinit  = nullptr;

    Driver()
    {
#ifdef ZUV_FUZZING_TARGET
        // Every refusal is logged; millions of lines would only slow the fuzzer down. The
        // replay keeps the log on, so that the reasons of its inputs are built and written.
        g_enableTyxLogs = 0;
#else
        g_enableTyxLogs |= TYX_LOG_ERROR_MASK;
#endif
        void* pHandle = dlopen(ENGINEDRIVER_FILE, RTLD_NOW);
        if (pHandle == nullptr)
        {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        init    = reinterpret_cast<MLDRIVERINIT>(dlsym(pHandle, "Init"));
        process = reinterpret_cast<MLDRIVERPROCESS>(dlsym(pHandle, "Process"));
        deinit  = reinterpret_cast<MLDRIVERDEINIT>(dlsym(pHandle, "Deinit"));
        if (init == nullptr || process == nullptr || deinit == nullptr)
        {
            std::abort();
        }
    }
};

} // namespace

#ifdef ZUV_FUZZING_TARGET

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* pData, std::size_t size, std::size_t maxSize);

namespace
{

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// One place in the parsed model a mutation can act on: a field of a message, and for a
// repeated field one of its elements (index -1: the field as a whole, to add or remove).
struct Site
{
    Message*               pMessage;
    const FieldDescriptor* pField;
    int                    index;
};

void CollectSites(Message& message, std::vector<Site>& sites, std::vector<std::string>& names, int depth)
{
    const Reflection* pReflection = message.GetReflection();
    const auto*       pDescriptor = message.GetDescriptor();
    for (int f = 0; f < pDescriptor->field_count(); ++f)
    {
        const FieldDescriptor* pField = pDescriptor->field(f);
        if (pField->is_repeated())
        {
            const int count = pReflection->FieldSize(message, pField);
            sites.push_back({&message, pField, -1});
            for (int i = 0; i < count; ++i)
            {
                sites.push_back({&message, pField, i});
                if (pField->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && depth < 12)
                {
                    CollectSites(*pReflection->MutableRepeatedMessage(&message, pField, i), sites, names, depth + 1);
                }
                else if (pField->cpp_type() == FieldDescriptor::CPPTYPE_STRING && pField->name() != "raw_data")
                {
                    names.push_back(pReflection->GetRepeatedString(message, pField, i));
                }
            }
            continue;
        }
        sites.push_back({&message, pField, 0});
        if (pField->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && pReflection->HasField(message, pField) &&
            depth < 12)
        {
            CollectSites(*pReflection->MutableMessage(&message, pField), sites, names, depth + 1);
        }
        else if (pField->cpp_type() == FieldDescriptor::CPPTYPE_STRING && pField->name() != "raw_data")
        {
            names.push_back(pReflection->GetString(message, pField));
        }
    }
}

template <typename Int>
Int MutatedInt(Int value, std::minstd_rand& rng)
{
    const Int choices[] = {0, 1, 2, 3,
                           // In unsigned arithmetic: the wrap-around is wanted, not undefined.
                           static_cast<Int>(static_cast<std::uint64_t>(value) + 1),
                           static_cast<Int>(static_cast<std::uint64_t>(value) - 1),
                           static_cast<Int>(static_cast<std::uint64_t>(value) * 2), static_cast<Int>(-1),
                           static_cast<Int>(65537), static_cast<Int>(1 << 20), std::numeric_limits<Int>::max(),
                           std::numeric_limits<Int>::min(), static_cast<Int>(rng())};
    return choices[rng() % (sizeof(choices) / sizeof(choices[0]))];
}

template <typename Real>
Real MutatedReal(Real value, std::minstd_rand& rng)
{
    const Real choices[] = {0,
                            1,
                            -1,
                            value * 2,
                            -value,
                            std::numeric_limits<Real>::quiet_NaN(),
                            std::numeric_limits<Real>::infinity(),
                            -std::numeric_limits<Real>::infinity(),
                            static_cast<Real>(1e30),
                            static_cast<Real>(rng() % 1000) / 100};
    return choices[rng() % (sizeof(choices) / sizeof(choices[0]))];
}

// Operators worth swapping in: the driver's own and some it must refuse.
const char* const kOperators[] = {"Conv",
                                  "ConvTranspose",
                                  "Relu",
                                  "Clip",
                                  "Add",
                                  "Mul",
                                  "Concat",
                                  "Resize",
                                  "Reshape",
                                  "Transpose",
                                  "MaxPool",
                                  "AveragePool",
                                  "Constant",
                                  "Identity",
                                  "Pad",
                                  "Upsample",
                                  "BatchNormalization",
                                  "ConstantOfShape",
                                  "Expand",
                                  "Tile",
                                  "Shape",
                                  "Gather",
                                  "Slice",
                                  "If",
                                  "Loop",
                                  "Split",
                                  "Squeeze",
                                  "DepthToSpace"};

std::string MutatedString(const FieldDescriptor& field, const std::string& value, const std::vector<std::string>& names,
                          std::minstd_rand& rng)
{
    if (field.name() == "op_type" && rng() % 2 == 0)
    {
        return kOperators[rng() % (sizeof(kOperators) / sizeof(kOperators[0]))];
    }
    if (field.name() != "raw_data" && !names.empty() && rng() % 2 == 0)
    {
        return names[rng() % names.size()]; // rewires the graph: another value's name
    }
    std::string       bytes   = value;
    const std::size_t maxSize = bytes.size() * 2 + 16;
    bytes.resize(maxSize);
    bytes.resize(LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(bytes.data()), value.size(), maxSize));
    return bytes;
}

void MutateScalar(const Site& site, const std::vector<std::string>& names, std::minstd_rand& rng)
{
    Message&               message = *site.pMessage;
    const Reflection*      pR      = message.GetReflection();
    const FieldDescriptor* pF      = site.pField;
    const bool             rep     = pF->is_repeated();
    const int              i       = site.index;
    switch (pF->cpp_type())
    {
    case FieldDescriptor::CPPTYPE_INT32:
        rep ? pR->SetRepeatedInt32(&message, pF, i, MutatedInt(pR->GetRepeatedInt32(message, pF, i), rng))
            : pR->SetInt32(&message, pF, MutatedInt(pR->GetInt32(message, pF), rng));
        break;
    case FieldDescriptor::CPPTYPE_INT64:
        rep ? pR->SetRepeatedInt64(&message, pF, i, MutatedInt(pR->GetRepeatedInt64(message, pF, i), rng))
            : pR->SetInt64(&message, pF, MutatedInt(pR->GetInt64(message, pF), rng));
        break;
    case FieldDescriptor::CPPTYPE_UINT32:
        rep ? pR->SetRepeatedUInt32(&message, pF, i, MutatedInt(pR->GetRepeatedUInt32(message, pF, i), rng))
            : pR->SetUInt32(&message, pF, MutatedInt(pR->GetUInt32(message, pF), rng));
        break;
    case FieldDescriptor::CPPTYPE_UINT64:
        rep ? pR->SetRepeatedUInt64(&message, pF, i, MutatedInt(pR->GetRepeatedUInt64(message, pF, i), rng))
            : pR->SetUInt64(&message, pF, MutatedInt(pR->GetUInt64(message, pF), rng));
        break;
    case FieldDescriptor::CPPTYPE_FLOAT:
        rep ? pR->SetRepeatedFloat(&message, pF, i, MutatedReal(pR->GetRepeatedFloat(message, pF, i), rng))
            : pR->SetFloat(&message, pF, MutatedReal(pR->GetFloat(message, pF), rng));
        break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
        rep ? pR->SetRepeatedDouble(&message, pF, i, MutatedReal(pR->GetRepeatedDouble(message, pF, i), rng))
            : pR->SetDouble(&message, pF, MutatedReal(pR->GetDouble(message, pF), rng));
        break;
    case FieldDescriptor::CPPTYPE_BOOL:
        rep ? pR->SetRepeatedBool(&message, pF, i, !pR->GetRepeatedBool(message, pF, i))
            : pR->SetBool(&message, pF, !pR->GetBool(message, pF));
        break;
    case FieldDescriptor::CPPTYPE_ENUM:
    {
        // Unknown values too: protobuf keeps them, and the driver must refuse them.
        const int value =
            (rng() % 4 == 0)
                ? static_cast<int>(rng() % 64)
                : pF->enum_type()
                      ->value(static_cast<int>(rng() % static_cast<unsigned>(pF->enum_type()->value_count())))
                      ->number();
        rep ? pR->SetRepeatedEnumValue(&message, pF, i, value) : pR->SetEnumValue(&message, pF, value);
        break;
    }
    case FieldDescriptor::CPPTYPE_STRING:
        rep ? pR->SetRepeatedString(&message, pF, i,
                                    MutatedString(*pF, pR->GetRepeatedString(message, pF, i), names, rng))
            : pR->SetString(&message, pF, MutatedString(*pF, pR->GetString(message, pF), names, rng));
        break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
        if (!rep)
        {
            // An absent message made present (a tensor, a shape), or a present one cleared.
            pR->HasField(message, pF) ? pR->ClearField(&message, pF) : (void)pR->MutableMessage(&message, pF);
        }
        break;
    }
}

int Pick(std::minstd_rand& rng, int count)
{
    return static_cast<int>(rng() % static_cast<unsigned>(count));
}

// Adds an element to a repeated field (a copy of one of its own for messages), or removes one,
// or swaps two.
void MutateRepeated(const Site& site, std::minstd_rand& rng)
{
    Message&               message = *site.pMessage;
    const Reflection*      pR      = message.GetReflection();
    const FieldDescriptor* pF      = site.pField;
    const int              count   = pR->FieldSize(message, pF);
    const unsigned         action  = count == 0 ? 0 : rng() % 3;
    if (action == 0)
    {
        if (pF->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
        {
            Message* pAdded = pR->AddMessage(&message, pF);
            if (count > 0)
            {
                pAdded->CopyFrom(pR->GetRepeatedMessage(message, pF, Pick(rng, count)));
            }
            return;
        }
        switch (pF->cpp_type())
        {
        case FieldDescriptor::CPPTYPE_INT32:
            pR->AddInt32(&message, pF, MutatedInt<std::int32_t>(1, rng));
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            pR->AddInt64(&message, pF, MutatedInt<std::int64_t>(1, rng));
            break;
        case FieldDescriptor::CPPTYPE_UINT64:
            pR->AddUInt64(&message, pF, MutatedInt<std::uint64_t>(1, rng));
            break;
        case FieldDescriptor::CPPTYPE_FLOAT:
            pR->AddFloat(&message, pF, MutatedReal(1.0F, rng));
            break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            pR->AddDouble(&message, pF, MutatedReal(1.0, rng));
            break;
        case FieldDescriptor::CPPTYPE_STRING:
            pR->AddString(&message, pF, count > 0 ? pR->GetRepeatedString(message, pF, 0) : std::string("x"));
            break;
        default:
            break;
        }
        return;
    }
    if (action == 1)
    {
        pR->SwapElements(&message, pF, Pick(rng, count), count - 1);
        pR->RemoveLast(&message, pF);
        return;
    }
    pR->SwapElements(&message, pF, Pick(rng, count), Pick(rng, count));
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* pData, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand rng(seed);
    onnx::ModelProto model;
    if (rng() % 4 == 0 || size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !model.ParseFromArray(pData, static_cast<int>(size)))
    {
        return LLVMFuzzerMutate(pData, size, maxSize);
    }
    std::vector<Site>        sites;
    std::vector<std::string> names;
    CollectSites(model, sites, names, 0);
    const unsigned rounds = 1 + rng() % 3;
    for (unsigned r = 0; r < rounds && !sites.empty(); ++r)
    {
        const Site& site = sites[rng() % sites.size()];
        site.index < 0 ? MutateRepeated(site, rng) : MutateScalar(site, names, rng);
        // A mutation can free the messages other sites point into: collect afresh.
        sites.clear();
        CollectSites(model, sites, names, 0);
    }
    std::string bytes;
    if (!model.SerializeToString(&bytes) || bytes.size() > maxSize)
    {
        return LLVMFuzzerMutate(pData, size, maxSize);
    }
    std::memcpy(pData, bytes.data(), bytes.size());
    return bytes.size();
}

#endif // ZUV_FUZZING_TARGET

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, std::size_t size)
{
    static const Driver driver;
    const int           fd = memfd_create("model.onnx", MFD_CLOEXEC);
    if (fd < 0)
    {
        std::abort();
    }
    std::size_t done = 0;
    while (done < size)
    {
        const ssize_t n = write(fd, pData + done, size - done);
        if (n <= 0)
        {
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    Kren::MLDConfigParams params{};
    params.mlModelName         = "/proc/self/fd/" + std::to_string(fd);
    params.mlInferenceRuntime  = Kren::MLRuntime::RuntimeCPU;
    params.inBufDims           = {16, 16};
    params.outBufDims          = {16, 16};
    params.mlInputChannelOrder = Kren::MLInputChannelOrder::RGB;
    void* pContext             = nullptr;
    if (driver.init(&pContext, params) == 0)
    {
        std::vector<std::uint8_t> in(16 * 16 * 3, 128);
        std::vector<std::uint8_t> out(in.size());
        driver.process(pContext, in.data(), out.data());
        if (driver.deinit(pContext) != 0)
        {
            std::abort();
        }
    }
    else if (pContext != nullptr)
    {
        std::abort(); // a refused model must leave the slot as it was
    }
    close(fd);
    return 0;
}
