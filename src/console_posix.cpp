// The console on POSIX, the pause: one key, unechoed, read on the terminal of standard
// input, with the terminal's settings put back however the wait ends.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>

#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "console.hpp"

namespace {

constexpr char kQuestion[] = "Pritisnite bilo koju tipku za nastavak . . . ";

// A key held down repeats at least this often, so the same key again within this time of
// the last one dropped is that key still held.
constexpr long long kRepeatMilliseconds = 150;

// The rest of a key whose bytes come slowly, as over a slow link or from a terminal that
// sends an escape sequence in pieces, is awaited this long after each byte: a lone Escape
// key, which only begins an escape sequence, ends the wait this much later.
constexpr int kRestOfKeyMilliseconds = 500;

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
// Whether the question is the last thing the terminal shows, so that a line end is owed.
volatile sig_atomic_t question_shown = 0;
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

// Whether the terminal is the program's, not a shell's that has taken it back. A
// terminal that is not the controlling one has no foreground to be outside of.
bool in_foreground()
{
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground == -1 || foreground == getpgrp();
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
    if (sigttou_caught)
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
    if (sigttou_caught)
        sigprocmask(SIG_SETMASK, &held, nullptr);
    changing_terminal = 0;
    errno = error;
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
// A failure leaves its error in errno.
Change give_terminal_back()
{
    question_shown = 0;
    if (!in_key_mode)
        return Change::made;
    in_key_mode = 0;
    const Change change = set_terminal(TCSANOW, found_settings);
    settings_are_persons = change == Change::made;
    return change;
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

// As a shell ends the line of a job it has ended, so that what is written next starts on
// a line of its own; once the shell has the terminal, its own lines stand after the
// question.
extern "C" void give_terminal_back_and_end(int signal_number)
{
    if (question_shown && in_foreground()) {
        // Unwritten, as on a terminal that has hung up, it changes nothing.
        [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, "\n", 1);
    }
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

// Signals that come meanwhile are held until the terminal is as it was found. Tells the
// error of a restore that failed, or 0.
int restore_terminal_and_signals()
{
    const int error = give_terminal_back() == Change::failed ? errno : 0;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&handled_signals, signal_number) == 1)
            sigaction(signal_number, &previous_actions[signal_number], nullptr);
    }
    sigprocmask(SIG_SETMASK, &came_with, nullptr);
    return error;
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

long long milliseconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// Whether the terminal sends UTF-8, where it can say so; elsewhere each byte is a
// character of its own.
bool sends_utf8()
{
#ifdef IUTF8
    return (key_settings.c_iflag & IUTF8) != 0;
#else
    return false;
#endif
}

// The byte that Enter sends in key mode: its carriage return, as the terminal maps it.
std::string enter_key()
{
    return (key_settings.c_iflag & ICRNL) != 0 ? "\n" : "\r";
}

timespec after_milliseconds(long long milliseconds)
{
    return {static_cast<time_t>(milliseconds / 1000),
            static_cast<long>(milliseconds % 1000 * 1'000'000L)};
}

// What the next byte of a key may be: a key's first byte, the rest of a UTF-8 character,
// or the next part of an escape sequence as ECMA-48 builds them.
enum class Next { first, utf8, after_escape, control_sequence, intermediate, shifted };

// The bytes of one key: those that came together (a paste comes at once), and the rest
// of a character or escape sequence that they leave unfinished, however slowly it comes.
struct Key {
    std::string bytes;
    long long arrived = 0;      // when its first bytes were read
    std::size_t burst_left = 0; // of the bytes that came with its first, those not yet read
    Next next = Next::first;
    int utf8_left = 0;

    bool whole() const
    {
        return !bytes.empty() && burst_left == 0 && next == Next::first;
    }

    // Of the `waiting` bytes, those that are still this key's: no byte of a key after it.
    std::size_t wanted(std::size_t waiting) const
    {
        if (bytes.empty())
            return waiting;
        if (burst_left > 0)
            return std::min(burst_left, waiting);
        return next == Next::utf8 ? static_cast<std::size_t>(utf8_left) : 1;
    }

    void take(unsigned char byte, bool utf8)
    {
        bytes += static_cast<char>(byte);
        if (goes_on(byte))
            return;
        next = Next::first;
        if (byte == 0x1B) {
            next = Next::after_escape;
        } else if (utf8 && byte >= 0xC2 && byte <= 0xF4) {
            next = Next::utf8;
            utf8_left = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        }
    }

    // Whether `byte` goes on with the character or escape sequence before it; if not, it
    // begins one of its own (after Escape, as Alt sends it before a key).
    bool goes_on(unsigned char byte)
    {
        if (next == Next::utf8) {
            if ((byte & 0xC0) != 0x80)
                return false;
            if (--utf8_left == 0)
                next = Next::first;
            return true;
        }
        if (next == Next::first || byte < 0x20 || byte > 0x7E)
            return false;
        switch (next) {
        case Next::after_escape:
            next = byte == '['                  ? Next::control_sequence
                   : byte == 'N' || byte == 'O' ? Next::shifted
                   : byte <= 0x2F               ? Next::intermediate
                                                : Next::first;
            break;
        case Next::control_sequence: // parameter and intermediate bytes up to a final one
            if (byte >= 0x40)
                next = Next::first;
            break;
        case Next::intermediate: // up to a final byte
            if (byte >= 0x30)
                next = Next::first;
            break;
        default: // the one character after a single shift
            next = Next::first;
        }
        return true;
    }
};

// Whether `key` is `held` once or several times over, as a held key's repeats come
// when the program reads them later than they came.
bool repeats(const std::string &key, const std::string &held)
{
    if (held.empty() || key.size() % held.size() != 0)
        return false;
    for (std::size_t at = 0; at < key.size(); at += held.size()) {
        if (key.compare(at, held.size(), held) != 0)
            return false;
    }
    return true;
}

// The one press of which `key` is the repeats.
std::string one_press(const std::string &key)
{
    for (std::size_t size = 1; size < key.size(); ++size) {
        if (repeats(key, key.substr(0, size)))
            return key.substr(0, size);
    }
    return key;
}

// Takes one key, whole, and nothing typed after it. A key pressed within the reflex
// time after the result is dropped, and so is a key held down since then, as long as it
// repeats: the Enter that answered the number counts as held since before the question.
// After the program has been continued with the terminal no longer in key mode, it
// takes key mode again, asks again and waits for a new key.
Wait wait_for_key()
{
    Wait wait;
    const long long asked = milliseconds_now();
    const long long reflex_ends = asked + kReflexMilliseconds;
    const long long first_repeat_ends = asked + kFirstRepeatMilliseconds;
    std::string held;
    long long held_arrived = asked;
    // Whether an Enter has come that answers unless it repeats.
    bool answer_pending = false;
    Key key;
    bool question_due = true;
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
            if (held.empty())
                held = enter_key();
            key = Key();
            answer_pending = false;
        }
        if (question_due) {
            question_due = false;
            if (ask()) {
                wait.asked = true;
                question_shown = 1;
            } else {
                wait.question_failed = true;
            }
        }

        // select rather than poll: some systems' poll does not take terminals.
        fd_set terminal;
        FD_ZERO(&terminal);
        FD_SET(STDIN_FILENO, &terminal);
        timespec timeout = after_milliseconds(
            !key.bytes.empty()
                ? kRestOfKeyMilliseconds
                : std::max(0LL, held_arrived + kRepeatMilliseconds - milliseconds_now()));
        const int ready =
            pselect(STDIN_FILENO + 1, &terminal, nullptr, nullptr,
                    key.bytes.empty() && !answer_pending ? nullptr : &timeout, &came_with);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return wait;
        }
        if (ready == 0 && key.bytes.empty())
            return wait; // the Enter before did not repeat
        if (ready > 0) {
            // Another reader of the terminal may have taken the bytes meanwhile; only
            // those still there are read, so that the read cannot wait.
            int waiting = 0;
            if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) {
                wait.hung_up = hung_up(errno);
                return wait;
            }
            if (waiting == 0)
                continue;
            unsigned char bytes[64];
            const ssize_t got =
                read(STDIN_FILENO, bytes,
                     std::min(key.wanted(static_cast<std::size_t>(waiting)), sizeof bytes));
            if (got == 0 || (got < 0 && hung_up(errno))) {
                wait.hung_up = true;
                return wait;
            }
            if (got < 0) {
                if (errno != EINTR && errno != EAGAIN)
                    return wait; // the terminal has failed
                continue;
            }
            if (key.bytes.empty()) {
                key.arrived = milliseconds_now();
                key.burst_left = static_cast<std::size_t>(waiting);
            }
            key.burst_left -= std::min(key.burst_left, static_cast<std::size_t>(got));
            for (ssize_t at = 0; at < got; ++at)
                key.take(bytes[at], sends_utf8());
            if (!key.whole())
                continue;
        }
        // The key is whole, or as whole as it will get.
        const bool held_still =
            repeats(key.bytes, held) && key.arrived - held_arrived < kRepeatMilliseconds;
        if (key.arrived >= reflex_ends && !held_still) {
            // Enter again, soon enough to be the first repeat of an Enter held since the
            // number, answers only if no repeat follows it; another key that follows it
            // so soon has been read by then, and goes with the answer.
            if (answer_pending || key.arrived >= first_repeat_ends || held != enter_key() ||
                !repeats(key.bytes, held))
                return wait;
            answer_pending = true;
        } else {
            answer_pending = false;
        }
        held = one_press(key.bytes);
        held_arrived = key.arrived;
        key = Key();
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
    const int restore_error = restore_terminal_and_signals();
    // As the program would have ended had it not been waiting, however the hang-up came
    // to it first: by SIGHUP unless that is ignored.
    if (wait.hung_up || hung_up(restore_error))
        raise(SIGHUP);
    if (wait.question_failed)
        std::cout.setstate(std::ios::badbit);
    else if (wait.asked)
        std::cout << std::endl;
    // The terminal is left in key mode, without echo, which the person must be told; the
    // run has failed, however it went before.
    if (restore_error != 0) {
        std::cerr << "Greska: postavke terminala nisu vracene\n";
        std::exit(1);
    }
}
