// Stands in for the keyboard of a console on Windows, which tells of a key held down by
// its repeats alone and of its release only once it is let go; a console on a terminal,
// as Wine's, tells of a release with every key.
//
// keyboard LOG PROGRAM STEP...: starts PROGRAM in its own console, and takes the steps
// in turn: "=TEXT" waits until the console's window shows TEXT; "MS+KEY" and "MS-KEY"
// write into the console's input, MS milliseconds after the step before, that KEY (a
// letter, a digit, "enter" or "shift") went down or came up. Once done, it writes into the file LOG
// how late each step was, in milliseconds, one a line: a text by how long it went
// unseen between two looks, a key by how long after its time it was written. It ends
// with PROGRAM's exit status.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

namespace {

constexpr DWORD kLookMilliseconds = 2;

// Whether the console's window shows `text`, on one of its lines.
bool shows(HANDLE screen, const std::string &text)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info))
        return false;
    // The window's lines one after the other, read at one go.
    const auto rows = static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    std::string lines(static_cast<std::size_t>(info.dwSize.X) * rows, ' ');
    DWORD count;
    if (!ReadConsoleOutputCharacterA(screen, &lines[0], static_cast<DWORD>(lines.size()),
                                     COORD{0, info.srWindow.Top}, &count))
        return false;
    lines.resize(count);
    return lines.find(text) != std::string::npos;
}

// How long the text went unseen between the two looks around its coming.
DWORD wait_for(HANDLE screen, const std::string &text)
{
    DWORD looked = GetTickCount();
    for (;;) {
        const DWORD now = GetTickCount();
        const DWORD unseen = now - looked;
        looked = now;
        if (shows(screen, text))
            return unseen;
        Sleep(kLookMilliseconds);
    }
}

// A letter's or a digit's key, whose key code is its capital, Enter's or Shift's.
void write_key(HANDLE input, const std::string &name, bool down)
{
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD &key = record.Event.KeyEvent;
    key.bKeyDown = down;
    key.wRepeatCount = 1;
    if (name == "enter") {
        key.wVirtualKeyCode = VK_RETURN;
        key.uChar.UnicodeChar = L'\r';
    } else if (name == "shift") {
        key.wVirtualKeyCode = VK_SHIFT;
        key.dwControlKeyState = down ? SHIFT_PRESSED : 0;
    } else {
        key.wVirtualKeyCode = static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0])));
        key.uChar.UnicodeChar = static_cast<WCHAR>(name[0]);
    }
    DWORD written;
    WriteConsoleInputW(input, &record, 1, &written);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: keyboard LOG PROGRAM STEP...\n", stderr);
        return 2;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program;
    std::string command = std::string("\"") + argv[2] + "\"";
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &program)) {
        std::fprintf(stderr, "keyboard: %s does not start\n", argv[2]);
        return 2;
    }

    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE screen = GetStdHandle(STD_OUTPUT_HANDLE);
    std::vector<DWORD> late;
    DWORD due = GetTickCount();
    for (int step = 3; step < argc; ++step) {
        const std::string what = argv[step];
        if (what[0] == '=') {
            late.push_back(wait_for(screen, what.substr(1)));
            due = GetTickCount();
            continue;
        }
        const std::size_t sign = what.find_first_of("+-");
        due += std::strtoul(what.c_str(), nullptr, 10);
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(due - now) > 0)
            Sleep(due - now);
        write_key(input, what.substr(sign + 1), what[sign] == '+');
        late.push_back(GetTickCount() - due);
    }

    // Written whole under another name first, so that the test never reads half of it.
    const std::string log = argv[1];
    const std::string partial = log + ".partial";
    if (FILE *file = std::fopen(partial.c_str(), "w")) {
        for (const DWORD milliseconds : late)
            std::fprintf(file, "%lu\n", static_cast<unsigned long>(milliseconds));
        std::fclose(file);
        MoveFileExA(partial.c_str(), log.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    WaitForSingleObject(program.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(program.hProcess, &status);
    return static_cast<int>(status);
}
