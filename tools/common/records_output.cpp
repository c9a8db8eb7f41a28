// Table and JSON forms of model records.
#include "records_output.h"

#include <algorithm>

#include "config_lint.h"
#include "config_model.h"

namespace mldwtools
{

std::string DimsText(const Kren::BufferDims& dims)
{
    return std::to_string(dims.width) + "x" + std::to_string(dims.height);
}

namespace
{

// "0 CPU", "7 (unknown)": the number the record holds, and what it means where it means anything.
std::string NumberAndName(std::int32_t value, const char* name)
{
    // A null name stands for a number without a meaning; the number is still shown.
    return std::to_string(value) + (name != nullptr ? std::string(" ") + name : std::string(" (unknown)"));
}

} // namespace

std::string RuntimeText(Kren::MLRuntime runtime)
{
    // The cast keeps whatever number the record holds, even one that matches no enumerator.
    const auto value = static_cast<std::int32_t>(runtime);
    return NumberAndName(value, RuntimeName(value));
}

std::string ChannelOrderText(Kren::MLInputChannelOrder order)
{
    const auto value = static_cast<std::int32_t>(order);
    return NumberAndName(value, ChannelOrderName(value));
}

std::string NameText(const std::string& name)
{
    const std::string quoted = Quote(name);
    // Quote adds two quote characters, so a result exactly two bytes longer means nothing was
    // escaped. A name with a blank, such as "my net", is quoted to keep it apart from the table's
    // columns.
    const bool plain = !name.empty() && quoted.size() == name.size() + 2 && name.front() != ' ' && name.back() != ' ' &&
                       name.find(' ') == std::string::npos;
    return plain ? name : quoted;
}

void AddRecordMembers(Json& json, const Kren::MLDConfigParams& params)
{
    const auto  runtime         = static_cast<std::int32_t>(params.mlInferenceRuntime);
    const auto  order           = static_cast<std::int32_t>(params.mlInputChannelOrder);
    const char* runtimeName     = RuntimeName(runtime);
    const char* orderName       = ChannelOrderName(order);
    json["mlModelName"]         = params.mlModelName;
    json["mlInferenceRuntime"]  = runtime;
    // An unknown number gives null here, while mlInferenceRuntime above still carries the number
    // itself.
    json["runtime"]             = runtimeName != nullptr ? Json(runtimeName) : Json();
    json["inBufDims"]           = {{"height", params.inBufDims.height}, {"width", params.inBufDims.width}};
    json["outBufDims"]          = {{"height", params.outBufDims.height}, {"width", params.outBufDims.width}};
    json["mlInputChannelOrder"] = order;
    json["channel_order"]       = orderName != nullptr ? Json(orderName) : Json();
}

// right_ takes its size from header before the body moves header away.
TextTable::TextTable(std::vector<std::string> header)
    : right_(header.size(), false)
{
    rows_.push_back(std::move(header));
}

void TextTable::AddRow(std::vector<std::string> row)
{
    // Fits the row to the header: a short one gains empty cells and a long one loses its extra
    // cells, so Text can index widths and right_ by any cell.
    row.resize(rows_.front().size());
    rows_.push_back(std::move(row));
}

void TextTable::AlignRight(std::size_t column)
{
    // at() throws std::out_of_range for a column the header does not have.
    right_.at(column) = true;
}

std::string TextTable::Text() const
{
    // Widths need a full pass before any line is written, as the last row may hold the widest
    // cell. They count bytes.
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_)
    {
        for (std::size_t c = 0; c < row.size(); ++c)
        {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string text;
    for (const auto& row : rows_)
    {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c)
        {
            // Cannot wrap below zero, since widths[c] is the largest size in that column.
            const std::string padding(widths[c] - row[c].size(), ' ');
            line += (c > 0 ? "  " : "") + (right_[c] ? padding + row[c] : row[c] + padding);
        }
        // The last column is left ragged.
        text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    return text;
}

} // namespace mldwtools
