// The POSIX pause's keys and rules, driven by a table without a terminal: what is typed,
// in milliseconds after the result, and which key answers when, with what is left for the
// next reader of the terminal. The terminal is stood in for by a queue of the bytes typed,
// read as the pause reads a terminal; the pause is never late.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "keys_posix.hpp"
#include "pause_rules_posix.hpp"

namespace {

struct Typed {
    long long at;
    std::string bytes;
};

struct Outcome {
    std::string answer; // the key that answered, empty if none did
    long long at;       // when, or when the typing ended
    std::string left;   // what the next reader of the terminal gets
};

struct Row {
    const char *name;
    const PauseFigures &figures; // where the program's window closes, or a shell waits
    std::vector<Typed> typed;
    Outcome wanted;
    bool utf8 = true;
};

// The same bytes `count` times, `every` milliseconds apart from `from` on.
std::vector<Typed> repeated(const std::string &bytes, long long from, long long every, int count)
{
    std::vector<Typed> typed;
    for (int press = 0; press < count; ++press)
        typed.push_back({from + press * every, bytes});
    return typed;
}

// One key after the other, `every` milliseconds apart from `from` on.
std::vector<Typed> typed_on(const std::string &keys, long long from, long long every)
{
    std::vector<Typed> typed;
    for (std::size_t at = 0; at < keys.size(); ++at)
        typed.push_back({from + static_cast<long long>(at) * every, keys.substr(at, 1)});
    return typed;
}

std::vector<Typed> operator+(std::vector<Typed> first, const std::vector<Typed> &then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

const PauseFigures &window = kWindowFigures;
const PauseFigures &shell = kShellFigures;

// The terminal's input buffer holds this much, as Linux's does: what is typed beyond it
// comes in as room is made.
constexpr std::size_t kInputBuffer = 4095;

// Reads as the pause does: what the decoder wants of the bytes waiting, the rest of a key
// awaited until it is due, a key judged once whole or due.
Outcome run(const Row &row)
{
    PauseRules rules(row.figures, 0);
    rules.key_mode_taken("\n");
    KeyDecoder decoder(row.utf8, row.figures.rest_of_key, row.figures.rest_of_paste);
    std::string waiting, unsent;
    std::size_t next = 0;
    long long now = 0;
    const auto due = [&] { return decoder.begun() ? decoder.rest_due() : rules.answer_due(); };
    const auto fill = [&] {
        const std::size_t room = kInputBuffer - waiting.size();
        waiting += unsent.substr(0, room);
        unsent.erase(0, room);
    };
    for (;;) {
        for (; next < row.typed.size() && row.typed[next].at <= now; ++next)
            unsent += row.typed[next].bytes;
        fill();
        if (!waiting.empty()) {
            const std::size_t got = std::min<std::size_t>(decoder.wanted(waiting.size()), 64);
            decoder.take(reinterpret_cast<const unsigned char *>(waiting.data()), got,
                         waiting.size(), now);
            waiting.erase(0, got);
            fill();
        } else {
            const long long arrives = next < row.typed.size() ? row.typed[next].at : -1;
            if (arrives < 0 && due() < 0)
                return {"", now, ""};
            now = arrives >= 0 && (due() < 0 || arrives < due()) ? arrives : due();
            if (now == arrives)
                continue;
        }
        if (decoder.whole() || (due() >= 0 && now >= due())) {
            const Key key = decoder.key();
            if (rules.answers(key)) {
                for (waiting += unsent; next < row.typed.size(); ++next)
                    waiting += row.typed[next].bytes;
                return {key.bytes, now, waiting};
            }
        }
    }
}

const std::string kEuro = "\xE2\x82\xAC";
const std::string kCCaron = "\xC4\x8D";

// Times from the result, in milliseconds. Keys that only show what a key is come a second
// after it, past the reflex time and a held Enter's first repeat.
const Row kRows[] = {
    // One key, whole, and nothing typed after it.
    {"letter", window, {{1000, "q"}}, {"q", 1000, ""}},
    {"c_caron", window, {{1000, kCCaron}}, {kCCaron, 1000, ""}},
    {"euro", window, {{1000, kEuro}}, {kEuro, 1000, ""}},
    {"arrow_up", window, {{1000, "\x1b[A"}}, {"\x1b[A", 1000, ""}},
    {"f1", window, {{1000, "\x1bOP"}}, {"\x1bOP", 1000, ""}},
    {"f5", window, {{1000, "\x1b[15~"}}, {"\x1b[15~", 1000, ""}},
    // The Linux console's F1, which the grammar of escape sequences ends at the second "[".
    {"linux_console_f1", window, {{1000, "\x1b[[A"}}, {"\x1b[[A", 1000, ""}},
    {"pasted_word", window, {{1000, "dobar dan"}}, {"dobar dan", 1000, ""}},
    {"ctrl_s", window, {{1000, "\x13"}}, {"\x13", 1000, ""}},
    {"pasted_line",
     window,
     {{1000, std::string(100, 'p') + "\n"}},
     {std::string(100, 'p') + "\n", 1000, ""}},
    // Only the start of an escape sequence: it answers once no more of it comes.
    {"escape", window, {{1000, "\x1b"}}, {"\x1b", 1500, ""}},
    {"escape_then_a_letter_at_once_is_alt",
     window,
     {{1000, "\x1b"}, {1080, "a"}},
     {"\x1b"
      "a",
      1080, ""}},
    // A slow link, or a terminal that sends a key in pieces.
    {"euro_in_three_parts_60_ms_apart",
     window,
     {{1000, "\xE2"}, {1060, "\x82"}, {1120, "\xAC"}},
     {kEuro, 1120, ""}},
    {"c_caron_in_two_parts_150_ms_apart",
     window,
     {{1000, "\xC4"}, {1150, "\x8D"}},
     {kCCaron, 1150, ""}},
    {"c_caron_in_two_parts_450_ms_apart",
     window,
     {{1000, "\xC4"}, {1450, "\x8D"}},
     {kCCaron, 1450, ""}},
    {"arrow_up_in_two_parts_150_ms_apart",
     window,
     {{1000, "\x1b"}, {1150, "[A"}},
     {"\x1b[A", 1150, ""}},
    {"f1_in_two_parts", window, {{1000, "\x1b"}, {1100, "OP"}}, {"\x1bOP", 1100, ""}},
    {"f5_in_parts", window, {{1000, "\x1b["}, {1100, "15"}, {1200, "~"}}, {"\x1b[15~", 1200, ""}},
    {"linux_console_f1_in_parts",
     window,
     {{1000, "\x1b["}, {1100, "["}, {1200, "A"}},
     {"\x1b[[", 1100, "A"}},
    {"character_set_in_two_parts", window, {{1000, "\x1b("}, {1100, "B"}}, {"\x1b(B", 1100, ""}},
    {"escape_then_tab", window, {{1000, "\x1b"}, {1100, "\t"}}, {"\x1b\t", 1100, ""}},
    {"arrow_up_in_three_parts",
     window,
     {{1000, "\x1b"}, {1020, "["}, {1040, "A"}},
     {"\x1b[A", 1040, ""}},
    // The rest of a key read together with what is typed after it: only the rest is read.
    {"rest_of_a_key_with_a_key_after_it",
     window,
     {{1000, "\xC4"}, {1100, "\x8Dx"}},
     {kCCaron, 1100, "x"}},
    {"rest_of_an_arrow_with_a_key_after_it",
     window,
     {{1000, "\x1b"}, {1010, "[Ax"}},
     {"\x1b[A", 1010, "x"}},
    {"rest_of_a_key_too_late", window, {{1000, "\xC4"}, {1600, "\x8D"}}, {"\xC4", 1500, "\x8D"}},
    {"lead_byte_with_no_utf8",
     window,
     {{1000, "\xC4"}, {1100, "\x8D"}},
     {"\xC4", 1000, "\x8D"},
     false},
    // Keys typed on after the answer are left whole.
    {"typed_on_after_the_answer", window, typed_on("\nls -l\n", 1000, 50), {"\n", 1000, "ls -l\n"}},
    {"typed_on_after_a_letter", window, typed_on("qls\n", 1000, 20), {"q", 1000, "ls\n"}},
    // A second Enter by reflex after the number's is dropped; a key after it answers.
    {"reflex_enter_after_5_ms", window, {{5, "\n"}, {1000, "q"}}, {"q", 1000, ""}},
    {"reflex_enter_after_50_ms", window, {{50, "\n"}, {1000, "q"}}, {"q", 1000, ""}},
    {"reflex_enter_after_200_ms", window, {{200, "\n"}, {1000, "q"}}, {"q", 1000, ""}},
    {"reflex_enter_after_295_ms", window, {{295, "\n"}, {1000, "q"}}, {"q", 1000, ""}},
    {"reflex_letter_after_250_ms", window, {{250, "x"}, {1000, "q"}}, {"q", 1000, ""}},
    {"letter_after_the_reflex_time", window, {{310, "x"}}, {"x", 310, ""}},
    // Enter held down after the number, repeating at once or after a keyboard's delay, is
    // dropped as long as it repeats; Enter pressed again after the repeats answers.
    {"held_enter_repeating_at_once",
     window,
     repeated("\n", 30, 30, 33) + repeated("\n", 1300, 0, 1),
     {"\n", 1300, ""}},
    {"held_enter_first_repeat_after_500_ms",
     window,
     repeated("\n", 500, 33, 30) + repeated("\n", 1800, 0, 1),
     {"\n", 1800, ""}},
    {"held_enter_first_repeat_after_660_ms",
     window,
     repeated("\n", 660, 33, 30) + repeated("\n", 2000, 0, 1),
     {"\n", 2000, ""}},
    {"held_enter_repeats_read_together",
     window,
     {{200, "\n\n"}, {330, "\n"}, {1300, "q"}},
     {"q", 1300, ""}},
    {"held_letter_after_the_reflex_time",
     window,
     repeated("x", 400, 30, 10),
     {"x", 400, std::string(9, 'x')}},
    // Within the first second an Enter answers once no repeat follows it; another key so
    // soon goes with it.
    {"enter_pressed_again_after_600_ms", window, {{600, "\n"}}, {"", 750, ""}},
    {"enter_then_a_letter_within_150_ms", window, {{600, "\n"}, {700, "x"}}, {"x", 700, ""}},
    {"enter_after_the_first_second", window, {{1000, "\n"}}, {"\n", 1000, ""}},
    // Not caught: a key other than Enter pressed by reflex and held, its first repeat after
    // the reflex time; an Enter whose first repeat comes more than a second after.
    {"held_letter_from_the_reflex_time",
     window,
     repeated("x", 100, 500, 1) + repeated("x", 600, 33, 5),
     {"x", 600, "xxxx"}},
    {"held_enter_first_repeat_after_a_second",
     window,
     repeated("\n", 1100, 33, 5),
     {"\n", 1100, "\n\n\n\n"}},
    // Pasted at the pause, longer than the terminal holds at once: one answer, whole.
    {"paste_of_5000_characters",
     window,
     {{1000, std::string(5000, 'p')}},
     {std::string(5000, 'p'), 1040, ""}},
    {"paste_of_20000_characters",
     window,
     {{1000, std::string(20000, 'p')}},
     {std::string(20000, 'p'), 1040, ""}},
    {"paste_then_a_key",
     window,
     {{1000, std::string(5000, 'p')}, {1100, "q"}},
     {std::string(5000, 'p'), 1040, "q"}},
    {"held_enter_repeats_read_together_are_no_paste",
     window,
     {{30, "\n\n"}, {60, "\n"}, {630, "q"}},
     {"q", 630, ""}},
    // Where a shell takes the terminal back: the first key answers, however soon, and
    // everything typed after it is the shell's.
    {"reflex_enter_in_a_shell", shell, {{50, "\n"}, {1000, "q"}}, {"\n", 50, "q"}},
    {"held_enter_in_a_shell", shell, repeated("\n", 30, 30, 5), {"\n", 30, "\n\n\n\n"}},
    {"enter_then_ls_at_50_ms_in_a_shell",
     shell,
     typed_on("\nls -l\n", 400, 50),
     {"\n", 400, "ls -l\n"}},
    {"enter_then_ls_at_120_ms_in_a_shell",
     shell,
     typed_on("\nls -l\n", 10, 120),
     {"\n", 10, "ls -l\n"}},
    {"letter_then_typed_on_at_20_ms_in_a_shell",
     shell,
     typed_on("qls", 1000, 20),
     {"q", 1000, "ls"}},
    {"escape_then_a_letter_80_ms_after_in_a_shell",
     shell,
     {{1000, "\x1b"}, {1080, "a"}},
     {"\x1b", 1040, "a"}},
    {"escape_then_a_letter_450_ms_after_in_a_shell",
     shell,
     {{1000, "\x1b"}, {1450, "a"}},
     {"\x1b", 1040, "a"}},
    {"alt_letter_at_once_in_a_shell",
     shell,
     {{1000, "\x1b"
             "a"}},
     {"\x1b"
      "a",
      1000, ""}},
    {"arrow_up_at_once_in_a_shell", shell, {{1000, "\x1b[A"}}, {"\x1b[A", 1000, ""}},
    {"arrow_up_in_two_parts_20_ms_apart_in_a_shell",
     shell,
     {{1000, "\x1b"}, {1020, "[A"}},
     {"\x1b[A", 1020, ""}},
    {"c_caron_at_once_in_a_shell", shell, {{1000, kCCaron}}, {kCCaron, 1000, ""}},
    {"c_caron_in_two_parts_20_ms_apart_in_a_shell",
     shell,
     {{1000, "\xC4"}, {1020, "\x8D"}},
     {kCCaron, 1020, ""}},
    {"paste_of_20000_characters_in_a_shell",
     shell,
     {{1000, std::string(20000, 'p')}},
     {std::string(20000, 'p'), 1040, ""}},
    {"paste_then_a_key_in_a_shell",
     shell,
     {{1000, std::string(5000, 'p')}, {1100, "q"}},
     {std::string(5000, 'p'), 1040, "q"}},
};

std::string shown(const std::string &bytes)
{
    std::string text;
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, byte >= 0x20 && byte < 0x7F ? "%c" : "\\x%02x",
                      byte);
        text += escaped;
    }
    return '"' + text + '"';
}

} // namespace

int main()
{
    int failed = 0;
    for (const Row &row : kRows) {
        const Outcome got = run(row);
        if (got.answer == row.wanted.answer && got.at == row.wanted.at &&
            got.left == row.wanted.left)
            continue;
        ++failed;
        std::printf("FAILED %s: answered by %s at %lld ms, left %s; want %s at %lld ms, left %s\n",
                    row.name, shown(got.answer).c_str(), got.at, shown(got.left).c_str(),
                    shown(row.wanted.answer).c_str(), row.wanted.at,
                    shown(row.wanted.left).c_str());
    }
    std::printf("%d of %zu rows failed\n", failed, sizeof kRows / sizeof kRows[0]);
    return failed == 0 ? 0 : 1;
}
