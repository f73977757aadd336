// A key pressed within the reflex time after the result is dropped, and so is a key held
// down since then, as long as it repeats: the Enter that answered the number counts as
// held since before the question.
#include "pause_rules_posix.hpp"

#include <cstddef>

namespace {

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

} // namespace

PauseRules::PauseRules(const PauseFigures &figures, long long asked)
    : figures_(figures), asked_(asked), held_arrived_(asked)
{
}

void PauseRules::key_mode_taken(const std::string &enter)
{
    enter_ = enter;
    if (held_.empty())
        held_ = enter;
    answer_pending_ = false;
}

long long PauseRules::answer_due() const
{
    return answer_pending_ ? held_arrived_ + figures_.repeat : -1;
}

bool PauseRules::answers(const Key &key)
{
    if (key.bytes.empty())
        return answer_pending_; // the Enter before did not repeat
    const bool held_still =
        repeats(key.bytes, held_) && key.arrived - held_arrived_ < figures_.repeat;
    if (key.arrived >= asked_ + figures_.reflex && !held_still) {
        // Enter again, soon enough to be the first repeat of an Enter held since the
        // number, answers only if no repeat follows it; another key that follows it so
        // soon has been read by then, and goes with the answer.
        if (answer_pending_ || key.arrived >= asked_ + figures_.first_repeat || held_ != enter_ ||
            !repeats(key.bytes, held_))
            return true;
        answer_pending_ = true;
    } else {
        answer_pending_ = false;
    }
    held_ = one_press(key.bytes);
    held_arrived_ = key.arrived;
    return false;
}
