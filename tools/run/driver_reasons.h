// What a driver logged on refusing a model, kept by mldw-run for its table.
#ifndef MLDWTOOLS_DRIVER_REASONS_H
#define MLDWTOOLS_DRIVER_REASONS_H

#include <string>

namespace mldwtools
{

// The reason of the last line "Init refused MODEL (result N): REASON" that a driver logged for
// the model of this name (the engine driver's form), or an empty string.
std::string DriverReason(const std::string& modelName);

} // namespace mldwtools

#endif // MLDWTOOLS_DRIVER_REASONS_H
