// The terminal's settings during the pause, put back however the wait ends.
#include "terminal_posix.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The person's settings, put back when the wait ends or the program is stopped.
termios found_settings;
// The program's key mode, as last set.
termios key_settings;
volatile sig_atomic_t key_mode = 0;
// Whether the terminal shows the person's settings, which are then read afresh when key
// mode is taken again; after a stop that could not put them back it may still show the
// program's own.
volatile sig_atomic_t settings_are_persons = 1;
// Set while the program changes the terminal's settings: a SIGTTOU then is the
// terminal's refusal, because it belongs to another job.
volatile sig_atomic_t changing_terminal = 0;
volatile sig_atomic_t terminal_refused = 0;
// Whether the question is the last thing the terminal shows, so that a line end is owed,
// and how long it is, from the start of its line.
volatile sig_atomic_t question_shown = 0;
std::size_t question_length = 0;

// Whether SIGTTOU has a handler, which can then tell the program that the terminal
// refused a change. Ignored or held off, it lets the terminal be changed from the
// background, and only the foreground check guards it.
bool refusal_signalled()
{
    struct sigaction action;
    sigaction(SIGTTOU, nullptr, &action);
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// A process outside the foreground of its controlling terminal that changes the
// terminal's settings draws SIGTTOU on its whole process group. The check spares the
// group that signal in the usual case; when the shell takes the terminal back just
// after it, the caught SIGTTOU makes the change fail, where by default it would stop the
// program in the middle of a handler.
Change set_terminal(int when, const termios &settings)
{
    if (!in_foreground())
        return Change::refused;
    sigset_t sigttou;
    sigemptyset(&sigttou);
    sigaddset(&sigttou, SIGTTOU);
    sigset_t held;
    terminal_refused = 0;
    changing_terminal = 1;
    // Held off as the other signals are, SIGTTOU would let the change through from the
    // background.
    const bool unblock = refusal_signalled();
    if (unblock)
        sigprocmask(SIG_UNBLOCK, &sigttou, &held);
    Change change = Change::made;
    int error = 0;
    while (tcsetattr(STDIN_FILENO, when, &settings) != 0) {
        error = errno;
        if (error != EINTR) {
            change = Change::failed;
            break;
        }
        if (terminal_refused) {
            change = Change::refused;
            break;
        }
    }
    if (unblock)
        sigprocmask(SIG_SETMASK, &held, nullptr);
    changing_terminal = 0;
    errno = error;
    return change;
}

// Whether the terminal still shows the key mode.
bool shows_key_mode()
{
    termios shown;
    if (tcgetattr(STDIN_FILENO, &shown) != 0)
        return false;
    constexpr tcflag_t kLocal = ICANON | ECHO | IEXTEN | ISIG;
    return (shown.c_lflag & kLocal) == (key_settings.c_lflag & kLocal) &&
           (shown.c_iflag & IXON) == (key_settings.c_iflag & IXON) &&
           shown.c_cc[VMIN] == key_settings.c_cc[VMIN] &&
           shown.c_cc[VTIME] == key_settings.c_cc[VTIME];
}

} // namespace

// A terminal that is not the controlling one has no foreground to be outside of.
bool in_foreground()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

bool leads_terminals_session()
{
    return tcgetsid(STDIN_FILENO) == getpid();
}

// The settings to put back are read now, so that what the person changed while the
// program was stopped stays.
Change take_key_mode()
{
    termios persons = found_settings;
    if (settings_are_persons && tcgetattr(STDIN_FILENO, &persons) != 0)
        return Change::failed;
    termios keys = persons;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    // On a terminal that is not the program's controlling one, the keys that send signals
    // signal some other job, or none, and would leave the program waiting on a terminal
    // that is no longer its own: there they are keys like any other.
    if (tcgetsid(STDIN_FILENO) != getsid(0))
        keys.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    // Ctrl-S and Ctrl-Q are keys like any other, not flow control.
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    const Change change = set_terminal(TCSAFLUSH, keys);
    if (change == Change::made) {
        found_settings = persons;
        key_settings = keys;
        key_mode = 1;
    }
    return change;
}

bool in_key_mode()
{
    return key_mode;
}

// The shell may have put its own settings in place of the key mode.
bool still_in_key_mode()
{
    if (key_mode && !shows_key_mode()) {
        key_mode = 0;
        settings_are_persons = 1;
    }
    return key_mode;
}

Change give_terminal_back()
{
    question_shown = 0;
    if (!key_mode)
        return Change::made;
    key_mode = 0;
    const Change change = set_terminal(TCSANOW, found_settings);
    settings_are_persons = change == Change::made;
    return change;
}

// Elsewhere each byte is a character of its own.
bool sends_utf8()
{
#ifdef IUTF8
    return (key_settings.c_iflag & IUTF8) != 0;
#else
    return false;
#endif
}

// Its carriage return, as the terminal maps it.
std::string enter_key()
{
    return (key_settings.c_iflag & ICRNL) != 0 ? "\n" : "\r";
}

// Written whole: a write cut short or interrupted goes on with the rest.
bool show_question(const char *question)
{
    const char *rest = question;
    std::size_t left = std::strlen(question);
    question_length = left;
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, rest, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        rest += written;
        left -= static_cast<std::size_t>(written);
    }
    question_shown = 1;
    return true;
}

// Where the terminal is the program's, so that what is written next starts a line of its
// own. Some shells end the line of a job they have seen stop or end themselves, others
// write straight on: the line is filled to the right margin, where a terminal moves on
// to the next line only with the next character, and a line end then takes it to the
// start of the next line all the same. Where the width is not known, a line end ends it.
void end_question_line()
{
    if (!question_shown || !in_foreground())
        return;
    // Unwritten, as on a terminal that has hung up, it changes nothing.
    winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, "\n", 1);
        return;
    }
    static const char kSpaces[] =
        "                                                                ";
    std::size_t left = (size.ws_col - question_length % size.ws_col) % size.ws_col;
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, kSpaces, std::min(left, sizeof kSpaces - 1));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        left -= static_cast<std::size_t>(written);
    }
}

bool note_refusal()
{
    if (changing_terminal)
        terminal_refused = 1;
    return changing_terminal;
}
