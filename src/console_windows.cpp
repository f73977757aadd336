#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "console.hpp"

namespace {

// How often the watch looks whether PAUSE's text has appeared.
constexpr DWORD kLookMilliseconds = 5;

// Drops every key that reaches the console's input within `milliseconds`.
void drop_keys_for(HANDLE input, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    for (;;) {
        FlushConsoleInputBuffer(input);
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds)
            return;
        WaitForSingleObject(input, milliseconds - elapsed);
    }
}

struct Watch {
    HANDLE input;
    HANDLE screen;
    COORD cursor; // where the cursor stood before PAUSE began
    HANDLE done;  // set once PAUSE has returned
};

bool cursor_moved(const Watch &watch)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return !GetConsoleScreenBufferInfo(watch.screen, &info) ||
           info.dwCursorPosition.X != watch.cursor.X || info.dwCursorPosition.Y != watch.cursor.Y;
}

// The command interpreter takes a moment to start and show PAUSE's text; a key that
// arrives meanwhile is dropped as it arrives, before PAUSE can read it. The watch ends
// once the text has moved the cursor on from the credit line, or PAUSE has returned.
DWORD WINAPI drop_keys_until_pause_shows(void *argument)
{
    const Watch &watch = *static_cast<const Watch *>(argument);
    const HANDLE woken_by[] = {watch.done, watch.input};
    do {
        FlushConsoleInputBuffer(watch.input);
        if (cursor_moved(watch))
            return 0;
    } while (WaitForMultipleObjects(2, woken_by, FALSE, kLookMilliseconds) != WAIT_OBJECT_0);
    return 0;
}

void run_pause()
{
    // The command interpreter's own PAUSE, in the user's language; if it fails, the
    // program simply ends.
    static_cast<void>(std::system("PAUSE"));
}

} // namespace

void prepare_standard_input()
{
}

bool standard_input_failed()
{
    // A stream library that reads through C stdio learns of a read error only there.
    return std::ferror(stdin) != 0;
}

void leave_unread_input()
{
    // Standard input is in text mode, which turns CRLF into LF as it is read, so the
    // stream cannot tell which byte of the file it has reached; nothing is rewound.
}

void pause_before_exit()
{
    // Keys pressed right after the number, a second Enter by reflex say, would answer
    // PAUSE at once and close a window opened for the program before its result could
    // be read. Only a console's own input is dropped; piped or redirected input, which
    // PAUSE reads as it is, is left alone.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(input, &mode)) {
        run_pause();
        return;
    }
    // PAUSE starts only after the reflex time: once it waits for a key, a key reaches
    // it before anyone else could drop it.
    drop_keys_for(input, static_cast<DWORD>(kReflexMilliseconds));

    // With standard output in a file, PAUSE's text goes there and nothing on the screen
    // tells when it is shown: the reflex time alone is dropped.
    Watch watch{input, GetStdHandle(STD_OUTPUT_HANDLE), {}, nullptr};
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE watcher = nullptr;
    if (GetConsoleScreenBufferInfo(watch.screen, &info)) {
        watch.cursor = info.dwCursorPosition;
        watch.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (watch.done)
            watcher = CreateThread(nullptr, 0, drop_keys_until_pause_shows, &watch, 0, nullptr);
    }
    run_pause();
    if (watcher) {
        SetEvent(watch.done);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
    }
    if (watch.done)
        CloseHandle(watch.done);
}
