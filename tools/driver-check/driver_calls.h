// Inside a check's process: the driver loaded from its file, records kept alive exactly as long
// as a check wants, and frame buffers (plain, or against guard pages).
#ifndef MLDW_DRIVER_CHECK_DRIVER_CALLS_H
#define MLDW_DRIVER_CHECK_DRIVER_CALLS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "child.h"
#include "krenmldriverinterface.h"

namespace drivercheck
{

// A record passed by value is not trivially copyable, so the C++ ABI of both targets (Itanium,
// on x86-64 and AArch64 alike) passes it as the address of a temporary that the caller makes
// and destroys after the call. Calling Init through this type hands the driver a record whose
// life and memory the check decides: kept until Deinit, or made inaccessible right after Init.
static_assert(!std::is_trivially_copyable_v<Kren::MLDConfigParams>,
              "Init's record must be passed by invisible reference for RecordSlot to work");
using InitByReference = int (*)(void** ppContext, Kren::MLDConfigParams* pParams);
using ProcessEntry    = int (*)(void* pContext, void* pInBuf, void* pOutBuf);
using DeinitEntry     = int (*)(void* pContext);

// The driver's entry points; every call is marked for the watchdog with the record it is for
// (-1: a probe record of the check's own).
class Driver
{
public:
    int Init(long record, class RecordSlot& params, void*& context) const; // the slot set to null first
    int Process(long record, void* context, void* input, void* output) const;
    int Deinit(long record, void* context) const;

    void*           handle  = nullptr;
    InitByReference init    = nullptr;
    ProcessEntry    process = nullptr;
    DeinitEntry     deinit  = nullptr;
};

// dlopen(path, RTLD_NOW) and the three lookups. On failure returns false with the reason.
bool LoadDriver(const std::string& path, Driver& driver, std::string& error);

// The parameter object of one Init call. A protectable one lives in pages of its own, its
// name's characters included, so that it can be made inaccessible once Init has returned.
class RecordSlot
{
public:
    explicit RecordSlot(const Kren::MLDConfigParams& record, bool protectable = false);
    ~RecordSlot();
    RecordSlot(const RecordSlot&)            = delete;
    RecordSlot& operator=(const RecordSlot&) = delete;

    Kren::MLDConfigParams* Get()
    {
        return record_;
    }
    // From now on any access to the record, or to its name's characters while the record owns
    // them, faults, and the fault handler names it (record: the index in the configuration).
    // Returns false when the record is not protectable or its pages cannot be protected.
    bool Protect(long record);

private:
    Kren::MLDConfigParams* record_      = nullptr;
    unsigned char*         pages_       = nullptr; // the record, then its name's characters
    std::size_t            objectBytes_ = 0;       // pages of the record object
    std::size_t            totalBytes_  = 0;
    const char*            chars_       = nullptr; // where the name's characters were put
    bool                   protected_   = false;
};

std::size_t InputBytes(const Kren::MLDConfigParams& record, std::size_t bytesPerPixel);
std::size_t OutputBytes(const Kren::MLDConfigParams& record, std::size_t bytesPerPixel);

// Deterministic bytes that differ between seeds, so that outputs of different inputs differ.
void FillPattern(unsigned char* data, std::size_t size, std::uint32_t seed);

// A buffer with untouched slack on both sides: checks that are not about bounds must not crash
// on, or be disturbed by, an access just outside the buffer (that is the guard checks' finding).
class SlackBuffer
{
public:
    explicit SlackBuffer(std::size_t size, unsigned char fill = 0);
    unsigned char* Data()
    {
        return storage_.data() + kSlack;
    }
    std::size_t Size() const
    {
        return size_;
    }
    std::vector<unsigned char> Bytes() const;

private:
    static constexpr std::size_t kSlack = 64 * 1024;
    std::vector<unsigned char>   storage_;
    std::size_t                  size_;
};

// A buffer placed flush against an inaccessible guard on one side: an access one byte past it
// on that side faults at once. Guards are kGuardBytes wide on both sides.
class GuardedBuffer
{
public:
    enum class Side
    {
        AgainstEnd,   // the buffer's last byte is followed by the guard
        AgainstStart, // the buffer's first byte is preceded by the guard
    };

    GuardedBuffer(std::size_t size, Side side);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&)            = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool Valid() const
    {
        return base_ != nullptr;
    }
    unsigned char* Data()
    {
        return data_;
    }
    std::size_t Size() const
    {
        return size_;
    }
    // Registers both guards with the fault handler.
    void Watch(Region kind, long record) const;

    static constexpr std::size_t kGuardBytes = 64 * 1024;

private:
    unsigned char* base_  = nullptr;
    std::size_t    total_ = 0;
    std::size_t    pages_ = 0; // bytes between the guards
    unsigned char* data_  = nullptr;
    std::size_t    size_  = 0;
};

// A read-only buffer with readable slack around it: writing it faults and is reported with the
// offset, while reading a little outside it (the guard checks' matter) goes unnoticed.
class ReadOnlyBuffer
{
public:
    ReadOnlyBuffer(std::size_t size, std::uint32_t seed);
    ~ReadOnlyBuffer();
    ReadOnlyBuffer(const ReadOnlyBuffer&)            = delete;
    ReadOnlyBuffer& operator=(const ReadOnlyBuffer&) = delete;

    bool Valid() const
    {
        return base_ != nullptr;
    }
    unsigned char* Data()
    {
        return data_;
    }
    void Watch(long record) const;

private:
    static constexpr std::size_t kSlack = 64 * 1024;
    unsigned char*               base_  = nullptr;
    std::size_t                  total_ = 0;
    unsigned char*               data_  = nullptr;
    std::size_t                  size_  = 0;
};

// Index and first differing byte of two outputs, as evidence text; empty when they are equal.
std::string Difference(const std::vector<unsigned char>& expected, const std::vector<unsigned char>& got);

std::string RecordText(std::size_t index, const Kren::MLDConfigParams& record);

double NowMicroseconds();

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_DRIVER_CALLS_H
