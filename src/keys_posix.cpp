// The bytes of one key: those that came together (a paste comes at once), and the rest
// of a character or escape sequence that they leave unfinished, however slowly it comes.
#include "keys_posix.hpp"

#include <algorithm>
#include <climits>

namespace {

// A burst this long may have filled the terminal's input buffer, which holds at least
// this much.
#ifdef MAX_INPUT
constexpr std::size_t kFullBurst = MAX_INPUT;
#else
constexpr std::size_t kFullBurst = _POSIX_MAX_INPUT;
#endif

} // namespace

KeyDecoder::KeyDecoder(bool utf8, long long rest_of_key, long long rest_of_paste)
    : utf8_(utf8), rest_of_key_(rest_of_key), rest_of_paste_(rest_of_paste)
{
}

bool KeyDecoder::begun() const
{
    return !key_.bytes.empty();
}

std::size_t KeyDecoder::wanted(std::size_t waiting) const
{
    if (!begun() || (long_paste_ && burst_left_ == 0))
        return waiting;
    const std::size_t rest = burst_left_ > 0       ? burst_left_
                             : next_ == Next::utf8 ? static_cast<std::size_t>(utf8_left_)
                                                   : 1;
    return std::min(rest, waiting);
}

void KeyDecoder::take(const unsigned char *bytes, std::size_t got, std::size_t waiting,
                      long long now)
{
    // A paste longer than the terminal's input buffer comes in bursts, each as soon as the
    // one before has been read.
    if (!begun()) {
        key_.arrived = now;
        burst_left_ = waiting;
        long_paste_ = waiting >= kFullBurst;
    } else if (long_paste_ && burst_left_ == 0) {
        burst_left_ = waiting;
    }
    last_read_ = now;
    burst_left_ -= std::min(burst_left_, got);
    for (std::size_t at = 0; at < got; ++at)
        take(bytes[at]);
}

bool KeyDecoder::whole() const
{
    return begun() && burst_left_ == 0 && next_ == Next::first && !long_paste_;
}

long long KeyDecoder::rest_due() const
{
    return last_read_ + (long_paste_ ? rest_of_paste_ : rest_of_key_);
}

Key KeyDecoder::key()
{
    Key taken = key_;
    key_ = Key();
    burst_left_ = 0;
    long_paste_ = false;
    next_ = Next::first;
    return taken;
}

void KeyDecoder::take(unsigned char byte)
{
    key_.bytes += static_cast<char>(byte);
    if (goes_on(byte))
        return;
    next_ = Next::first;
    if (byte == 0x1B) {
        next_ = Next::after_escape;
    } else if (utf8_ && byte >= 0xC2 && byte <= 0xF4) {
        next_ = Next::utf8;
        utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    }
}

// Whether `byte` goes on with the character or escape sequence before it; if not, it
// begins one of its own (after Escape, as Alt sends it before a key).
bool KeyDecoder::goes_on(unsigned char byte)
{
    if (next_ == Next::utf8) {
        if ((byte & 0xC0) != 0x80)
            return false;
        if (--utf8_left_ == 0)
            next_ = Next::first;
        return true;
    }
    if (next_ == Next::first || byte < 0x20 || byte > 0x7E)
        return false;
    switch (next_) {
    case Next::after_escape:
        next_ = byte == '['                  ? Next::control_sequence
                : byte == 'N' || byte == 'O' ? Next::shifted
                : byte <= 0x2F               ? Next::intermediate
                                             : Next::first;
        break;
    case Next::control_sequence: // parameter and intermediate bytes up to a final one
        if (byte >= 0x40)
            next_ = Next::first;
        break;
    case Next::intermediate: // up to a final byte
        if (byte >= 0x30)
            next_ = Next::first;
        break;
    default: // the one character after a single shift
        next_ = Next::first;
    }
    return true;
}
