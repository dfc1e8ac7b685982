#include "cli/list_texts.h"

#include "resources/templates.h"

std::string ListText(unsigned firstText, int index) {
    for (const StringTableEntry& entry : StringTable()) {
        if (entry.id != firstText + static_cast<unsigned>(index))
            continue;
        std::string text = entry.text;
        text.erase(0, text.find_first_not_of(' '));
        return text;
    }
    return {};
}
