// A terminal stand-in on loopback and a client pointed at it, with the client's
// error events collected.
#pragma once

#include "TerminalSim.h"
#include "ZvFaceDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::test {

struct ErrorEvent {
    QString ip;
    QString code;
    QString text;
};

class SimFixture : public ::testing::Test {
protected:
    // The timeout goes straight to the client's constructor, so every call a test makes through
    // `client` uses the same limit (3000 ms unless a derived fixture passes another value).
    explicit SimFixture(int timeoutMs = 3000) : client(timeoutMs) {}

    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        client.SetDrviverIp(QString::fromStdString(sim.Address()));
        client.SetOnError([this](const QString& ip, const QString& code, const QString& text) {
            events.push_back({ip, code, text});
        });
    }

    const sim::SimRequest& OnlyRequest() {
        requests = sim.Requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty())
            requests.push_back({});
        return requests.front();
    }

    sim::TerminalSim sim;
    TZvFaceDriver client;
    std::vector<ErrorEvent> events;
    std::vector<sim::SimRequest> requests;
};

}  // namespace zv::test
