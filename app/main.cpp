#include "Unit1.h"

#include <QApplication>

#include <curl/curl.h>

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    zv::TForm1 w;
    w.show();
    const int rc = app.exec();
    curl_global_cleanup();
    return rc;
}
