// Thin entry point: everything lives in the libraries.
#include "client/logging.h"

#include <QApplication>

int main(int argc, char** argv) {
    orben::install_log_format();
    QApplication app(argc, argv);
    return 0;
}
