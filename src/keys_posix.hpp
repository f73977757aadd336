#pragma once

// One whole key out of the bytes a terminal sends: a UTF-8 character, an escape sequence
// as ECMA-48 builds them, or a run of bytes that came together, as a paste comes, also one
// longer than the terminal holds at once. It knows nothing of the terminal or the clock:
// the caller reads, and tells it when.
#include <cstddef>
#include <string>

struct Key {
    std::string bytes;     // empty: no key came
    long long arrived = 0; // when its first bytes were read, in milliseconds
};

class KeyDecoder {
  public:
    // `utf8`: whether the terminal sends UTF-8, so that a lead byte announces the rest of
    // a character; `rest_of_key`: how long the rest of a character or escape sequence is
    // awaited after each byte, `rest_of_paste` the rest of a paste.
    KeyDecoder(bool utf8, long long rest_of_key, long long rest_of_paste);

    bool begun() const;
    // Of `waiting` bytes ready to be read, those still this key's: no byte of a key after
    // it is read.
    std::size_t wanted(std::size_t waiting) const;
    // The `got` bytes read at `now`, when `waiting` bytes were ready.
    void take(const unsigned char *bytes, std::size_t got, std::size_t waiting, long long now);
    bool whole() const;
    // When the rest of the key stops being awaited: the key is then as whole as it gets.
    long long rest_due() const;
    // The key taken so far; the decoder starts on the next.
    Key key();

  private:
    // What the next byte may be: a key's first byte, the rest of a UTF-8 character, or the
    // next part of an escape sequence.
    enum class Next { first, utf8, after_escape, control_sequence, intermediate, shifted };

    void take(unsigned char byte);
    bool goes_on(unsigned char byte);

    bool utf8_;
    long long rest_of_key_;
    long long rest_of_paste_;
    Key key_;
    long long last_read_ = 0;
    std::size_t burst_left_ = 0; // of the bytes that came with its first, those not yet read
    // Whether the key came as a burst that may have filled the terminal's input buffer: a
    // paste longer than that, whose rest comes as it is read, goes on as long as its
    // bytes keep coming.
    bool long_paste_ = false;
    Next next_ = Next::first;
    int utf8_left_ = 0;
};
