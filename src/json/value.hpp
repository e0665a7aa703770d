// A generic JSON value, for the members that may hold any JSON ("metadata", an error's
// "context", ...). Numbers are doubles; object keys are kept sorted.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vantro::json {

struct Value {
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;
    using Data = std::variant<std::nullptr_t, bool, double, std::string, Array, Object>;

    Data data = nullptr;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data(b) {}
    Value(double d) : data(d) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Object o) : data(std::move(o)) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(data); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&data);
    }
    friend bool operator==(const Value&, const Value&) = default;
};

using Object = Value::Object;

}  // namespace vantro::json
