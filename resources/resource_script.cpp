// Writes the Windows resource script of the console from the templates and
// the string table held in this folder, and the icon file it names, so that a
// Windows build compiles the very same windows and texts into the program.
//
//   korrin-rc OUTPUT_FOLDER MANIFEST_FILE
//
// writes OUTPUT_FOLDER/korrin.rc and OUTPUT_FOLDER/korrin.ico.
#include "resources/resource_ids.h"
#include "resources/templates.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

#include "resources/korrin-16.xpm"
#include "resources/korrin-32.xpm"

constexpr int kIconGroup = 123;
constexpr DWORD kVisibleChild = WS_CHILD | 0x10000000u; // WS_VISIBLE

struct Version {
    const char* text;
    const char* commas;
};
constexpr Version kFileVersion = {"1.0.1711.30", "1,0,1711,30"};
constexpr Version kProductVersion = {KORRIN_PRODUCT_VERSION, KORRIN_PRODUCT_VERSION_COMMAS}; // from CMake
constexpr const char* kProgramName = "Korrin";

const char* ClassName(ControlClass kind) {
    switch (kind) {
    case ControlClass::Edit:
        return "EDIT";
    case ControlClass::Button:
        return "BUTTON";
    case ControlClass::Static:
        return "STATIC";
    case ControlClass::ComboBox:
        return "COMBOBOX";
    }
    return "STATIC";
}

// A string as the resource compiler reads it: quotes doubled, backslashes
// escaped; the script is UTF-8 throughout.
std::string Quoted(const char* text) {
    std::string quoted = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"')
            quoted += "\"\"";
        else if (*c == '\\')
            quoted += "\\\\";
        else
            quoted += *c;
    }
    return quoted + "\"";
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string Language(WORD tag) {
    char text[32];
    std::snprintf(text, sizeof text, "LANGUAGE 0x%02X, 0x%02X", tag & 0x3FF, tag >> 10);
    return text;
}

void WriteDialog(std::ostream& out, const DialogTemplate& dialog) {
    out << Language(dialog.language) << "\n";
    out << dialog.number << " DIALOGEX 0, 0, " << dialog.cx << ", " << dialog.cy << "\n";
    out << "STYLE " << Hex(dialog.style) << "\n";
    if (dialog.caption != nullptr)
        out << "CAPTION " << Quoted(dialog.caption) << "\n";
    out << "FONT " << kDialogFontPoints << ", " << Quoted(kDialogFontFace) << ", 400, 0, 0x1\n";
    out << "BEGIN\n";
    for (const ControlTemplate& control : dialog.controls)
        out << "    CONTROL " << Quoted(control.text) << ", " << control.id << ", " << Quoted(ClassName(control.kind))
            << ", " << Hex(kVisibleChild | control.style) << ", " << control.x << ", " << control.y << ", "
            << control.cx << ", " << control.cy << ", " << Hex(control.exStyle) << "\n";
    out << "END\n\n";
}

void WriteStringTable(std::ostream& out) {
    out << Language(kStringTableLanguage) << "\nSTRINGTABLE\nBEGIN\n";
    for (const StringTableEntry& entry : StringTable())
        out << "    " << entry.id << ", " << Quoted(entry.text) << "\n";
    out << "END\n\n";
}

void WriteVersion(std::ostream& out) {
    out << Language(kLanguageEnglishUs) << "\n"
        << "1 VERSIONINFO\n"
        << "FILEVERSION " << kFileVersion.commas << "\n"
        << "PRODUCTVERSION " << kProductVersion.commas << "\n"
        << "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n"
        << "BEGIN\n    BLOCK \"StringFileInfo\"\n    BEGIN\n        BLOCK \"040904B0\"\n        BEGIN\n";
    const std::pair<const char*, std::string> fields[] = {
        {"FileDescription", kProgramName},         {"FileVersion", kFileVersion.text},
        {"InternalName", "korrin"},                {"OriginalFilename", "korrin.exe"},
        {"ProductName", kProgramName},             {"ProductVersion", kProductVersion.text},
    };
    for (const auto& [name, value] : fields)
        out << "            VALUE " << Quoted(name) << ", " << Quoted(value.c_str()) << "\n";
    out << "        END\n    END\n    BLOCK \"VarFileInfo\"\n    BEGIN\n"
        << "        VALUE \"Translation\", 0x409, 1200\n    END\nEND\n\n";
}

