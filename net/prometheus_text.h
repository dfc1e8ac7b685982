// The Prometheus text format (version 0.0.4), as every /metrics and probe
// of ours writes it: families, samples, label values, and the standard
// process_* series.
#pragma once

#include <string>
#include <string_view>

constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// A label's value as the format writes it between its double quotes. Inline,
// so that tests which run a server as a process and link none of it can
// check it too.
inline std::string LabelValue(std::string_view value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\n': escaped += "\\n"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The shortest text that reads back as the same number.
std::string Number(double value);

// {name="value"}
std::string Label(const char* name, const std::string& value);

class Exposition {
public:
    void Family(const char* name, const char* type, const char* help) {
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void Sample(const std::string& name, double value) { text_ += name + " " + Number(value) + "\n"; }
    // The process_* series, where the system tells them.
    void ProcessSeries();
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};
