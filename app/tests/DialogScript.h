// Test helper: answers the modal dialogs a command opens, in order, and keeps
// what each one showed. Keep one script alive at a time.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace zv::test {

class DialogScript {
public:
    // One answer per dialog: a button's name ("Yes", "No", "OK", "Cancel"),
    // "type:<text>" to type into an input dialog and press OK, or "close".
    // Dialogs beyond the script are closed and recorded as well.
    explicit DialogScript(QStringList answers = {}) : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }

    // "<caption>: <message>" of each dialog; an input dialog shows its prompt
    // and preset text as "<prompt> [<text>]", a viewer its memo.
    QStringList seen;

private:
    void Poll() {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d || d == current_)
            return;
        current_ = d;
        // A dialog may be shown again later (the viewer is): forget it once it is done.
        finished_ = QObject::connect(d, &QDialog::finished, d, [this] {
            current_ = nullptr;
            QObject::disconnect(finished_);
        });
        QString text;
        if (auto* m = d->findChild<QLabel*>("Message"))
            text = m->text();
        else if (auto* p = d->findChild<QLabel*>("Prompt"))
            text = p->text() + " [" + d->findChild<QLineEdit*>("Edit")->text() + "]";
        else if (auto* memo = d->findChild<QPlainTextEdit*>())
            text = memo->toPlainText();
        seen << d->windowTitle() + ": " + text;

        const QString answer = answers_.isEmpty() ? QStringLiteral("close") : answers_.takeFirst();
        if (answer.startsWith("type:")) {
            d->findChild<QLineEdit*>("Edit")->setText(answer.mid(5));
            d->findChild<QPushButton*>("OK")->click();
        } else if (auto* b = d->findChild<QPushButton*>(answer)) {
            b->click();
        } else {
            d->reject();
        }
    }

    QStringList answers_;
    QTimer timer_;
    QPointer<QDialog> current_;
    QMetaObject::Connection finished_;
};

}  // namespace zv::test