// ---- The icon: the two XPM drawings as 16-colour images of one .ico file.

struct IconImage {
    int size;
    std::vector<std::uint8_t> data; // BITMAPINFOHEADER, palette, colour and mask bits
};

void Put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Colours are "c #RRGGBB" or "c None" (transparent); one character a pixel.
IconImage FromXpm(const char* const* xpm) {
    int width = 0, height = 0, colours = 0, perPixel = 0;
    std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel);
    std::map<char, int> index;
    std::vector<std::uint32_t> palette;
    std::map<char, bool> transparent;
    for (int i = 1; i <= colours; ++i) {
        char key = xpm[i][0];
        std::string value = std::string(xpm[i]).substr(4);
        transparent[key] = value == "None";
        index[key] = static_cast<int>(palette.size());
        palette.push_back(transparent[key] ? 0 : static_cast<std::uint32_t>(std::stoul(value.substr(1), nullptr, 16)));
    }
    palette.resize(16, 0);
    IconImage image{width, {}};
    std::vector<std::uint8_t>& out = image.data;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height * 2)); // colour bits, then the mask
    Put16(out, 1);
    Put16(out, 4);
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);
    for (std::uint32_t rgb : palette) {
        out.push_back(rgb & 0xFF); // blue, green, red, reserved
        out.push_back((rgb >> 8) & 0xFF);
        out.push_back((rgb >> 16) & 0xFF);
        out.push_back(0);
    }
    const int colourRow = ((width * 4 + 31) / 32) * 4;
    const int maskRow = ((width + 31) / 32) * 4;
    for (int y = height - 1; y >= 0; --y) { // bottom row first
        std::vector<std::uint8_t> row(static_cast<std::size_t>(colourRow), 0);
        for (int x = 0; x < width; ++x)
            row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(index[xpm[1 + colours + y][x]] << (x % 2 ? 0 : 4));
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = height - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskRow), 0);
        for (int x = 0; x < width; ++x)
            if (transparent[xpm[1 + colours + y][x]])
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return image;
}

std::vector<std::uint8_t> IconFile(const std::vector<IconImage>& images) {
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1); // an icon
    Put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const IconImage& image : images) {
        out.push_back(static_cast<std::uint8_t>(image.size));
        out.push_back(static_cast<std::uint8_t>(image.size));
        out.push_back(16); // colours
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 4);
        Put32(out, static_cast<std::uint32_t>(image.data.size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const IconImage& image : images)
        out.insert(out.end(), image.data.begin(), image.data.end());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korrin-rc OUTPUT_FOLDER MANIFEST_FILE\n");
        return 2;
    }
    std::string folder = argv[1];
    std::ostringstream script;
    script << "// Made by korrin-rc from the templates and texts in resources/.\n"
           << "#pragma code_page(65001)\n\n";
    for (const DialogTemplate& dialog : DialogTemplates())
        WriteDialog(script, dialog);
    WriteStringTable(script);
    WriteVersion(script);
    script << Language(kLanguageEnglishUs) << "\n"
           << kIconGroup << " ICON " << Quoted((folder + "/korrin.ico").c_str()) << "\n"
           << "1 24 " << Quoted(argv[2]) << "\n"; // the manifest (RT_MANIFEST)
    std::ofstream(folder + "/korrin.rc", std::ios::binary) << script.str();
    std::vector<std::uint8_t> icon = IconFile({FromXpm(korrin_16_xpm), FromXpm(korrin_32_xpm)});
    std::ofstream(folder + "/korrin.ico", std::ios::binary)
        .write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
    return 0;
}
