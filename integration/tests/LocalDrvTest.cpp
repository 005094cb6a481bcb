// The local terminal list end to end: the integration object of kind FdNone on
// a real SQLite file.
#include "ZvFaceIntegrationDriver.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ErrorEvents.h"
#include "QtPrinters.h"

using namespace zv;

namespace {

// Each test gets a fresh temporary folder for the SQLite file.
class LocalTerminalList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A new integration object on the file, connected.
    std::unique_ptr<TZvFaceIntegrationDriver> Open(const QString& file) {
        auto obj = std::make_unique<TZvFaceIntegrationDriver>(TFdDriverType::FdNone);
        obj->SetOnError(events_.Recorder());
        // The prefilled msg and need show that a successful CheckBd clears the message and resets
        // the flag.
        QString msg = "old";
        bool need = true;
        connected_ = obj->CheckBd("", file, "", "", "", msg, need);
        EXPECT_EQ(msg, "");
        if (connected_)
            EXPECT_FALSE(need);
        return obj;
    }
    QStringList List(TZvFaceIntegrationDriver& obj) {
        // The "stale" entry shows that GetDrivers replaces the list rather than appending to it.
        QStringList l = {"stale"};
        EXPECT_TRUE(obj.GetDrivers(l));
        l.sort();  // the table keeps no order
        return l;
    }

    QTemporaryDir dir_;
    TErrorEvents events_;
    // Set by Open; tests stop with ASSERT when the connection failed.
    bool connected_ = false;
};

TEST_F(LocalTerminalList, AddRenameListDeleteAndSurviveAReopen) {
    const QString file = dir_.filePath("ZvFace.db");
    auto obj = Open(file);
    ASSERT_TRUE(connected_);
    EXPECT_TRUE(List(*obj).isEmpty());

    EXPECT_TRUE(obj->AddDriver("192.168.1.10"));
    // A second add of a listed address succeeds without adding a second row. Entries list as
    // "IP=Name", with an empty name after the "=".
    EXPECT_TRUE(obj->AddDriver("192.168.1.10"));  // listed already
    EXPECT_TRUE(obj->AddDriver("192.168.1.11"));
    EXPECT_FALSE(obj->AddDriver(""));
    EXPECT_EQ(List(*obj), QStringList({"192.168.1.10=", "192.168.1.11="}));

    // Quotes, a backslash, an SQL fragment and Cyrillic text come back unchanged, which shows
    // names are bound as values.
    for (const QString& name : {QString("Hall"), QString("O'Neil"), QString("Gate\\"),
                                QString("x'; DROP TABLE _Driver; --"), QString::fromUtf8("Вход №2")}) {
        EXPECT_TRUE(obj->UpdDriver({"192.168.1.10", name}));
        EXPECT_EQ(List(*obj), QStringList({"192.168.1.10=" + name, "192.168.1.11="})) << name.toStdString();
    }
    EXPECT_FALSE(obj->UpdDriver({"", "x"}));
    EXPECT_TRUE(obj->DelDriver("192.168.1.11"));
    EXPECT_FALSE(obj->DelDriver(""));
    // Closing the object makes the reopen read what the file holds.
    obj.reset();

    obj = Open(file);
    ASSERT_TRUE(connected_);
    // Only the last rename and the undeleted terminal survive.
    EXPECT_EQ(List(*obj), QStringList{QString::fromUtf8("192.168.1.10=Вход №2")});
    EXPECT_TRUE(events_.empty());
}

TEST_F(LocalTerminalList, NeverHandsOutAChange) {
    auto obj = Open(dir_.filePath("ZvFace.db"));
    ASSERT_TRUE(connected_);
    ASSERT_TRUE(obj->AddDriver("192.168.1.10"));
    for (const QString& drv : {QString(), QString("192.168.1.10")}) {
        QString key = "k", fio = "f", id = "i";
        QByteArray photo = "p";
        int state = 1;
        // State -1 means no change. The prefilled outputs still concatenate to "kfip", so none of
        // them was touched.
        EXPECT_TRUE(obj->ProcessGetRec(drv, key, state, fio, id, photo, false));
        EXPECT_EQ(state, -1);
        EXPECT_EQ(key + fio + id + photo, "kfip");
        EXPECT_TRUE(obj->ProcessDelRec(drv, false));
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(LocalTerminalList, AFileThatCannotBeOpenedIsReported) {
    // The folder does not exist, so the file cannot be created. Exactly one error event is raised,
    // and no driver is held.
    auto obj = Open(dir_.filePath("missing-folder/ZvFace.db"));
    EXPECT_FALSE(connected_);
    EXPECT_TRUE(OneEvent(events_, "Ошибка подключения к БД"));
    EXPECT_FALSE(obj->HasDriver());
}

}  // namespace
