// The console on POSIX: standard input left past the number, and the pause: one key,
// unechoed, read on the terminal of standard input, with the terminal's settings put
// back however the wait ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "console.hpp"

namespace {

constexpr char kQuestion[] = "Pritisnite bilo koju tipku za nastavak . . . ";

// Bytes that come within this time of the last are part of the same key: the rest of
// a UTF-8 letter, of an arrow's escape sequence, of a paste.
constexpr long kRestOfKeyNanoseconds = 100'000'000;

// Every signal whose default action ends the program and that can be caught, but the
// real-time ones, which are numbered only when the program runs.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The person's settings, put back when the wait ends or the program is stopped.
termios found_settings;
// Whether the terminal is in this program's key mode.
volatile sig_atomic_t in_key_mode = 0;
// Whether the terminal shows the person's settings, which are then read afresh when key
// mode is taken again; after a stop that could not put them back it may still show the
// program's own.
volatile sig_atomic_t settings_are_persons = 1;
// Set by SIGTTOU: the terminal refused a change because it belongs to another job.
volatile sig_atomic_t terminal_refused = 0;
// Set while the program stops itself; each continue after such a stop counts once.
volatile sig_atomic_t stopping = 0;
volatile sig_atomic_t stops = 0;

// The signals with a handler of the program's own during the wait, SIGTTOU aside. They
// are held off but where the wait waits, and each handler holds off the others.
sigset_t handled_signals;
// The signal mask that the program came with, in which it waits.
sigset_t came_with;
struct sigaction previous_actions[NSIG];
struct sigaction previous_sigttou;
bool sigttou_caught = false;

enum class Change { made, refused, failed };

// A process outside the foreground of its controlling terminal that changes the
// terminal's settings draws SIGTTOU on its whole process group. The check spares the
// group that signal in the usual case; when the shell takes the terminal back just
// after it, the caught SIGTTOU makes the change fail, where by default it would stop the
// program in the middle of a handler. A terminal that is not the controlling one has no
// foreground to be outside of.
Change set_terminal(int when, const termios &settings)
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground != -1 && foreground != getpgrp())
        return Change::refused;
    terminal_refused = 0;
    while (tcsetattr(STDIN_FILENO, when, &settings) != 0) {
        if (errno != EINTR)
            return Change::failed;
        if (terminal_refused)
            return Change::refused;
    }
    return Change::made;
}

// Keys typed before the question is asked do not answer it. The settings to put back
// are read now, so that what the person changed while the program was stopped stays.
Change take_key_mode()
{
    termios persons = found_settings;
    if (settings_are_persons && tcgetattr(STDIN_FILENO, &persons) != 0)
        return Change::failed;
    termios key_settings = persons;
    key_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    // Ctrl-S and Ctrl-Q are keys like any other, not flow control.
    key_settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    key_settings.c_cc[VMIN] = 1;
    key_settings.c_cc[VTIME] = 0;
    const Change change = set_terminal(TCSAFLUSH, key_settings);
    if (change == Change::made) {
        found_settings = persons;
        in_key_mode = 1;
    }
    return change;
}

// Refused, the terminal is the shell's again, and the shell keeps settings of its own.
void give_terminal_back()
{
    if (!in_key_mode)
        return;
    in_key_mode = 0;
    settings_are_persons = set_terminal(TCSANOW, found_settings) == Change::made;
}

void set_action(int signal_number, void (*handler)(int), const sigset_t &held_off,
                struct sigaction *previous = nullptr)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_mask = held_off;
    sigaction(signal_number, &action, previous);
}

// Stops the program as the signal's default action does, and tells whether it was
// continued: in an orphaned process group the system discards the stop. Signals are let
// in meanwhile, so that a stopped program ends at once on kill and continue.
bool stop(int signal_number, bool with_process_group)
{
    const sig_atomic_t stops_before = stops;
    sigset_t none;
    sigemptyset(&none);
    struct sigaction ours;
    set_action(signal_number, SIG_DFL, none, &ours);
    sigset_t stoppable = came_with;
    sigdelset(&stoppable, signal_number);
    sigdelset(&stoppable, SIGCONT);
    sigset_t held;
    sigprocmask(SIG_SETMASK, &stoppable, &held);
    stopping = 1;
    if (with_process_group)
        kill(0, signal_number);
    else
        raise(signal_number);
    stopping = 0;
    sigprocmask(SIG_SETMASK, &held, nullptr);
    sigaction(signal_number, &ours, nullptr);
    return stops != stops_before;
}

extern "C" void count_continue(int)
{
    if (stopping) {
        stopping = 0;
        stops = stops + 1;
    }
}

extern "C" void note_refusal(int)
{
    terminal_refused = 1;
}

extern "C" void give_terminal_back_and_stop(int)
{
    const int saved_errno = errno;
    give_terminal_back();
    stop(SIGTSTP, false);
    errno = saved_errno;
}

extern "C" void give_terminal_back_and_end(int signal_number)
{
    give_terminal_back();
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    set_action(signal_number, SIG_DFL, just_this);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
}

