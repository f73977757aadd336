// The console on Windows: the pause is the command interpreter's PAUSE, kept from
// taking a key that was not pressed to close the window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "console.hpp"

namespace {

// How often the watch looks whether PAUSE's text has appeared.
constexpr DWORD kLookMilliseconds = 5;

// A key held down repeats at the keyboard's rate, 2.5 to 30 times a second on Windows
// and about 25 under X: pressed again this soon, the same key is taken as a repeat.
constexpr DWORD kRepeatMilliseconds = 100;

// The last key pressed: when it was pressed or last repeated, and whether the console
// has told of its release since. A console on a terminal tells of a release with
// every key, so there only the repeats show that a key is held.
struct LastKey {
    WORD key;
    DWORD pressed;
    bool released;
};

// How long from `now` the last key may still be held down.
DWORD hold_left(const LastKey &last, DWORD now)
{
    // Not yet let go, a key may still repeat.
    const DWORD limit =
        last.released ? kRepeatMilliseconds : static_cast<DWORD>(kFirstRepeatMilliseconds);
    const DWORD since = now - last.pressed;
    return since < limit ? limit - since : 0;
}

// Takes every record waiting in the console's input, and tells from its keys which
// was pressed last and whether it has been let go; false if the input cannot be read.
bool drop_waiting_keys(HANDLE input, LastKey &last)
{
    DWORD waiting;
    if (!GetNumberOfConsoleInputEvents(input, &waiting))
        return false;
    for (; waiting > 0; --waiting) {
        INPUT_RECORD record;
        DWORD count;
        if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0)
            return false;
        if (record.EventType != KEY_EVENT)
            continue;
        const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
        if (key.bKeyDown)
            last = {key.wVirtualKeyCode, GetTickCount(), false};
        else if (key.wVirtualKeyCode == last.key)
            last.released = true;
    }
    return true;
}

// Drops every key that reaches the console's input in the reflex time after the
// result, and after it while a key is held down: until it is let go, or its repeats
// stop. The Enter that ended the number's line may be held too.
void drop_reflex_and_held_keys(HANDLE input)
{
    const DWORD start = GetTickCount();
    LastKey last{VK_RETURN, start, false};
    for (;;) {
        if (!drop_waiting_keys(input, last))
            return;
        const DWORD now = GetTickCount();
        const DWORD elapsed = now - start;
        const DWORD reflex_left = elapsed < static_cast<DWORD>(kReflexMilliseconds)
                                      ? static_cast<DWORD>(kReflexMilliseconds) - elapsed
                                      : 0;
        const DWORD left = std::max(reflex_left, hold_left(last, now));
        if (left == 0)
            return;
        WaitForSingleObject(input, left);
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
// once the text has moved the cursor on from the credit line, or PAUSE has returned;
// it looks before it drops, so that a key pressed once the text shows is PAUSE's.
DWORD WINAPI drop_keys_until_pause_shows(void *argument)
{
    const Watch &watch = *static_cast<const Watch *>(argument);
    const HANDLE woken_by[] = {watch.done, watch.input};
    do {
        if (cursor_moved(watch))
            return 0;
        FlushConsoleInputBuffer(watch.input);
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
    // PAUSE starts only after the reflex time, and once no key is held: once it waits
    // for a key, a key reaches it before anyone else could drop it.
    drop_reflex_and_held_keys(input);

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
