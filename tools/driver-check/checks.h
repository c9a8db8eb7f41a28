// The rules of mldw-driver-check and the order in which they run.
#ifndef MLDW_DRIVER_CHECK_CHECKS_H
#define MLDW_DRIVER_CHECK_CHECKS_H

#include <cstddef>
#include <string>
#include <vector>

#include "krenmldriverinterface.h"
#include "report.h"

namespace drivercheck
{

struct Plan
{
    std::string                        driver;
    std::vector<Kren::MLDConfigParams> records;
    unsigned                           threads          = 4;
    unsigned                           rounds           = 100;
    double                             timeLimitSeconds = 60.0;
    std::size_t                        bytesPerPixel    = 3;
};

// Every rule, in report order; each check runs in a child process of its own.
std::vector<RuleResult> RunAllChecks(const Plan& plan);

} // namespace drivercheck

#endif // MLDW_DRIVER_CHECK_CHECKS_H
