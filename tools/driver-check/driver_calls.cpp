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
#include "record_arena.h"

namespace drivercheck
{

// Opens a driver file, finds its three entry points, and supplies what a check passes to them:
// records whose pages can be closed off after Init, and frame buffers with slack, guards or write
// protection. Driver's methods put a CallScope around each call, so that a death inside the driver
// is tied to a call and a record. Protect and the Watch methods pass address ranges to
// WatchRegion, against which a fault is matched later. LoadDriver must succeed before any call,
// and Protect belongs after Init has returned, because Init reads the record.
bool LoadDriver(const std::string& path, Driver& driver, std::string& error)
{
    // A path without a slash would be searched for like a library name, not opened as given.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    {
        // The inner block ends the mark once dlopen has returned, so the lookups below do not
        // count as loading.
        const CallScope call(Call::Load, -1);
        // With RTLD_NOW an unresolved function makes dlopen fail here, instead of ending the
        // process at its first use in a later call.
        driver.handle = dlopen(file.c_str(), RTLD_NOW);
    }
    if (driver.handle == nullptr)
    {
        // dlerror can return null, which must not be assigned to a std::string.
        const char* pError = dlerror();
        error              = pError != nullptr ? pError : "dlopen failed";
        return false;
    }
    void*       init    = dlsym(driver.handle, "Init");
    void*       process = dlsym(driver.handle, "Process");
    void*       deinit  = dlsym(driver.handle, "Deinit");
    std::string missing;
    // Gathers all absent names before failing: a file that exports just Process gives "no symbol
    // Init, Deinit".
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

int Driver::Init(long record, RecordSlot& params, void*& context) const
{
    // Cleared first, so that a driver that never writes the context leaves null and not a value
    // from an earlier call.
    context = nullptr;
    // The scope needs a name: an unnamed temporary would be destroyed at the semicolon, before the
    // driver is entered.
    const CallScope call(Call::Init, record);
    return init(&context, params.Get());
}

int Driver::Process(long record, void* context, void* input, void* output) const
{
    const CallScope call(Call::Process, record);
    return process(context, input, output);
}

int Driver::Deinit(long record, void* context) const
{
    const CallScope call(Call::Deinit, record);
    return deinit(context);
}

namespace
{

std::size_t PageBytes()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Rounds up to whole pages. With 4096-byte pages, 4096 stays 4096, 4097 becomes 8192, and 0 stays
// 0.
std::size_t RoundToPages(std::size_t bytes)
{
    const std::size_t page = PageBytes();
    return ((bytes + page - 1) / page) * page;
}

} // namespace

// Copies the record either to the ordinary heap or to the start of a private mapping. pages_ stays
// null in the first case, and Protect and the destructor tell the two apart by that.
RecordSlot::RecordSlot(const Kren::MLDConfigParams& record, bool protectable)
{
    if (!protectable)
    {
        record_ = new Kren::MLDConfigParams(record);
        return;
    }
    objectBytes_      = RoundToPages(sizeof(Kren::MLDConfigParams));
    // The extra 16 bytes leave room for the terminator and the rounding below, and give even an
    // empty name a page of its own.
    totalBytes_       = objectBytes_ + RoundToPages(record.mlModelName.size() + 16);
    void* const pages = mmap(nullptr, totalBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
    {
        throw std::bad_alloc();
    }
    pages_ = static_cast<unsigned char*>(pages);
    // The name's characters, when they do not fit in the string itself, come from the pages
    // after the object, flush against their end so that reading past the name faults as well.
    unsigned char* const chars = pages_ + totalBytes_ - ((record.mlModelName.size() + 16) & ~std::size_t{15});
    // The arena is open just for this copy, so that the string's allocation lands at chars. The
    // size is the name plus its terminator, rounded up to 16: 20 characters need 21 bytes and get
    // the last 32 of the mapping.
    const bool           arena = BeginArena(chars, pages_ + totalBytes_);
    record_                    = new (pages_) Kren::MLDConfigParams(record);
    if (arena)
    {
        EndArena();
    }
    // Kept to find out later whether the record still owns these characters.
    chars_ = record_->mlModelName.data();
}

RecordSlot::~RecordSlot()
{
    if (pages_ == nullptr)
    {
        delete record_;
        return;
    }
    if (protected_)
    {
        // The comparison below and the record's destructor both touch these pages, so access has
        // to come back first.
        mprotect(pages_, totalBytes_, PROT_READ | PROT_WRITE);
    }
    // Must be worked out while the record is still alive. A short name stored inside the object
    // has chars_ below the character pages, so it never counts as taken.
    const bool charsTaken = record_->mlModelName.data() != chars_ &&
                            reinterpret_cast<const unsigned char*>(chars_) >= pages_ + objectBytes_;
    record_->~MLDConfigParams();
    if (charsTaken)
    {
        // Init took the characters over (moved or swapped the name away): they are the
        // driver's now, so the pages stay, and so does operator delete's knowledge of them.
        munmap(pages_, objectBytes_);
        return;
    }
    // Comes after the destructor, which may still free characters in this range, and before the
    // unmapping, after which the addresses can be reused.
    ForgetArena(pages_ + objectBytes_, pages_ + totalBytes_);
    munmap(pages_, totalBytes_);
}

bool RecordSlot::Protect(long record)
{
    if (pages_ == nullptr)
    {
        return false;
    }
    // Characters Init took over are the driver's to read; the rest of the record is not.
    const bool        charsOwned = record_->mlModelName.data() == chars_;
    const std::size_t bytes      = charsOwned ? totalBytes_ : objectBytes_;
    if (mprotect(pages_, bytes, PROT_NONE) != 0)
    {
        return false;
    }
    // Tells the destructor to lift the protection before it touches the record.
    protected_ = true;
    WatchRegion(GuardRegion{pages_, pages_ + bytes, Region::Record, record, pages_, false, true});
    return true;
}

namespace
{

// Zero or negative dimensions give 0 rather than a huge unsigned size. The casts come before the
// products, so these are computed in size_t: 1920 x 1080 at 3 bytes is 6220800.
std::size_t Bytes(const Kren::BufferDims& dims, std::size_t bytesPerPixel)
{
    if (dims.height <= 0 || dims.width <= 0)
    {
        return 0;
    }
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
    // The multiplier is odd, so different seeds give different starting states modulo 2^32. Each
    // round then shifts and xors the state and emits its top byte.
    std::uint32_t state = seed * 2654435761U + 0x9E3779B9U;
    for (std::size_t i = 0; i < size; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[i] = static_cast<unsigned char>(state >> 24);
    }
}

// The fill covers the slack as well. A size of 100 allocates 131172 bytes, and Bytes() copies out
// offsets 65536 to 65635.
SlackBuffer::SlackBuffer(std::size_t size, unsigned char fill)
    : storage_(size + 2 * kSlack, fill)
    , size_(size)
{
}

std::vector<unsigned char> SlackBuffer::Bytes() const
{
    return std::vector<unsigned char>(storage_.begin() + static_cast<std::ptrdiff_t>(kSlack),
                                      storage_.begin() + static_cast<std::ptrdiff_t>(kSlack + size_));
}

GuardedBuffer::GuardedBuffer(std::size_t size, Side side)
    : size_(size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    pages_          = ((size + page - 1) / page) * page;
    // A size of 0 still gets one page between the guards.
    pages_          = pages_ == 0 ? page : pages_;
    total_          = pages_ + 2 * kGuardBytes;
    void* base      = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
    {
        return;
    }
    base_ = static_cast<unsigned char*>(base);
    // If either guard cannot be set, the whole mapping is dropped and Valid() turns false, so a
    // buffer with one guard is never handed out.
    if (mprotect(base_, kGuardBytes, PROT_NONE) != 0 ||
        mprotect(base_ + kGuardBytes + pages_, kGuardBytes, PROT_NONE) != 0)
    {
        munmap(base_, total_);
        base_ = nullptr;
        return;
    }
    // With 4096-byte pages, size 5000 takes 8192 bytes between the guards. AgainstEnd puts data_
    // at base_ + 68728, so its last byte is at 73727 and the guard starts at 73728. The start
    // address is therefore only as aligned as the size allows.
    data_ = side == Side::AgainstStart ? base_ + kGuardBytes : base_ + kGuardBytes + pages_ - size;
}

GuardedBuffer::~GuardedBuffer()
{
    if (base_ != nullptr)
    {
        munmap(base_, total_);
    }
}

void GuardedBuffer::Watch(Region kind, long record) const
{
    if (base_ == nullptr)
    {
        return;
    }
    // The space between the buffer and a guard (when the buffer is not flush against it) is
    // readable; only the guard pages themselves fault.
    WatchRegion(GuardRegion{base_, base_ + kGuardBytes, kind, record, data_, true, false});
    // Offsets count up from the end of the buffer here, and down from its start for the guard
    // before it. Each Watch uses two of the 16 region places.
    WatchRegion(GuardRegion{base_ + kGuardBytes + pages_, base_ + total_, kind, record, data_ + size_, false, false});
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
    // The pattern has to be written before the pages turn read-only.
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

void ReadOnlyBuffer::Watch(long record) const
{
    if (base_ != nullptr)
    {
        WatchRegion(GuardRegion{data_, data_ + size_, Region::ReadOnlyInput, record, data_, false, true});
    }
}

// A length difference alone also counts: the text then reports 0 differing bytes and the expected
// length as offset. For 01 02 03 against 01 09 03 it says 1 of 3 bytes differ, the first at offset
// 1 (expected 0x02, got 0x09).
std::string Difference(const std::vector<unsigned char>& expected, const std::vector<unsigned char>& got)
{
    std::size_t differing = 0;
    std::size_t first     = expected.size();
    for (std::size_t i = 0; i < expected.size() && i < got.size(); ++i)
    {
        if (expected[i] != got[i])
        {
            differing += 1;
            // expected.size() stands for "none found yet", since i never reaches it.
            first = first == expected.size() ? i : first;
        }
    }
    if (differing == 0 && expected.size() == got.size())
    {
        return "";
    }
    char text[160];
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
    // The name is joined outside the fixed buffer, so a long one is not cut off.
    return "record " + std::to_string(index) + " \"" + record.mlModelName + "\"" + text;
}

// The steady clock has no meaningful zero, so use differences of two readings; setting the system
// time does not disturb them.
double NowMicroseconds()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace drivercheck
