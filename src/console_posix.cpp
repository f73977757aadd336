// The console on POSIX, the pause: one key, unechoed, read on the terminal of standard
// input, with the terminal's settings put back however the wait ends.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <iostream>

#include <sys/ioctl.h>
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

// The signals that stop a program from its terminal: Ctrl-Z, and a job in the background
// that reads it or changes its settings.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The person's settings, put back when the wait ends or the program is stopped.
termios found_settings;
// The program's key mode, as last set.
termios key_settings;
// Whether the terminal is in this program's key mode.
volatile sig_atomic_t in_key_mode = 0;
// Whether the terminal shows the person's settings, which are then read afresh when key
// mode is taken again; after a stop that could not put them back it may still show the
// program's own.
volatile sig_atomic_t settings_are_persons = 1;
// Set while the program changes the terminal's settings: a SIGTTOU then is the
// terminal's refusal, because it belongs to another job.
volatile sig_atomic_t changing_terminal = 0;
volatile sig_atomic_t terminal_refused = 0;
// Counts every SIGCONT, whoever stopped the program.
volatile sig_atomic_t continues = 0;

// The signals with a handler of the program's own during the wait. They are held off but
// where the wait waits, and each handler holds off the others.
sigset_t handled_signals;
// The signal mask that the program came with, in which it waits.
sigset_t came_with;
struct sigaction previous_actions[NSIG];
// Whether SIGTTOU can tell the program that the terminal refused a change. Ignored or
// held off, it lets the terminal be changed from the background, and only the
// foreground check guards it.
bool sigttou_caught = false;
// Whether the program can stop as a job in the background that reads its terminal does.
bool sigttin_stops = false;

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
    sigset_t sigttou;
    sigemptyset(&sigttou);
    sigaddset(&sigttou, SIGTTOU);
    sigset_t held;
    terminal_refused = 0;
    changing_terminal = 1;
    // Held off as the other signals are, SIGTTOU would let the change through from the
    // background.
    if (sigttou_caught)
        sigprocmask(SIG_UNBLOCK, &sigttou, &held);
    Change change = Change::made;
    while (tcsetattr(STDIN_FILENO, when, &settings) != 0) {
        if (errno != EINTR) {
            change = Change::failed;
            break;
        }
        if (terminal_refused) {
            change = Change::refused;
            break;
        }
    }
    if (sigttou_caught)
        sigprocmask(SIG_SETMASK, &held, nullptr);
    changing_terminal = 0;
    return change;
}

// Keys typed before the question is asked do not answer it. The settings to put back
// are read now, so that what the person changed while the program was stopped stays.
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
        in_key_mode = 1;
    }
    return change;
}

// Whether the terminal still shows the key mode: a stop the program could not see coming
// (SIGSTOP) leaves it there, and the shell may have put its own settings in its place.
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
    const sig_atomic_t continues_before = continues;
    sigset_t none;
    sigemptyset(&none);
    struct sigaction ours;
    set_action(signal_number, SIG_DFL, none, &ours);
    sigset_t stoppable = came_with;
    sigdelset(&stoppable, signal_number);
    sigdelset(&stoppable, SIGCONT);
    sigset_t held;
    sigprocmask(SIG_SETMASK, &stoppable, &held);
    if (with_process_group)
        kill(0, signal_number);
    else
        raise(signal_number);
    sigprocmask(SIG_SETMASK, &held, nullptr);
    sigaction(signal_number, &ours, nullptr);
    return continues != continues_before;
}

extern "C" void count_continue(int)
{
    continues = continues + 1;
}

extern "C" void give_terminal_back_and_stop(int signal_number)
{
    const int saved_errno = errno;
    give_terminal_back();
    stop(signal_number, false);
    errno = saved_errno;
}

