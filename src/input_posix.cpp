// Standard input on POSIX: std::cin reads the descriptor through a buffer of its own,
// which waits where another program has left the descriptor non-blocking.
#include <cerrno>
#include <cstddef>
#include <iostream>
#include <streambuf>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "console.hpp"

namespace {

// Reads standard input in blocks, as the stream libraries read a file. A terminal, pipe
// or socket that another program has made non-blocking is waited on as a blocking one
// is; its flags stay as they are, since that program shares them. A read error ends the
// input, as the end does, and is kept to be told apart from it.
class StandardInput : public std::streambuf {
  public:
    bool failed() const
    {
        return failed_;
    }

    // Whether the last bytes read end mid-line, as a terminal's input does that Control-D
    // ended after digits.
    bool ended_mid_line() const
    {
        return last_ != '\n' && last_ != kNothingRead;
    }

    // A file that can be rewound is set back to the first byte not handed out, so that
    // the next reader gets the rest.
    void leave_unread()
    {
        const off_t unread = egptr() - gptr();
        if (unread > 0 && lseek(STDIN_FILENO, -unread, SEEK_CUR) != -1)
            setg(eback(), gptr(), gptr());
    }

  protected:
    int_type underflow() override
    {
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, block_, sizeof block_);
            if (got > 0) {
                last_ = static_cast<unsigned char>(block_[got - 1]);
                setg(block_, block_, block_ + got);
                return traits_type::to_int_type(block_[0]);
            }
            if (got == 0)
                return traits_type::eof();
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_input())
                continue;
            failed_ = true;
            return traits_type::eof();
        }
    }

  private:
    // Until there is something to read, or the end; another reader may still take it
    // first, and the read then waits again.
    static bool wait_for_input()
    {
        for (;;) {
            // select rather than poll: some systems' poll does not take terminals.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(STDIN_FILENO, &readable);
            const int ready = select(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr);
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

    char block_[8192];
    static constexpr int kNothingRead = -1;
    int last_ = kNothingRead; // the last byte read
    bool failed_ = false;
};

StandardInput standard_input;

} // namespace

void prepare_standard_input()
{
    std::cin.rdbuf(&standard_input);
}

bool standard_input_failed()
{
    return standard_input.failed();
}

// The terminal shows what was typed on the line the program writes next, unless echo
// was off.
void leave_unread_input()
{
    standard_input.leave_unread();
    termios settings;
    if (standard_input.ended_mid_line() && isatty(STDOUT_FILENO) &&
        tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0)
        std::cout << '\n';
}
