// TAP_GIF: the GIF viewer. With --ppm it converts a file without any window; otherwise it shows
// downloads from its transfer queue, or the GIF named as its argument.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "gifview/gifppm.h"
#include "gifview/gifqueue.h"
#include "gifview/qt/gifwindow.h"

namespace {

constexpr int kExitUsage = 2;

int usage() {
    std::fprintf(stderr, "usage: TAP_GIF [FILE.gif]\n       TAP_GIF --ppm OUT.ppm IN.gif\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--ppm") == 0) {
        if (argc != 4) return usage();
        return gif_ppm_main(argv[2], argv[3]);
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) return usage();
    // The queue comes before the window system: the terminal that started us gives it half a
    // second to appear, and connecting to it needs no window.
    gif_queue_create();
    QApplication app(argc, argv);
    return gif_viewer_run(argc == 2 ? argv[1] : nullptr);
}
