// Records the error events of an integration object for the tests.
#pragma once

#include "ZfFaceIntegrationDriverType.h"

#include <gtest/gtest.h>

#include <vector>

struct TErrorEvent {
    QString ip, code, text;
};

// The failures; the notices (code "Info", which tell the user something
// after a success) apart.
class TErrorEvents : public std::vector<TErrorEvent> {
public:
    std::vector<TErrorEvent> notices;

    zv::TFdOnErrorProc Recorder() {
        return [this](const QString& ip, const QString& code, const QString& text) {
            (code == "Info" ? notices : *this).push_back({ip, code, text});
        };
    }
};

// Exactly one event arrived, from the operation `ip`, with `code`.
inline ::testing::AssertionResult OneEvent(const TErrorEvents& events, const QString& ip,
                                           const QString& code = "ErrBase") {
    if (events.size() != 1)
        return ::testing::AssertionFailure() << events.size() << " events";
    if (events[0].ip != ip || events[0].code != code)
        return ::testing::AssertionFailure() << "event " << events[0].ip.toStdString() << " / "
                                             << events[0].code.toStdString() << " / " << events[0].text.toStdString();
    return ::testing::AssertionSuccess();
}
