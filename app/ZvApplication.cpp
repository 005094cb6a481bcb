/*
 * Runs every event delivery inside a catch-all, so an exception escaping a handler is reported
 * through OnException or qWarning and the program keeps running.
 */
#include "ZvApplication.h"

#include "Logger.h"

namespace zv {

TZvApplication::TZvApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TZvApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        try {
            const QString text = TLogger::CurrentExceptionText();
            if (OnException)
                OnException(text);
            else
                qWarning("%s", qPrintable(text));
        } catch (...) {
            // Reporting failed too: the application must still go on.
        }
        // A false return tells Qt the event went unhandled.
        return false;
    }
}

}  // namespace zv
