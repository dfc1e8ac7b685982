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
    // Written in place: a probe's page is some thirty lines, each made anew
    // for every scrape.
    void Family(const char* name, const char* type, const char* help) {
        text_.append("# HELP ").append(name).append(" ").append(help);
        text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
    }
    void Sample(std::string_view name, double value);
    // The process_* series, where the system tells them.
    void ProcessSeries();
    const std::string& Text() const& { return text_; }
    std::string Text() && { return std::move(text_); }

private:
    std::string text_;
};
