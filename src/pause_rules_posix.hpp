#pragma once

// Which key answers the pause on POSIX: a key pressed by reflex just after the result, or
// one held down since then, is dropped; any other answers. It knows nothing of the
// terminal or the clock: keys come with the times they arrived.
#include <string>

#include "console.hpp"
#include "keys_posix.hpp"

// The pause's figures on POSIX, in milliseconds.
struct PauseFigures {
    long long reflex;       // a key this soon after the result is dropped
    long long first_repeat; // a held Enter's first repeat may come up to this late
    long long repeat;       // a held key repeats at least this often
    long long rest_of_key;  // the rest of a key is awaited this long after each byte
};

// A held key repeats at least every 150 ms; the rest of a key whose bytes come slowly,
// as over a slow link or from a terminal that sends an escape sequence in pieces, is
// awaited half a second, so a lone Escape ends the wait that much later.
constexpr PauseFigures kPauseFigures = {kReflexMilliseconds, kFirstRepeatMilliseconds, 150, 500};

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
