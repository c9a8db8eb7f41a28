// Records as both tools show them: in a table for people and as JSON for scripts.
#ifndef MLDWTOOLS_RECORDS_OUTPUT_H
#define MLDWTOOLS_RECORDS_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "json_output.h"
#include "krenmldriverinterface.h"

namespace mldwtools
{

// "640x480": width first, as image sizes are written, although the record keeps height first.
std::string DimsText(const Kren::BufferDims& dims);
// "0 CPU", "7 (unknown)"
std::string RuntimeText(Kren::MLRuntime runtime);
std::string ChannelOrderText(Kren::MLInputChannelOrder order);
// The name as is when that is unambiguous, else quoted with escapes (see Quote).
std::string NameText(const std::string& name);

// Adds the record's fields under their names in MLDConfigParams, plus the enumerator names.
void AddRecordMembers(Json& json, const Kren::MLDConfigParams& params);

// A plain text table: columns padded to their widest cell, the last one left ragged.
class TextTable
{
public:
    explicit TextTable(std::vector<std::string> header);
    void AddRow(std::vector<std::string> row);
    // Right-aligns the given column (numbers).
    void        AlignRight(std::size_t column);
    std::string Text() const;

private:
    std::vector<std::vector<std::string>> rows_;
    std::vector<bool>                     right_;
};

} // namespace mldwtools

#endif // MLDWTOOLS_RECORDS_OUTPUT_H
