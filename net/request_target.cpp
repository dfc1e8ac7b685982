// Request targets taken apart by hand, as Boost 1.74 has no URL library.
#include "net/request_target.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only printable ASCII comes out: a control byte or a byte above 7E has no
// place in a unit's address, nor anywhere else a server of ours reads.
std::optional<std::string> Decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            if (text.size() - i < 3)
                return std::nullopt;
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c < 0x20 || c > 0x7E)
            return std::nullopt;
        decoded += c;
    }
    return decoded;
}

} // namespace

std::optional<RequestTarget> ParseRequestTarget(std::string_view target, std::string& why) {
    RequestTarget parsed;
    std::size_t question = target.find('?');
    parsed.path = std::string(target.substr(0, question));
    if (parsed.path.empty() || parsed.path[0] != '/') {
        why = "the request target is not a path";
        return std::nullopt;
    }
    if (question == std::string_view::npos)
        return parsed;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        std::size_t equals = pair.find('=');
        std::optional<std::string> name = Decode(pair.substr(0, equals));
        std::optional<std::string> value =
            Decode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!name || !value || name->empty()) {
            parsed.query.clear();
            parsed.queryFault = "the query is not NAME=VALUE pairs of printable characters";
            break;
        }
        if (!parsed.query.emplace(*name, *value).second) {
            parsed.query.clear();
            parsed.queryFault = "\"" + *name + "\" is given more than once";
            break;
        }
    }
    return parsed;
}
