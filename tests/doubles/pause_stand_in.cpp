// Stands in for the command interpreter that std::system reaches through COMSPEC, so
// that the console test decides when PAUSE's text shows: it reads its key as the
// interpreter's PAUSE does, and tells which key that was.
//
// With PAUSE_STAND_IN_DIR naming a folder, it makes the file "started" there as it
// starts, shows its text once the file "show" is there, and writes the key it read
// into the file "key". Made only after it started, "show" waits too for the console's
// input (not its own, where the program may have put a pipe) to be empty, as the
// program empties it of keys typed before the text, for at most a few seconds: so the
// machine's being slow to drop them is not taken for their not being dropped. The
// input counts as empty once seen so, look after look, for a while longer than a busy
// machine may take to pass a typed key on to the console.
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

constexpr DWORD kLookMilliseconds = 2;
// A look this long after the last one was late: what came between went unseen.
constexpr DWORD kLateLookMilliseconds = 40;
// How long the console's input must stay empty, and how long to wait for that at most.
constexpr DWORD kEmptyMilliseconds = 150;
constexpr DWORD kEmptyAtMostMilliseconds = 5000;

void make_file(const std::string &path, const char *text, DWORD length)
{
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(file, text, length, &written, nullptr);
    CloseHandle(file);
}

void wait_for_empty_input(HANDLE input)
{
    const DWORD asked = GetTickCount();
    DWORD empty_since = asked;
    DWORD looked = asked;
    for (;;) {
        const DWORD now = GetTickCount();
        DWORD waiting;
        if (now - looked > kLateLookMilliseconds ||
            (GetNumberOfConsoleInputEvents(input, &waiting) && waiting > 0))
            empty_since = now;
        looked = now;
        if (now - empty_since >= kEmptyMilliseconds || now - asked >= kEmptyAtMostMilliseconds)
            return;
        Sleep(kLookMilliseconds);
    }
}

} // namespace

int main()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const char *folder = std::getenv("PAUSE_STAND_IN_DIR");
    const std::string signals = folder ? std::string(folder) + "\\" : "";
    if (folder) {
        const std::string show = signals + "show";
        const auto shown = [&show] {
            return GetFileAttributesA(show.c_str()) != INVALID_FILE_ATTRIBUTES;
        };
        // Looked at before "started" is made, after which the test may make "show" at
        // any moment: a stand-in slow to look again must not take it for one made before.
        const bool at_once = shown();
        make_file(signals + "started", "", 0);
        if (!at_once) {
            while (!shown())
                Sleep(kLookMilliseconds);
            wait_for_empty_input(CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        }
    }

    // As the interpreter's PAUSE: the text, then one character read with the console's
    // line editing and echo off.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    constexpr char kText[] = "Press any key to continue...";
    DWORD count;
    WriteFile(output, kText, sizeof kText - 1, &count, nullptr);
    DWORD mode;
    const bool console = GetConsoleMode(input, &mode);
    if (console)
        SetConsoleMode(input, 0);
    char key = 0;
    const bool read = ReadFile(input, &key, 1, &count, nullptr) && count == 1;
    if (console)
        SetConsoleMode(input, mode);
    WriteFile(output, "\r\n", 2, &count, nullptr);
    if (folder)
        make_file(signals + "key", &key, read ? 1 : 0);
    return 0;
}
