// mldw-config's options, declared once: the command line is read and the usage written from this.
#ifndef MLDWTOOLS_CONFIG_OPTIONS_H
#define MLDWTOOLS_CONFIG_OPTIONS_H

#include <string>

#include "tool_common.h"

namespace mldwtools
{

// Gathers what mldw-config is told on the command line. Each row of the table ties a flag to the
// bool member it sets and to its usage text, so a new flag takes a member here and a row there.
struct ConfigOptions
{
    // Has no row in the table; Main fills it from the operand once parsing is done.
    std::string config;
    bool        json      = false;
    bool        strict    = false;
    bool        listKinds = false;
};

inline const OptionTable<ConfigOptions>& ConfigOptionTable()
{
    static const OptionTable<ConfigOptions> table = {
        {"--json", Flag(), &ConfigOptions::json,
         "one JSON document on standard output instead of the table and the findings"},
        {"--strict", Flag(), &ConfigOptions::strict, "also report CR LF line ends, which the reader accepts"},
        {"--list-kinds", Flag(), &ConfigOptions::listKinds,
         "print every kind of finding with its severity and meaning, and exit; with\n"
         "--json as one JSON document"},
    };
    return table;
}

} // namespace mldwtools

#endif // MLDWTOOLS_CONFIG_OPTIONS_H
