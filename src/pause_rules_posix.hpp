#pragma once

// Which key answers the pause on POSIX: a key pressed by reflex just after the result, or
// one held down since then, is dropped; any other answers. It knows nothing of the
// terminal or the clock: keys come with the times they arrived.
#include <string>

#include "keys_posix.hpp"

// The pause's figures on POSIX, in milliseconds.
struct PauseFigures {
    long long reflex;        // a key this soon after the result is dropped
    long long first_repeat;  // a held Enter's first repeat may come up to this late
    long long repeat;        // a held key repeats at least this often
    long long rest_of_key;   // the rest of a character or escape sequence is awaited this
                             // long after each byte
    long long rest_of_paste; // and the rest of a paste this long
};

// Where the terminal goes when the program ends, as a window started for it closes: a
// key pressed by reflex after the result (a second Enter after the number, within
// 300 ms), or held since then, is dropped rather than close it. A held key first repeats
// after a delay of up to a second on common systems (X's 660 ms and GNOME's 500 ms by
// default), then at least every 150 ms; the rest of a key whose bytes come slowly, as
// over a slow link or from a terminal that sends an escape sequence in pieces, is
// awaited half a second, so a lone Escape ends the wait that much later.
constexpr PauseFigures kWindowFigures = {300, 1000, 150, 500, 40};
// Where a shell takes the terminal back, waiting for what is typed next: the first key
// answers, and its rest is awaited no longer than a person's fastest next key, so that
// Escape and a letter typed after it are two keys, the letter the shell's.
constexpr PauseFigures kShellFigures = {0, 0, 0, 40, 40};

class PauseRules {
  public:
    // `asked`: when the result was given, as the pause began.
    PauseRules(const PauseFigures &figures, long long asked);

    // The terminal is in key mode again, where Enter sends `enter`: what was pending goes.
    void key_mode_taken(const std::string &enter);
    // When an Enter that answers unless it repeats has answered, if no key has begun by
    // then; -1 when nothing is pending.
    long long answer_due() const;
    // Whether `key`, whole or as whole as it gets, answers; a key with no bytes: none came
    // by answer_due().
    bool answers(const Key &key);

  private:
    const PauseFigures figures_;
    const long long asked_;
    std::string enter_;
    std::string held_; // the key that repeats while it is held
    long long held_arrived_;
    bool answer_pending_ = false; // an Enter has come that answers unless it repeats
};
