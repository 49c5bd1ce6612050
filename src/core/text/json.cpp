/*
 * Builds a JSON object as text, appending each member to text_ as it is added. text_ starts as "{"
 * and str() adds only the closing brace, so str() can be called at any point and gives a complete
 * object.
 */
#include "core/text/json.h"

#include <cmath>
#include <cstdio>

namespace listora {

JsonObject& JsonObject::key(std::string_view k) {
    // text_ longer than "{" means a member is already there, so a comma goes before the next one.
    if (text_.size() > 1) text_ += ',';
    text_ += JsonString(k);
    text_ += ':';
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, std::string_view value) {
    key(k);
    text_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, bool value) {
    key(k);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, double value) {
    key(k);
    char buf[32];
    // JSON has no NaN or infinity, so those are written as 0; %.10g keeps at most ten significant
    // digits.
    std::snprintf(buf, sizeof buf, "%.10g", std::isfinite(value) ? value : 0.0);
    text_ += buf;
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, const std::vector<std::string>& values) {
    key(k);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text_ += ',';
        text_ += JsonString(values[i]);
    }
    text_ += ']';
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, const std::vector<JsonObject>& items) {
    key(k);
    text_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text_ += ',';
        text_ += items[i].str();
    }
    text_ += ']';
    return *this;
}

JsonObject& JsonObject::addRaw(std::string_view k, std::string_view json) {
    key(k);
    text_ += json;
    return *this;
}

}  // namespace listora
