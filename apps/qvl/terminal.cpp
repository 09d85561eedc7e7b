/*
 * Reads a password from the controlling terminal with echo turned off. TTerminal opens the
 * terminal, saves its settings and turns off ECHO but keeps ECHONL, so Enter still moves the
 * cursor to a new line. Its destructor puts back the saved settings and closes the terminal
 * however ReadPassword returns. ReadPassword writes the prompt to the terminal and then reads it
 * byte by byte.
 */
#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace Qvl {

bool IsTerminal(int Fd) { return isatty(Fd) == 1; }

namespace {

// Closes the terminal and puts its echo back however the reading ends.
class TTerminal {
public:
    TTerminal() : FFd(open("/dev/tty", O_RDWR | O_CLOEXEC)) {
        if (FFd >= 0 && tcgetattr(FFd, &FSaved) == 0) {
            termios Quiet = FSaved;
            Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            Quiet.c_lflag |= ECHONL;
            // FRestore is true only when the settings were really changed, so only then are they
            // put back; when it is false, Usable makes ReadPassword give up.
            FRestore = tcsetattr(FFd, TCSAFLUSH, &Quiet) == 0;
        }
    }
    ~TTerminal() {
        if (FRestore) tcsetattr(FFd, TCSAFLUSH, &FSaved);
        if (FFd >= 0) close(FFd);
    }
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    bool Usable() const { return FRestore; }
    int Fd() const { return FFd; }

private:
    int FFd;
    termios FSaved{};
    bool FRestore = false;
};

}  // namespace

std::optional<std::string> ReadPassword(const std::string& Prompt) {
    TTerminal Tty;
    if (!Tty.Usable()) return std::nullopt;
    if (write(Tty.Fd(), Prompt.data(), Prompt.size()) < 0) return std::nullopt;
    std::string Password;
    char C;
    while (true) {
        const ssize_t N = read(Tty.Fd(), &C, 1);
        if (N <= 0) {
            // End of input with nothing typed answers nullopt; with some bytes already read it
            // answers them as the password.
            if (Password.empty()) return std::nullopt;
            break;
        }
        if (C == '\n' || C == '\r') break;
        Password += C;
    }
    return Password;
}

}  // namespace Qvl
