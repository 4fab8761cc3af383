// Shows one message box through the platform, as a program does, and prints its answer:
//   desktop_message_box_probe STYLE CAPTION TEXT
// STYLE is the box's style as a number (e.g. 0x104 for Yes/No with No as default); the
// caption and the text are ASCII.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/messagebox.h"

namespace {

std::u16string Wide(const char* ascii) {
    std::u16string text;
    for (const char* c = ascii; *c != '\0'; ++c) {
        text += static_cast<char16_t>(static_cast<unsigned char>(*c));
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: desktop_message_box_probe STYLE CAPTION TEXT\n", stderr);
        return 2;
    }
    const auto style = static_cast<UINT>(std::strtoul(argv[1], nullptr, 0));
    const int answer = MessageBoxW(nullptr, Wide(argv[3]).c_str(), Wide(argv[2]).c_str(), style);
    std::printf("%d\n", answer);
    return 0;
}
