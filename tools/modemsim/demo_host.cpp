// The modem simulator's built-in demo host: a coloured menu in code page 437, a chart, the
// time, and a picture it draws itself (or is given) sent by ZModem through sz.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tools/modemsim/modemsim.h"

namespace modemsim {

namespace {

// Answers a call as a menu-driven host on a pair of descriptors. The menu, chart and time pages
// are built as one string of ANSI escape sequences and code page 437 bytes, then written in one
// go. demo_host draws the menu, blocks for a key, runs the chosen page, blocks for another key and
// draws the menu again. The picture page hands both descriptors to sz and waits for it. End of
// input is what ends a session whose caller has gone.
bool put(int fd, const std::string& s) {
    size_t done = 0;
    // A pipe or terminal may take part of the bytes, so the loop goes on from where the last write
    // stopped. An empty string succeeds without a write.
    while (done < s.size()) {
        const ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w > 0)
            done += static_cast<size_t>(w);
        else if (w < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// The next key, or -1 when the call is over.
int key(int fd) {
    for (;;) {
        uint8_t b = 0;
        // Blocks until a byte comes. A result of 0 means that the other end has closed, and it
        // ends the call just as an error does.
        const ssize_t r = ::read(fd, &b, 1);
        if (r == 1) return b;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

std::string at(int row, int col) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

std::string repeat(char c, int n) {
    // The count is clamped before the cast, since a negative one would become a huge size_t.
    return std::string(static_cast<size_t>(n > 0 ? n : 0), c);
}

// A box in code page 437 double lines.
std::string box(int top, int left, int height, int width, const char* colour) {
    // Height and width include the border. For box(2, 12, 7, 57) the corners are on rows 2 and 8,
    // and rows 3 to 7 hold 55 blanks between the sides. The colour stays in force after the box.
    std::string s = colour;
    s += at(top, left) + "\xC9" + repeat('\xCD', width - 2) + "\xBB";
    for (int r = 1; r < height - 1; r++)
        s += at(top + r, left) + "\xBA" + repeat(' ', width - 2) + "\xBA";
    s += at(top + height - 1, left) + "\xC8" + repeat('\xCD', width - 2) + "\xBC";
    return s;
}

bool have_sz() {
    // Searches PATH for sz because send_picture starts it with execlp, which searches there too.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        // For "/usr/bin:/bin" the first pass cuts 8 characters and goes on at 9; the second finds
        // no colon, so substr takes the rest.
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (::access((dir + "/sz").c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

void menu(int out, bool pictures) {
    // start_program sets this variable in the child before it calls demo_host.
    const char* speed = std::getenv("MODEMSIM_SPEED");
    std::string s = "\x1b[0m\x1b[2J\x1b[H";
    s += box(2, 12, 7, 57, "\x1b[1;33;44m");
    // The texts are written over the box, so they repeat its blue background (44); the reset
    // further down returns to black for the choices.
    s += "\x1b[1;37;44m" + at(4, 24) + "W E L C O M E   T O   Q N T - N E T";
    s += "\x1b[0;36;44m" + at(6, 22) + "a demonstration host on the modem simulator";
    s += "\x1b[0;37;44m" + at(7, 28) + "you are connected at " + (speed ? speed : "?") + " bit/s";
    s += "\x1b[0m";
    s += "\x1b[1;32m" + at(11, 20) + "1" + "\x1b[0;37m" + "   A coloured chart";
    s += "\x1b[1;32m" + at(12, 20) + "2" + "\x1b[0;37m" + "   The time here";
    if (pictures)
        s += "\x1b[1;32m" + at(13, 20) + "3" + "\x1b[0;37m" + "   Download a picture (ZModem)";
    s += "\x1b[1;31m" + at(15, 20) + "Q" + "\x1b[0;37m" + "   Hang up";
    s += "\x1b[0;35m" + at(20, 12) + repeat('\xC4', 57);
    s += "\x1b[1;37m" + at(22, 20) + "Your choice: \x1b[0m";
    put(out, s);
}

void chart(int out) {
    static const struct {
        const char* name;
        int value;
        int colour;
    } kBars[] = {{"Mon", 9, 31},  {"Tue", 14, 32}, {"Wed", 6, 33}, {"Thu", 17, 34},
                 {"Fri", 12, 35}, {"Sat", 4, 36},  {"Sun", 11, 37}};
    std::string s = "\x1b[0m\x1b[2J";
    s += "\x1b[1;37m" + at(2, 25) + "Calls per day, this week";
    // The axis covers rows 4 to 21 and the base line is row 22, so a bar starts at row 21 and
    // grows upwards.
    for (int r = 0; r < 18; r++) s += "\x1b[0;37m" + at(4 + r, 14) + "\xB3";
    s += at(22, 14) + "\xC0" + repeat('\xC4', 56);
    int col = 18;
    for (const auto& b : kBars) {
        s += "\x1b[1;" + std::to_string(b.colour) + "m";
        for (int r = 0; r < b.value; r++) s += at(21 - r, col) + "\xDB\xDB\xDB\xDB";
        s += "\x1b[0;37m" + at(23, col) + b.name;
        // One row stays free between bar and number: 17 fills rows 21 up to 5 and its number is on
        // row 3. A value of 18 would put the number on the title's row 2.
        s += at(20 - b.value, col + 1) + std::to_string(b.value);
        // Bars are 4 columns wide with 3 between them, so the seven start at columns 18 to 60.
        col += 7;
    }
    s += "\x1b[0;33m" + at(24, 24) + "press any key for the menu\x1b[0m";
    put(out, s);
}

void show_time(int out) {
    char text[64];
    const std::time_t t = std::time(nullptr);
    std::strftime(text, sizeof text, "%A, %d %B %Y   %H:%M:%S", std::localtime(&t));
    // The 6 extra columns are two borders and two blanks on either side of the text. A text of 34
    // characters gives width 40, from column 20 to 59.
    const int width = static_cast<int>(std::strlen(text)) + 6;
    std::string s = "\x1b[0m\x1b[2J\x1b[1;36m";
    s += at(8, 40 - width / 2) + "\xDA" + repeat('\xC4', width - 2) + "\xBF";
    s += at(9, 40 - width / 2) + "\xB3  \x1b[1;37m" + text + "\x1b[1;36m  \xB3";
    s += at(10, 40 - width / 2) + "\xC0" + repeat('\xC4', width - 2) + "\xD9";
    s += "\x1b[0;33m" + at(14, 27) + "press any key for the menu\x1b[0m";
    put(out, s);
}

// A 160 x 100 picture in 256 colours. Every code is a literal of 9 bits, with a clear code
// often enough that the code size never grows: plain to write and any decoder reads it.
std::string make_gif() {
    const int w = 160, h = 100;
    std::string g = "GIF89a";
    // GIF stores 16-bit numbers low byte first: 160 becomes A0 00.
    auto word = [&](int v) {
        g.push_back(static_cast<char>(v & 0xFF));
        g.push_back(static_cast<char>(v >> 8));
    };
    word(w);
    word(h);
    g += static_cast<char>(0xF7);  // global table of 256 colours
    g += '\0';
    g += '\0';
    // The multiplication by 6 gives the ramp in its quotient and the place on it in its remainder:
    // i = 43 gives 258, so ramp 1 at 2, which is the colour 253, 255, 0.
    for (int i = 0; i < 256; i++) {
        // A colour wheel: six ramps between the primaries.
        const int seg = i * 6 / 256, f = (i * 6 % 256);
        int r = 0, gr = 0, b = 0;
        switch (seg) {
            case 0:
                r = 255, gr = f, b = 0;
                break;
            case 1:
                r = 255 - f, gr = 255, b = 0;
                break;
            case 2:
                r = 0, gr = 255, b = f;
                break;
            case 3:
                r = 0, gr = 255 - f, b = 255;
                break;
            case 4:
                r = f, gr = 0, b = 255;
                break;
            default:
                r = 255, gr = 0, b = 255 - f;
                break;
        }
        g += static_cast<char>(r);
        g += static_cast<char>(gr);
        g += static_cast<char>(b);
    }
    g += ',';
    word(0);
    word(0);
    word(w);
    word(h);
    g += '\0';
    g += static_cast<char>(8);  // minimum code size
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](int c) {
        // Codes are packed from the lowest bit up. The opening 256 puts out a zero byte and leaves
        // one bit, so the next code is shifted by 1. At most 7 bits wait between calls.
        acc |= static_cast<uint32_t>(c) << bits;
        bits += 9;
        while (bits >= 8) {
            data.push_back(static_cast<char>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    int run = 0;
    code(256);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int dx = x - w / 2, dy = y - h / 2;
            // The mask keeps a pixel below 256, clear of the two control codes. The top left
            // corner has (6400 + 7500) / 40 = 347, which becomes 91.
            const int ring = (dx * dx + dy * dy * 3) / 40;
            code((ring + x + y / 2) & 0xFF);
            // A decoder adds a table entry for each literal after the first one since a clear.
            // After 250 literals it has filled 258 to 506, still short of 512, where codes would
            // become 10 bits wide.
            if (++run == 250) {
                code(256);
                run = 0;
            }
        }
    code(257);
    if (bits > 0) data.push_back(static_cast<char>(acc & 0xFF));
    // A sub-block's length is a single byte, hence at most 255 data bytes in each; the zero byte
    // after the loop ends the list.
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = data.size() - i < 255 ? data.size() - i : 255;
        g += static_cast<char>(n);
        g += data.substr(i, n);
    }
    g += '\0';
    g += ';';
    return g;
}

void send_picture(int in, int out) {
    std::string path = g_cfg.gif;
    if (path.empty()) {
        char dir[] = "/tmp/modemsim-XXXXXX";
        // A new directory lets the file have a fixed name without meeting that of another running
        // simulator.
        if (!::mkdtemp(dir)) return;
        path = std::string(dir) + "/QNTDEMO.GIF";
        const std::string gif = make_gif();
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fwrite(gif.data(), 1, gif.size(), f);
        std::fclose(f);
    }
    put(out, "\x1b[0m\x1b[2J\x1b[H\x1b[1;37mSending the picture by ZModem...\r\n\x1b[0m");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        // What sz reports on standard error would otherwise land among the simulator's own
        // messages.
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 2);
        ::execlp("sz", "sz", "-b", path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Waiting here keeps this process from reading keys that belong to the ZModem exchange, and
    // keeps the file in place until sz is done.
    if (pid > 0) ::waitpid(pid, &status, 0);
    // A picture given by the user is left alone. For the drawn one the file goes first, as rmdir
    // needs an empty directory.
    if (g_cfg.gif.empty()) {
        ::unlink(path.c_str());
        ::rmdir(path.substr(0, path.rfind('/')).c_str());
    }
    // The caller's receiver may still be ending and flush its terminal as it goes, which
    // would swallow a menu drawn now; like the other pages, wait for a key.
    put(out, "\r\n\x1b[0;33mpress any key for the menu\x1b[0m");
}

}  // namespace

void demo_host(int in, int out) {
    const bool pictures = have_sz();
    menu(out, pictures);
    for (;;) {
        const int k = key(in);
        if (k < 0) return;
        switch (std::toupper(k)) {
            case '1':
                chart(out);
                if (key(in) < 0) return;
                break;
            case '2':
                show_time(out);
                if (key(in) < 0) return;
                break;
            case '3':
                // Without sz the key counts as an unknown one: continue skips the redraw below.
                if (!pictures) continue;
                send_picture(in, out);
                if (key(in) < 0) return;
                break;
            case 'Q':
                put(out,
                    "\x1b[0m\x1b[2J\x1b[H\x1b[1;33mThank you for calling. Goodbye!\x1b[0m\r\n");
                return;
            default:
                continue;
        }
        menu(out, pictures);
    }
}

}  // namespace modemsim
