// Entry point of the terminal program qnt; everything it does lives in the qnt_window library so
// that the GUI tests start the very same frame.
#include "window/qt_app.h"

int main(int argc, char** argv) {
    return app_main(argc, argv);
}
