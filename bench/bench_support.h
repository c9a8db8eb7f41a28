// Shared set-up of the wrapper benchmarks: which driver the wrapper is bound to, which models
// its registry holds, and the records and configuration files the cases use.
#ifndef ZUVBENCH_BENCH_SUPPORT_H
#define ZUVBENCH_BENCH_SUPPORT_H

#include <cstddef>
#include <string>
#include <vector>

#include "krenmldriverinterface.h"
#include "tyxmldwrapper.h"

namespace zuvbench
{

// The driver builds installed in device roots of the build tree. kNoopUnloaded is a second
// copy of the no-op driver that the benchmark process itself never loads, so that a forked
// child meets a real first load.
enum class Driver
{
    kNoop,
    kReference,
    kNoopUnloaded,
};

// Host folder that stands for the device's root when `driver` is the installed driver.
std::string DeviceRootOf(Driver driver);

// Points the loader shim at the device root of `driver`. The next Initialize loads and binds it.
void SelectDriver(Driver driver);

// Brings the one wrapper of the process into a known state, whatever earlier cases left:
// the registry holds exactly the contexts of `records`, created by `driver`, the stored list
// is `records`, and the wrapper is bound to `driver`. Earlier contexts are handed back to the
// driver that created them through Deinit (a registry entry can only go that way).
// Returns an empty string, or what went wrong.
std::string PrepareWrapper(Driver driver, const std::vector<Kren::MLDConfigParams>& records);

// Model names as a camera pipeline writes them: paths, longer than a short-string buffer.
std::string ModelName(const std::string& group, std::size_t index);

// `count` records for the no-op driver (it reads none of their fields).
std::vector<Kren::MLDConfigParams> NoopRecords(const std::string& group, std::size_t count);

// A record the reference driver accepts: BGR input of `in`, RGB output of `out`, on the CPU.
Kren::MLDConfigParams ReferenceRecord(const std::string& name, Kren::BufferDims in, Kren::BufferDims out);

// An interleaved 3-channel 8-bit frame with a pattern in it, pages already touched.
std::vector<unsigned char> Frame(Kren::BufferDims dims);

// A model configuration file of `models` models in a folder removed at exit; its path.
std::string ConfigurationFile(std::size_t models);

} // namespace zuvbench

#endif // ZUVBENCH_BENCH_SUPPORT_H
