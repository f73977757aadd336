// The console on Windows: the pause is the command interpreter's PAUSE, handed only a
// key that was pressed to close the window.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "console.hpp"

namespace {

// A key pressed this soon after the result, such as a second Enter after the number
// typed by reflex, was not pressed to close the window.
constexpr DWORD kReflexMilliseconds = 300;

// A key held down first repeats only after a delay, up to this long (Windows' longest
// setting): until then the Enter that answered the number may still be held, and its
// first repeat is dropped.
constexpr DWORD kFirstRepeatMilliseconds = 1000;

// How often the program looks whether PAUSE's text has appeared.
constexpr DWORD kLookMilliseconds = 5;

// A key held down repeats at the keyboard's rate, 2.5 to 30 times a second on Windows
// and about 25 under X: pressed again this soon, the same key is taken as a repeat.
constexpr DWORD kRepeatMilliseconds = 100;

// A key that reaches the console this soon after PAUSE's text came there was pressed
// before anyone could read the text: the window may draw it a while after the console
// has it (a terminal's under Wine, a busy machine's), and no one reacts to it so fast.
constexpr DWORD kDrawMilliseconds = 150;

// What is left at `now` of `limit` milliseconds from `since`.
DWORD left_of(DWORD limit, DWORD since, DWORD now)
{
    const DWORD passed = now - since;
    return passed < limit ? limit - passed : 0;
}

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
    const DWORD limit = last.released ? kRepeatMilliseconds : kFirstRepeatMilliseconds;
    return left_of(limit, last.pressed, now);
}

// Keys that only change what other keys do answer nothing, as with PAUSE's own reading.
bool changes_other_keys(WORD key)
{
    switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// Since when, and how long after, a key pressed may answer PAUSE.
struct Answering {
    DWORD since;
    DWORD wait;
};

enum class Taken { kDropped, kAnswer, kFailed };

// Takes the records waiting in the console's input, and tells from their keys which
// was pressed last and whether it has been let go. With `answering`, a key pressed
// once its wait is over and no key is held answers: it is put in `answer`, and what
// came after it is left waiting.
Taken take_waiting_keys(HANDLE input, LastKey &last, const Answering *answering,
                        KEY_EVENT_RECORD &answer)
{
    DWORD waiting;
    if (!GetNumberOfConsoleInputEvents(input, &waiting))
        return Taken::kFailed;
    for (; waiting > 0; --waiting) {
        INPUT_RECORD record;
        DWORD count;
        if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0)
            return Taken::kFailed;
        if (record.EventType != KEY_EVENT)
            continue;
        const KEY_EVENT_RECORD &key = record.Event.KeyEvent;
        if (changes_other_keys(key.wVirtualKeyCode))
            continue;
        const DWORD now = GetTickCount();
        if (!key.bKeyDown) {
            if (key.wVirtualKeyCode == last.key)
                last.released = true;
        } else if (answering && left_of(answering->wait, answering->since, now) == 0 &&
                   hold_left(last, now) == 0) {
            answer = key;
            return Taken::kAnswer;
        } else {
            last = {key.wVirtualKeyCode, now, false};
        }
    }
    return Taken::kDropped;
}

// Drops every key that reaches the console's input in the reflex time after the
// result, and after it while a key is held down: until it is let go, or its repeats
// stop. The Enter that ended the number's line may be held too. False if the input
// cannot be read.
bool drop_reflex_and_held_keys(HANDLE input, LastKey &last)
{
    const DWORD start = GetTickCount();
    KEY_EVENT_RECORD unused;
    for (;;) {
        if (take_waiting_keys(input, last, nullptr, unused) == Taken::kFailed)
            return false;
        const DWORD now = GetTickCount();
        const DWORD left = std::max(left_of(kReflexMilliseconds, start, now), hold_left(last, now));
        if (left == 0)
            return true;
        WaitForSingleObject(input, left);
    }
}

// The cursor as it stood before PAUSE began: its text moves it on from the credit line.
struct Screen {
    HANDLE output;
    COORD cursor;
};

bool text_shown(const Screen &screen)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    return !GetConsoleScreenBufferInfo(screen.output, &info) ||
           info.dwCursorPosition.X != screen.cursor.X || info.dwCursorPosition.Y != screen.cursor.Y;
}