void handle_signals_while_waiting()
{
    sigemptyset(&handled_signals);
    for (const int signal_number : kEndingSignals)
        sigaddset(&handled_signals, signal_number);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&handled_signals, signal_number);
#endif
    sigaddset(&handled_signals, SIGTSTP);
    sigaddset(&handled_signals, SIGCONT);
    sigprocmask(SIG_BLOCK, &handled_signals, &came_with);

    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&handled_signals, signal_number) != 1)
            continue;
        sigaction(signal_number, nullptr, &previous_actions[signal_number]);
        // A signal the program was started to ignore stays ignored. SIGCONT continues
        // the program all the same, and is counted in any case.
        if (previous_actions[signal_number].sa_handler == SIG_IGN && signal_number != SIGCONT)
            continue;
        void (*handler)(int) = give_terminal_back_and_end;
        if (signal_number == SIGTSTP)
            handler = give_terminal_back_and_stop;
        else if (signal_number == SIGCONT)
            handler = count_continue;
        set_action(signal_number, handler, handled_signals);
    }

    // Ignored or held off, SIGTTOU lets the terminal be changed from the background, and
    // only the foreground check guards it.
    sigaction(SIGTTOU, nullptr, &previous_sigttou);
    sigttou_caught =
        previous_sigttou.sa_handler == SIG_DFL && sigismember(&came_with, SIGTTOU) == 0;
    if (sigttou_caught) {
        sigset_t none;
        sigemptyset(&none);
        set_action(SIGTTOU, note_refusal, none);
    }
}

// Signals that come meanwhile are held until the terminal is as it was found.
void restore_terminal_and_signals()
{
    give_terminal_back();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&handled_signals, signal_number) == 1)
            sigaction(signal_number, &previous_actions[signal_number], nullptr);
    }
    sigaction(SIGTTOU, &previous_sigttou, nullptr);
    sigprocmask(SIG_SETMASK, &came_with, nullptr);
}

// A job in the background that wants its terminal stops with its process group, as the
// system stops one that reads it, until it is brought to the foreground.
bool wait_for_foreground()
{
    return sigttou_caught && stop(SIGTTOU, true);
}

void ask()
{
    const ssize_t shown = write(STDOUT_FILENO, kQuestion, sizeof kQuestion - 1);
    static_cast<void>(shown); // unshown, the question still waits for its key
}

// One key may send several bytes; all that come together are taken, so that nothing of
// the key is left for whoever reads the terminal next. After the program has been
// stopped and continued, it asks again and waits for a new key. Tells whether it asked.
bool wait_for_key()
{
    bool asked = false;
    bool key_begun = false;
    sig_atomic_t stops_seen = stops;
    for (;;) {
        if (!in_key_mode) {
            const Change change = take_key_mode();
            if (change == Change::failed)
                return asked;
            if (change == Change::refused) {
                if (!wait_for_foreground())
                    return asked;
                continue;
            }
            key_begun = false;
        }
        if (!asked || stops != stops_seen) {
            stops_seen = stops;
            ask();
            asked = true;
        }

        // select rather than poll: some systems' poll does not take terminals.
        fd_set terminal;
        FD_ZERO(&terminal);
        FD_SET(STDIN_FILENO, &terminal);
        timespec rest_of_key = {0, kRestOfKeyNanoseconds};
        const int ready = pselect(STDIN_FILENO + 1, &terminal, nullptr, nullptr,
                                  key_begun ? &rest_of_key : nullptr, &came_with);
        if (ready == 0)
            return asked;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return asked;
        }
        // Another reader of the terminal may have taken the bytes meanwhile: the signals
        // are let in while the read might wait.
        sigset_t held;
        sigprocmask(SIG_SETMASK, &came_with, &held);
        char bytes[64];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        const int read_errno = errno;
        sigprocmask(SIG_SETMASK, &held, nullptr);
        if (got > 0)
            key_begun = true;
        else if (got == 0 || (read_errno != EINTR && read_errno != EAGAIN))
            return asked; // hung up, or the terminal has failed
    }
}

} // namespace

void pause_before_exit()
{
    // Only a person at a terminal needs the pause; piped runs must never hang.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return;
    handle_signals_while_waiting();
    const bool asked = wait_for_key();
    restore_terminal_and_signals();
    if (asked)
        std::cout << std::endl;
}

void leave_unread_input()
{
    // libstdc++'s file buffer reads ahead in blocks and can seek back to the first
    // byte it has not handed out.
    std::streambuf &input = *std::cin.rdbuf();
    const std::streampos used = input.pubseekoff(0, std::ios::cur, std::ios::in);
    if (used != std::streampos(-1))
        input.pubseekpos(used, std::ios::in);
    // A stream library that reads through C stdio (libc++) leaves its read-ahead
    // there, and POSIX has fflush put it back. glibc's exit does the same for every
    // input stream, so with glibc no test can tell this call is made; it is for C
    // libraries that rewind only when asked.
    std::fflush(stdin);
}
