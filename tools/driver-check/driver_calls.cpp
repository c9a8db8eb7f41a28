// Loading the driver under test, its records and its buffers.
#include "driver_calls.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "child.h"

namespace drivercheck
{

// Loads a driver and supplies what a check calls it with: a parameter record whose lifetime the
// check controls, and frame buffers that either tolerate stray accesses or make them fault.
// LoadDriver comes first, since CallInit jumps through a pointer that it fills in. Buffer sizes
// follow from the record through InputBytes and OutputBytes. The guarded and read-only buffers
// need Valid checked before use, and Watch called in the process that will touch them, so that a
// fault there can be named.
bool LoadDriver(const std::string& path, Driver& driver, std::string& error)
{
    // A path without a slash would be searched for like a library name, not opened as given.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    driver.handle          = dlopen(file.c_str(), RTLD_NOW);
    if (driver.handle == nullptr)
    {
        const char* pError = dlerror();
        error              = pError != nullptr ? pError : "dlopen failed";
        return false;
    }
    void*       init    = dlsym(driver.handle, "Init");
    void*       process = dlsym(driver.handle, "Process");
    void*       deinit  = dlsym(driver.handle, "Deinit");
    std::string missing;
    for (const auto& [name, address] :
         {std::pair<const char*, void*>{"Init", init}, {"Process", process}, {"Deinit", deinit}})
    {
        if (address == nullptr)
        {
            missing += missing.empty() ? name : std::string(", ") + name;
        }
    }
    if (!missing.empty())
    {
        error = "no symbol " + missing;
        return false;
    }
    driver.init    = reinterpret_cast<InitByReference>(init);
    driver.process = reinterpret_cast<ProcessEntry>(process);
    driver.deinit  = reinterpret_cast<DeinitEntry>(deinit);
    return true;
}

// The slot holds its own copy of the record, so Poison leaves the caller's record untouched.
RecordSlot::RecordSlot(const Kren::MLDConfigParams& record)
{
    new (storage_) Kren::MLDConfigParams(record);
    alive_ = true;
}

RecordSlot::~RecordSlot()
{
    // After Poison the object is already destroyed; running its destructor again would work on
    // poison bytes.
    if (alive_)
    {
        Get()->~MLDConfigParams();
    }
}

Kren::MLDConfigParams* RecordSlot::Get()
{
    // storage_ is a plain byte array, so std::launder is needed to get a valid pointer to the
    // object built inside it.
    return std::launder(reinterpret_cast<Kren::MLDConfigParams*>(storage_));
}

void RecordSlot::Poison()
{
    if (!alive_)
    {
        return;
    }
    Kren::MLDConfigParams* pRecord = Get();
    // The order matters: the characters must be overwritten while the record still owns them, and
    // the storage only after the destructor, which needs the members intact. Clearing alive_ last
    // makes a second call do nothing.
    std::memset(pRecord->mlModelName.data(), kPoison, pRecord->mlModelName.size());
    pRecord->~MLDConfigParams();
    std::memset(storage_, kPoison, sizeof(storage_));
    alive_ = false;
}

int CallInit(const Driver& driver, RecordSlot& record, void*& context)
{
    // With the slot nulled first, a driver that returns without storing a context leaves null
    // here, not a leftover from an earlier call. The record must not be poisoned yet, as Get does
    // not check alive_.
    context = nullptr;
    return driver.init(&context, record.Get());
}

namespace
{

std::size_t Bytes(const Kren::BufferDims& dims, std::size_t bytesPerPixel)
{
    // Tested before the casts, because a negative dimension would turn into a huge unsigned size.
    if (dims.height <= 0 || dims.width <= 0)
    {
        return 0;
    }
    // Each factor is widened before multiplying, so the product is not computed in int. A
    // 1920x1080 frame at 3 bytes per pixel gives 6220800.
    return static_cast<std::size_t>(dims.height) * static_cast<std::size_t>(dims.width) * bytesPerPixel;
}

} // namespace

std::size_t InputBytes(const Kren::MLDConfigParams& record, std::size_t bytesPerPixel)
{
    return Bytes(record.inBufDims, bytesPerPixel);
}

std::size_t OutputBytes(const Kren::MLDConfigParams& record, std::size_t bytesPerPixel)
{
    return Bytes(record.outBufDims, bytesPerPixel);
}

void FillPattern(unsigned char* data, std::size_t size, std::uint32_t seed)
{
    // The multiplier is odd, so different seeds start from different 32-bit states. The loop is a
    // xorshift generator that outputs the top byte of each state.
    std::uint32_t state = seed * 2654435761U + 0x9E3779B9U;
    for (std::size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = static_cast<unsigned char>(state >> 24);
    }
}

SlackBuffer::SlackBuffer(std::size_t size, unsigned char fill)
    : storage_(size + 2 * kSlack, fill)
    , size_(size)
{
}

std::vector<unsigned char> SlackBuffer::Bytes() const
{
    // Copies only the size_ bytes in the middle; whatever was written to the slack is left out of
    // comparisons.
    return std::vector<unsigned char>(storage_.begin() + static_cast<std::ptrdiff_t>(kSlack),
                                      storage_.begin() + static_cast<std::ptrdiff_t>(kSlack + size_));
}

GuardedBuffer::GuardedBuffer(std::size_t size, Side side)
    : size_(size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, since protection works per page. With 4096-byte pages, a size of
    // 6000 gives 8192; a size of 0 still gets one page.
    pages_          = ((size + page - 1) / page) * page;
    pages_          = pages_ == 0 ? page : pages_;
    total_          = pages_ + 2 * kGuardBytes;
    void* base      = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
    {
        return;
    }
    base_ = static_cast<unsigned char*>(base);
    if (mprotect(base_, kGuardBytes, PROT_NONE) != 0 ||
        mprotect(base_ + kGuardBytes + pages_, kGuardBytes, PROT_NONE) != 0)
    {
        // Once base_ is null again, Valid reports the failure and the destructor does not unmap a
        // second time.
        munmap(base_, total_);
        base_ = nullptr;
        return;
    }
    // For size 6000 in 8192 bytes, AgainstEnd starts the buffer 2192 bytes after the front guard,
    // so that its last byte touches the rear guard.
    data_ = side == Side::AgainstStart ? base_ + kGuardBytes : base_ + kGuardBytes + pages_ - size;
}

GuardedBuffer::~GuardedBuffer()
{
    if (base_ != nullptr)
    {
        munmap(base_, total_);
    }
}

// Takes two of the 16 region places, so eight watched buffers of this kind fill the table. The
// front guard is measured back from the first byte, the rear one onward from the end.
void GuardedBuffer::Watch(const char* pLabel) const
{
    if (base_ == nullptr)
    {
        return;
    }
    // The space between the buffer and a guard (when the buffer is not flush against it) is
    // readable; only the guard pages themselves fault.
    WatchRegion(GuardRegion{base_, base_ + kGuardBytes, pLabel, data_, true, false});
    WatchRegion(GuardRegion{base_ + kGuardBytes + pages_, base_ + total_, pLabel, data_ + size_, false, false});
}

ReadOnlyBuffer::ReadOnlyBuffer(std::size_t size, std::uint32_t seed)
    : size_(size)
{
    const auto        page  = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = size == 0 ? page : ((size + page - 1) / page) * page;
    total_                  = pages + 2 * kSlack;
    void* base              = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
    {
        return;
    }
    base_ = static_cast<unsigned char*>(base);
    data_ = base_ + kSlack;
    // The pattern has to be written before mprotect, after which these pages refuse writes from
    // this code too.
    FillPattern(data_, size, seed);
    if (mprotect(data_, pages, PROT_READ) != 0)
    {
        munmap(base_, total_);
        base_ = nullptr;
    }
}

ReadOnlyBuffer::~ReadOnlyBuffer()
{
    if (base_ != nullptr)
    {
        munmap(base_, total_);
    }
}

void ReadOnlyBuffer::Watch(const char* pLabel) const
{
    if (base_ != nullptr)
    {
        // The region is the buffer itself, not a guard beside it, hence inside is true and offsets
        // count from its first byte.
        WatchRegion(GuardRegion{data_, data_ + size_, pLabel, data_, false, true});
    }
}

std::string Difference(const std::vector<unsigned char>& expected, const std::vector<unsigned char>& got)
{
    std::size_t differing = 0;
    // The expected size doubles as the mark for no difference found yet, since no index in the
    // loop can reach it.
    std::size_t first     = expected.size();
    for (std::size_t i = 0; i < expected.size() && i < got.size(); ++i)
    {
        if (expected[i] != got[i])
        {
            differing += 1;
            first = first == expected.size() ? i : first;
        }
    }
    // Outputs of unequal length are never reported as equal, even if all the bytes they share
    // match.
    if (differing == 0 && expected.size() == got.size())
    {
        return "";
    }
    char text[160];
    // For expected 1, 2, 3 and got 1, 9, 8 the text says 2 of 3 bytes differ, the first at offset
    // 1 (expected 0x02, got 0x09).
    std::snprintf(text, sizeof(text), "%zu of %zu bytes differ, the first at offset %zu (expected 0x%02x, got 0x%02x)",
                  differing, expected.size(), first, first < expected.size() ? expected[first] : 0U,
                  first < got.size() ? got[first] : 0U);
    return text;
}

std::string RecordText(std::size_t index, const Kren::MLDConfigParams& record)
{
    char text[96];
    std::snprintf(text, sizeof(text), " (runtime %d, order %d, in %dx%d, out %dx%d)",
                  static_cast<int>(record.mlInferenceRuntime), static_cast<int>(record.mlInputChannelOrder),
                  record.inBufDims.width, record.inBufDims.height, record.outBufDims.width, record.outBufDims.height);
    // The model name is joined as a string, outside the fixed array, so a long name is not cut.
    return "record " + std::to_string(index) + " \"" + record.mlModelName + "\"" + text;
}

double NowMicroseconds()
{
    // The steady clock is not moved by changes of the system time. Its starting point is
    // arbitrary, so only the difference of two calls means anything.
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace drivercheck
