// A PostgreSQL array's text, as a statement takes a column of values in one
// parameter: the fleet's shipments and its report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A PostgreSQL array's text, its elements as given.
class ArrayText {
public:
    void Add(const std::string& element) {
        text_ += text_.empty() ? "{" : ",";
        text_ += element;
    }
    void Add(std::int64_t value) { Add(std::to_string(value)); }
    void Add(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value);
        Add(std::string(text));
    }
    void Add(bool value) { Add(std::string(value ? "t" : "f")); }
    void AddNull() { Add(std::string("NULL")); }
    // In double quotes, so that no text is taken for NULL or split at a comma.
    void AddText(const std::string& value) {
        std::string quoted = "\"";
        for (char c : value) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        Add(quoted + "\"");
    }
    std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    std::string text_;
};
