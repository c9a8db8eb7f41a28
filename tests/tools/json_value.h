// A strict JSON parser for checking the tools' --json output: anything that is not valid
// JSON throws, so a test that parses the output also proves that it is well formed.
#ifndef ZUVTEST_JSON_VALUE_H
#define ZUVTEST_JSON_VALUE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zuvtest
{

class JsonValue
{
public:
    enum class Type
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object,
    };

    static JsonValue Parse(const std::string& text);

    Type Kind() const
    {
        return type_;
    }
    bool IsNull() const
    {
        return type_ == Type::Null;
    }

    bool               AsBool() const;
    double             AsNumber() const;
    long long          AsInt() const;
    const std::string& AsString() const;

    std::size_t      Size() const; // of an array or object
    const JsonValue& operator[](std::size_t index) const;
    const JsonValue& operator[](const std::string& key) const; // throws when missing
    bool             Has(const std::string& key) const;

private:
    friend class JsonParser;

    Type                                           type_   = Type::Null;
    bool                                           bool_   = false;
    double                                         number_ = 0.0;
    std::string                                    string_;
    std::vector<JsonValue>                         array_;
    std::vector<std::pair<std::string, JsonValue>> object_;
};

} // namespace zuvtest

#endif // ZUVTEST_JSON_VALUE_H