// Waits, while PAUSE runs, for the key that answers it: one pressed once PAUSE's text
// has been on the screen for the drawing time (at once, where standard output is no
// screen), with no key held. False if PAUSE has ended first, or the input cannot be
// read.
bool wait_for_answer(HANDLE input, LastKey &last, const Screen *screen, HANDLE pause,
                     KEY_EVENT_RECORD &answer)
{
    Answering answering{GetTickCount(), 0};
    bool shown = !screen;
    const HANDLE woken_by[] = {pause, input};
    for (;;) {
        // Looked at before the keys are taken, so that none that came before the text
        // is taken for one that came after it.
        if (!shown && text_shown(*screen)) {
            shown = true;
            answering = {GetTickCount(), kDrawMilliseconds};
        }
        switch (take_waiting_keys(input, last, shown ? &answering : nullptr, answer)) {
        case Taken::kAnswer:
            return true;
        case Taken::kFailed:
            return false;
        case Taken::kDropped:
            break;
        }
        if (WaitForMultipleObjects(2, woken_by, FALSE, shown ? INFINITE : kLookMilliseconds) ==
            WAIT_OBJECT_0)
            return false;
    }
}

// Puts a new pipe in the place of standard input, for the C runtime, whose standard
// input a program it starts may take as its own, and for Windows alike; returns the
// pipe's end to write to, or nullptr where that cannot be done.
HANDLE pipe_as_standard_input()
{
    HANDLE reading;
    HANDLE writing;
    if (!CreatePipe(&reading, &writing, nullptr, 0))
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(reading), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(reading);
        CloseHandle(writing);
        return nullptr;
    }
    // The copy on standard input is the one the command interpreter inherits.
    const bool moved = _dup2(fd, 0) == 0;
    _close(fd);
    if (!moved) {
        CloseHandle(writing);
        return nullptr;
    }
    return writing;
}

// Hands PAUSE the key that answered it, in the console's code page.
void hand_over(HANDLE pipe, const KEY_EVENT_RECORD &key)
{
    if (key.uChar.UnicodeChar == 0)
        return;
    char bytes[8];
    const int length = WideCharToMultiByte(GetConsoleCP(), 0, &key.uChar.UnicodeChar, 1, bytes,
                                           sizeof bytes, nullptr, nullptr);
    DWORD written;
    if (length > 0)
        WriteFile(pipe, bytes, static_cast<DWORD>(length), &written, nullptr);
}

void run_pause()
{
    // The command interpreter's own PAUSE, in the user's language; if it fails, the
    // program simply ends.
    static_cast<void>(std::system("PAUSE"));
}

DWORD WINAPI run_pause_beside(void *)
{
    run_pause();
    return 0;
}

// Runs PAUSE with a pipe for its input, and hands it through the pipe the key from the
// console that answers; false, PAUSE not run, where that cannot be done. Reading the
// console itself, PAUSE would take a key that came however soon after its text, before
// the window could show the text.
bool pause_answered_through_pipe(LastKey &last)
{
    const int console_input = _dup(0);
    if (console_input < 0)
        return false;
    const HANDLE pipe = pipe_as_standard_input();
    HANDLE pause = nullptr;
    if (pipe) {
        // With standard output in a file, PAUSE's text goes there and nothing on the
        // screen tells when it is shown: the reflex time alone is waited for.
        Screen screen{GetStdHandle(STD_OUTPUT_HANDLE), {}};
        CONSOLE_SCREEN_BUFFER_INFO info{};
        const bool on_screen = GetConsoleScreenBufferInfo(screen.output, &info);
        screen.cursor = info.dwCursorPosition;
        pause = CreateThread(nullptr, 0, run_pause_beside, nullptr, 0, nullptr);
        const HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(console_input));
        KEY_EVENT_RECORD answer;
        if (pause && wait_for_answer(input, last, on_screen ? &screen : nullptr, pause, answer))
            hand_over(pipe, answer);
        // PAUSE returns at the end of its input, whatever it read.
        CloseHandle(pipe);
        if (pause) {
            WaitForSingleObject(pause, INFINITE);
            CloseHandle(pause);
        }
    }
    _dup2(console_input, 0);
    _close(console_input);
    return pause != nullptr;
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
    // be read. Only a console's own input is looked at; piped or redirected input,
    // which PAUSE reads as it is, is left alone.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(input, &mode)) {
        run_pause();
        return;
    }
    // PAUSE starts only after the reflex time, and once no key is held, so that its
    // text shows when a key may answer it.
    LastKey last{VK_RETURN, GetTickCount(), false};
    if (!drop_reflex_and_held_keys(input, last) || !pause_answered_through_pipe(last))
        run_pause();
}
