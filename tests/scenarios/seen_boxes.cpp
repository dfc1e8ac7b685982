#include "tests/scenarios/operator.h"

#include <deque>

namespace {

struct SeenBox {
    std::string caption;
    std::string text;
};
std::deque<SeenBox> seenBoxes;

} // namespace

void RecordMessageBox(std::string caption, std::string text) {
    seenBoxes.push_back({std::move(caption), std::move(text)});
}

void ForgetMessageBoxes() { seenBoxes.clear(); }

bool AnswerMessageBox(HWND, std::string& caption, std::string& text) {
    if (seenBoxes.empty())
        return false;
    caption = seenBoxes.front().caption;
    text = seenBoxes.front().text;
    seenBoxes.pop_front();
    return true;
}
