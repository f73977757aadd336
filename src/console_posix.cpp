// The pause on POSIX: one key, unechoed, read on the terminal of standard input, with the
// terminal's settings put back however the wait ends. What a key is, is keys_posix's;
// which key answers, pause_rules_posix's; the terminal's modes and the signals have files
// of their own.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "console.hpp"
#include "keys_posix.hpp"
#include "pause_rules_posix.hpp"
#include "signals_posix.hpp"
#include "terminal_posix.hpp"

namespace {

constexpr char kQuestion[] = "Pritisnite bilo koju tipku za nastavak . . . ";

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

// The terminal's keys, each whole, read in key mode after the question. After the program
// has been continued with the terminal no longer in key mode, it takes key mode again,
// asks again and reads a new key.
class Keys {
  public:
    Keys(Wait &wait, const PauseFigures &figures)
        : wait_(wait), figures_(figures), continues_seen_(continues())
    {
    }

    // The next key, or one of no bytes if none has begun when `rules` would have it; none
    // when the wait must end. The rules hear each time key mode is taken.
    std::optional<Key> next(PauseRules &rules)
    {
        for (;;) {
            if (continues() != continues_seen_) {
                continues_seen_ = continues();
                if (!still_in_key_mode())
                    question_due_ = true;
            }
            if (!in_key_mode()) {
                const Change change = take_key_mode();
                if (change == Change::failed) {
                    wait_.hung_up = hung_up(errno);
                    return std::nullopt;
                }
                if (change == Change::refused) {
                    if (!wait_for_foreground())
                        return std::nullopt;
                    continue;
                }
                rules.key_mode_taken(enter_key());
                decoder_ = decoder(sends_utf8());
            }
            if (question_due_)
                ask();
            if (!wait_for_input(due(rules)))
                return std::nullopt;
            if (decoder_.whole() || (due(rules) >= 0 && milliseconds_now() >= due(rules)))
                return decoder_.key();
        }
    }

  private:
    KeyDecoder decoder(bool utf8) const
    {
        return KeyDecoder(utf8, figures_.rest_of_key, figures_.rest_of_paste);
    }

    // When the key begun is as whole as it gets, or else when the rules would have one
    // begun; -1: no time.
    long long due(const PauseRules &rules) const
    {
        return decoder_.begun() ? decoder_.rest_due() : rules.answer_due();
    }

    void ask()
    {
        question_due_ = false;
        if (show_question(kQuestion))
            wait_.asked = true;
        else
            wait_.question_failed = true;
    }

    // Waits until `due` (-1: for ever) for the terminal's bytes, and reads those that are
    // still the key's. False when the terminal has hung up or failed.
    bool wait_for_input(long long due)
    {
        // select rather than poll: some systems' poll does not take terminals.
        fd_set terminal;
        FD_ZERO(&terminal);
        FD_SET(STDIN_FILENO, &terminal);
        const long long left = due < 0 ? 0 : std::max(0LL, due - milliseconds_now());
        const timespec timeout = {static_cast<time_t>(left / 1000),
                                  static_cast<long>(left % 1000 * 1'000'000L)};
        const int ready = pselect(STDIN_FILENO + 1, &terminal, nullptr, nullptr,
                                  due < 0 ? nullptr : &timeout, &waiting_mask());
        if (ready <= 0)
            return ready == 0 || errno == EINTR;
        // Another reader of the terminal may have taken the bytes meanwhile; only those
        // still there are read, so that the read cannot wait.
        int waiting = 0;
        if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) {
            wait_.hung_up = hung_up(errno);
            return false;
        }
        if (waiting == 0)
            return true;
        unsigned char bytes[64];
        const std::size_t ready_bytes = static_cast<std::size_t>(waiting);
        const ssize_t got =
            read(STDIN_FILENO, bytes, std::min(decoder_.wanted(ready_bytes), sizeof bytes));
        if (got == 0 || (got < 0 && hung_up(errno))) {
            wait_.hung_up = true;
            return false;
        }
        if (got < 0)
            return errno == EINTR || errno == EAGAIN; // else the terminal has failed
        decoder_.take(bytes, static_cast<std::size_t>(got), ready_bytes, milliseconds_now());
        return true;
    }

    Wait &wait_;
    const PauseFigures &figures_;
    KeyDecoder decoder_ = decoder(false);
    sig_atomic_t continues_seen_;
    bool question_due_ = true;
};

// Takes one key, whole, and nothing typed after it, once the rules have it answer: where
// the terminal goes as the program ends, as its window closes, a key pressed by reflex or
// held is dropped; where a shell takes the terminal back, the first key answers.
Wait wait_for_key()
{
    Wait wait;
    const PauseFigures &figures = leads_terminals_session() ? kWindowFigures : kShellFigures;
    PauseRules rules(figures, milliseconds_now());
    Keys keys(wait, figures);
    while (const std::optional<Key> key = keys.next(rules)) {
        if (rules.answers(*key))
            break;
    }
    return wait;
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
