// The application object. An exception that leaves an event handler and would
// reach the event loop is caught here and handed to OnException as its class
// name, a blank and its message; no message box appears and the program goes on.
#pragma once

#include <QApplication>

#include <functional>

namespace zv {

class TZvApplication : public QApplication {
    Q_OBJECT
public:
    TZvApplication(int& argc, char** argv);

    // Receives "class-name message" of each caught exception (the main window
    // binds its error log here). Unbound: the text goes to qWarning.
    std::function<void(const QString& text)> OnException;

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace zv
