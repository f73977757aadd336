// parnost itself, wrong in the one way that PARNOST_FAULT names, so that the case runner
// can be shown to see each fault: the program's own main and console functions are
// linked in under other names, and this file puts one change between them and the
// streams.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>

#include "console.hpp"

int parnost_main();
void platform_leave_unread_input();
void platform_pause_before_exit();

namespace {

const char *fault = "";

bool has_fault(const char *name)
{
    return std::strcmp(fault, name) == 0;
}

// Hands each line written to `stream` to the stream's own buffer, changed by `change`.
class ChangedLines : public std::streambuf {
  public:
    ChangedLines(std::ostream &stream, std::string (*change)(const std::string &))
        : stream_(stream), target_(stream.rdbuf(this)), change_(change)
    {
    }
    ~ChangedLines() override
    {
        sync();
        stream_.rdbuf(target_);
    }
    ChangedLines(const ChangedLines &) = delete;
    ChangedLines &operator=(const ChangedLines &) = delete;

  protected:
    int overflow(int character) override
    {
        if (character == traits_type::eof())
            return traits_type::not_eof(character);
        line_ += static_cast<char>(character);
        if (character == '\n' && sync() != 0)
            return traits_type::eof();
        return character;
    }

    int sync() override
    {
        const std::string changed = change_(line_);
        line_.clear();
        const auto size = static_cast<std::streamsize>(changed.size());
        return target_->sputn(changed.data(), size) == size && target_->pubsync() == 0 ? 0 : -1;
    }

  private:
    std::ostream &stream_;
    std::streambuf *target_;
    std::string (*change_)(const std::string &);
    std::string line_;
};

std::string swap_verdicts(const std::string &line)
{
    if (line == "Broj je paran\n")
        return "Broj je neparan\n";
    if (line == "Broj je neparan\n")
        return "Broj je paran\n";
    return line;
}

std::string reword_errors(const std::string &line)
{
    const std::string word = "Greska:";
    return line.compare(0, word.size(), word) == 0 ? "Error:" + line.substr(word.size()) : line;
}

std::string unchanged(const std::string &line)
{
    return line;
}

} // namespace

void leave_unread_input()
{
    if (!has_fault("input_not_left")) {
        platform_leave_unread_input();
        return;
    }
    // Reads on to the end, as a program that throws away the rest of its input: seen
    // whatever the stream library and the C library do at exit.
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
}

void pause_before_exit()
{
    if (has_fault("no_pause"))
        return;
    if (has_fault("line_before_pause"))
        std::cout << std::endl;
    platform_pause_before_exit();
}

int main()
{
    const char *const faults[] = {"swapped_verdicts", "reworded_errors", "success_on_failure",
                                  "input_not_left",   "no_pause",        "line_before_pause"};
    const char *const named = std::getenv("PARNOST_FAULT");
    for (const char *known : faults)
        if (named && std::strcmp(named, known) == 0)
            fault = known;
    if (!*fault) {
        std::fprintf(stderr, "fixture: PARNOST_FAULT names none of the faults\n");
        return 2;
    }

    // As parnost does first; its own call then finds the streams as they are here.
    std::ios::sync_with_stdio(false);
    ChangedLines out(std::cout, has_fault("swapped_verdicts") ? swap_verdicts : unchanged);
    ChangedLines err(std::cerr, has_fault("reworded_errors") ? reword_errors : unchanged);
    const int status = parnost_main();
    return has_fault("success_on_failure") ? 0 : status;
}