// During the program's own change SIGTTOU is the terminal's refusal; from outside, it
// stops the program as Ctrl-Z does.
extern "C" void note_refusal_or_stop(int signal_number)
{
    if (changing_terminal)
        terminal_refused = 1;
    else
        give_terminal_back_and_stop(signal_number);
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

// Whether the signal takes its default action in the mask the program came with.
bool by_default(int signal_number, const sigset_t &mask)
{
    struct sigaction action;
    sigaction(signal_number, nullptr, &action);
    return action.sa_handler == SIG_DFL && sigismember(&mask, signal_number) == 0;
}

void handle_signals_while_waiting()
{
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigttou_caught = by_default(SIGTTOU, mask);
    sigttin_stops = by_default(SIGTTIN, mask);

    sigemptyset(&handled_signals);
    for (const int signal_number : kEndingSignals)
        sigaddset(&handled_signals, signal_number);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&handled_signals, signal_number);
#endif
    for (const int signal_number : kStoppingSignals)
        sigaddset(&handled_signals, signal_number);
    if (!sigttou_caught)
        sigdelset(&handled_signals, SIGTTOU);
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
        if (signal_number == SIGCONT)
            handler = count_continue;
        else if (signal_number == SIGTTOU)
            handler = note_refusal_or_stop;
        else if (signal_number == SIGTSTP || signal_number == SIGTTIN)
            handler = give_terminal_back_and_stop;
        set_action(signal_number, handler, handled_signals);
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
    sigprocmask(SIG_SETMASK, &came_with, nullptr);
}

// A job in the background that wants its terminal stops with its process group, as the
// system stops one that changes the terminal's settings or, where SIGTTOU cannot stop
// it, one that reads the terminal, until it is brought to the foreground.
bool wait_for_foreground()
{
    if (sigttou_caught)
        return stop(SIGTTOU, true);
    if (sigttin_stops)
        return stop(SIGTTIN, true);
    return false;
}

// Written whole: a write cut short or interrupted goes on with the rest.
bool ask()
{
    const char *rest = kQuestion;
    std::size_t left = sizeof kQuestion - 1;
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, rest, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        rest += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// How the wait ended.
struct Wait {
    bool asked = false;           // a line end is owed after the key
    bool question_failed = false; // the question could not be written
    bool hung_up = false;
};

// A terminal that has hung up reads as its end, and fails everything else with EIO.
bool hung_up(int error)
{
    return error == EIO;
}

// One key may send several bytes; all that come together are taken, so that nothing of
// the key is left for whoever reads the terminal next. After the program has been
// continued with the terminal no longer in key mode, it takes key mode again, asks
// again and waits for a new key.
Wait wait_for_key()
{
    Wait wait;
    bool question_due = true;
    bool key_begun = false;
    sig_atomic_t continues_seen = continues;
    for (;;) {
        if (continues != continues_seen) {
            continues_seen = continues;
            if (in_key_mode && !shows_key_mode()) {
                in_key_mode = 0;
                settings_are_persons = 1;
            }
            if (!in_key_mode)
                question_due = true;
        }
        if (!in_key_mode) {
            const Change change = take_key_mode();
            if (change == Change::failed) {
                wait.hung_up = hung_up(errno);
                return wait;
            }
            if (change == Change::refused) {
                if (!wait_for_foreground())
                    return wait;
                continue;
            }
            key_begun = false;
        }
        if (question_due) {
            question_due = false;
            if (ask())
                wait.asked = true;
            else
                wait.question_failed = true;
        }

        // select rather than poll: some systems' poll does not take terminals.
        fd_set terminal;
        FD_ZERO(&terminal);
        FD_SET(STDIN_FILENO, &terminal);
        timespec rest_of_key = {0, kRestOfKeyNanoseconds};
        const int ready = pselect(STDIN_FILENO + 1, &terminal, nullptr, nullptr,
                                  key_begun ? &rest_of_key : nullptr, &came_with);
        if (ready == 0)
            return wait;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return wait;
        }
        // Another reader of the terminal may have taken the bytes meanwhile; only those
        // still there are read, so that the read cannot wait.
        int waiting = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) {
            wait.hung_up = hung_up(errno);
            return wait;
        }
        if (waiting == 0)
            continue;
        char bytes[64];
        const ssize_t got =
            read(STDIN_FILENO, bytes, std::min(static_cast<std::size_t>(waiting), sizeof bytes));
        if (got > 0) {
            key_begun = true;
        } else if (got == 0 || hung_up(errno)) {
            wait.hung_up = true;
            return wait;
        } else if (errno != EINTR && errno != EAGAIN) {
            return wait; // the terminal has failed
        }
    }
}

} // namespace

void pause_before_exit()
{
    // Only a person at a terminal needs the pause; piped runs must never hang.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return;
    handle_signals_while_waiting();
    const Wait wait = wait_for_key();
    restore_terminal_and_signals();
    // As the program would have ended had it not been waiting, however the hang-up came
    // to it first: by SIGHUP unless that is ignored.
    if (wait.hung_up)
        raise(SIGHUP);
    if (wait.question_failed)
        std::cout.setstate(std::ios::badbit);
    else if (wait.asked)
        std::cout << std::endl;
}
