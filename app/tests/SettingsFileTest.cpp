/*
 * Tests TSettingsFile, which moves settings between the window's controls and the one-line JSON
 * file Config.zvf, along with the autostart entry driven by a check box. Each test works in its
 * own temporary folders, and Reopen rebuilds the widget, logger, controls and settings file on
 * those same folders, as a restart would. Tables of broken files check what is taken, what falls
 * back to a preset, which error lines are written and that a damaged file is copied aside before
 * any save replaces it. Write failures are produced by lowering the process file-size limit, and
 * the checks then confirm the previous file survives.
 */
#include "Autostart.h"
#include "Logger.h"
#include "SettingsFile.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <array>
#include <csignal>
#include <functional>
#include <string>
#include <vector>
#include <sys/resource.h>

using namespace zv;
using zv::test::ReadAll;
using zv::test::WriteAll;

namespace {

// Runs `body` while the disk refuses every byte of a file beyond the first 16.
void WithSmallDisk(const std::function<void()>& body) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so setting the saved limits back afterwards is allowed.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
}

// Counts lines by "\r\n", the line ending the error log is read with throughout these tests.
int LineCount(const QString& path) {
    return ReadAll(path).count("\r\n");
}

// One "window": its settings controls, a logger and the settings file, all in
// temporary folders.
class SettingsTest : public ::testing::Test {
protected:
    // All four folders sit under one temporary directory, so no test touches real user folders.
    void SetUp() override {
        paths.programDir = tmp.path() + "/prog";
        paths.programFile = paths.programDir + "/ZvFaceIntegrationDriver";
        paths.appDataDir = tmp.path() + "/data";
        paths.autostartDir = tmp.path() + "/autostart";
        Reopen();
    }

    // A fresh window on the same folders, as after a restart.
    void Reopen() {
        // The settings file holds the controls and the logger, and the controls hang off the
        // window. So the file goes first and the controls go before their window is replaced. The
        // new logger uses the same Logs folder, so error lines from before the restart are still
        // counted.
        file.reset();
        controls.reset();
        window = std::make_unique<QWidget>();
        log = std::make_unique<TLogger>(tmp.path() + "/Logs");
        controls = std::make_unique<TSettingsControls>(window.get(), paths.DefaultLocalBase());
        file = std::make_unique<TSettingsFile>(*controls, paths, log.get());
    }

    QString ErrLog() const { return log->ErrorLogFile(); }

    // The copies a damaged settings file was kept under, in name order.
    QStringList KeptCopies() const {
        // Copy names carry the date and time, so name order is the order they were made in.
        return QDir(paths.SettingsDir()).entryList({"Config.zvf.damaged-*"}, QDir::Files, QDir::Name);
    }
    QString KeptPath(const QString& name) const { return paths.SettingsDir() + "/" + name; }

    QTemporaryDir tmp;
    AppPaths paths;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<TLogger> log;
    std::unique_ptr<TSettingsControls> controls;
    std::unique_ptr<TSettingsFile> file;
};

// The first load creates the settings folder but writes no file until SaveConfig. The expected
// values below are the presets a first start shows.
TEST_F(SettingsTest, FirstStartCreatesTheFolderAndShowsTheDefaults) {
    file->LoadConfig();
    EXPECT_TRUE(QDir(paths.SettingsDir()).exists());
    EXPECT_FALSE(QFile::exists(paths.SettingsFile()));
    const TSettingsControls& c = *controls;
    EXPECT_EQ(c.CmbDriverType->currentIndex(), 0);
    EXPECT_EQ(c.CmbDriverType->currentText(), "Локальная");
    EXPECT_EQ(c.EdBd->text(), QDir::toNativeSeparators(paths.programDir + "/ZvFace.db"));
    EXPECT_EQ(c.RzComboBox3->currentText(), "W-26");
    EXPECT_EQ(c.RzComboBox2->currentIndex(), 0);
    EXPECT_EQ(c.RzComboBox5->currentText(), "Формат 1");
    EXPECT_EQ(c.AdvSpinEdit6->value(), 100);
    EXPECT_EQ(c.AdvSpinEdit7->value(), 100);
    EXPECT_DOUBLE_EQ(c.AdvSpinEdit1->value(), 37.5);
    EXPECT_EQ(c.AdvSpinEdit5->value(), 3);
    EXPECT_EQ(c.AdvSpinEdit2->value(), 80);
    EXPECT_EQ(c.AdvSpinEdit3->value(), 1000);
    EXPECT_EQ(c.AdvSpinEdit4->value(), 1000);
    EXPECT_EQ(c.AdvEdit2->text(), "12345");
    EXPECT_EQ(c.EdFacePass->text(), "90817263");
    EXPECT_EQ(c.Edit1->text(), "Неизвестный");
    EXPECT_TRUE(c.EdServer->text().isEmpty());
    EXPECT_EQ(file->Conf().TermPass, "90817263");

    file->SaveConfig();
    EXPECT_TRUE(QFile::exists(paths.SettingsFile()));
    EXPECT_EQ(LineCount(ErrLog()), 0);
}

// Moves every control off its preset, takes the values via WriteTo, saves, restarts and compares
// both sides as JSON.
TEST_F(SettingsTest, EverySettingSurvivesASaveAndALoad) {
    file->LoadConfig();
    TSettingsControls& c = *controls;
    c.CmbDriverType->setCurrentIndex(5);
    c.RzComboBox2->setCurrentIndex(6);
    c.AdvSpinEdit2->setValue(93);
    c.RzComboBox3->setCurrentIndex(4);
    for (QCheckBox* b : {c.RzCheckBox2, c.RzCheckBox8, c.RzCheckBox7, c.RzCheckBox6, c.RzCheckBox5, c.RzCheckBox4,
                         c.RzCheckBox13, c.RzCheckBox14, c.RzCheckBox15, c.RzCheckBox17, c.RzCheckBox11, c.RzCheckBox9,
                         c.RzCheckBox10, c.RzCheckBox3, c.RzCheckBox16, c.RzCheckBox12, c.CHbStartHude})
        b->setChecked(true);
    c.AdvSpinEdit3->setValue(3500);
    c.RzComboBox5->setCurrentIndex(2);
    c.AdvSpinEdit5->setValue(7);
    c.AdvSpinEdit4->setValue(4500);
    c.AdvSpinEdit1->setValue(38.2);
    c.EdServer->setText("srv\\inst");
    c.EdBd->setText("C:\\База\\acs.fdb");
    c.EdBdAdd->setText("second");
    c.EdBdLogin->setText("SYSDBA");
    c.EdBdPass->setText("p\"a/ss");
    c.EdFacePass->setText("11112222");
    c.CmbLocalIp->addItems({"192.168.1.10", "127.0.0.1"});
    c.CmbLocalIp->setCurrentIndex(0);
    c.Edit6->setText("/фото");
    c.AdvEdit2->setText("777");
    c.AdvSpinEdit6->setValue(40);
    c.AdvSpinEdit7->setValue(60);
    c.Edit1->setText("Неизвестный");
    TConf before;
    c.WriteTo(before);
    file->SaveConfig();

    // The file is one line of plain ASCII.
    const QByteArray bytes = ReadAll(paths.SettingsFile());
    EXPECT_FALSE(bytes.contains('\n'));
    for (char ch : bytes)
        ASSERT_GE(static_cast<signed char>(ch), 0) << "non-ASCII byte in the settings file";

    Reopen();
    file->LoadConfig();
    TConf after;
    controls->WriteTo(after);
    after.LocAdr = file->LocAdr();  // the address list is filled later by the window
    EXPECT_EQ(after.AsJson(), before.AsJson());
    EXPECT_EQ(file->LocAdr(), "192.168.1.10");
    EXPECT_TRUE(controls->RzCheckBox4->isChecked());
    EXPECT_EQ(controls->Edit1->text(), "Неизвестный");
    EXPECT_EQ(LineCount(ErrLog()), 0);
}

// With an empty base name, the defaults of kind 1 are applied first. They give EdBd
// "C:\SCD17K.FDB" and clear the server and second base, so the file's "srv" and "b2" do not show.
// The file's login and password are applied after them, and its empty path clears the folder
// field.
TEST_F(SettingsTest, EmptyDatabaseNameBringsTheKindDefaultsBeforeTheUserFields) {
    WriteAll(paths.SettingsFile(),
             R"({"driverType":1,"serverName":"srv","baseName":"","baseName2":"b2","login":"","pass":"secret","path":""})");
    controls->Edit6->setText("old folder");
    file->LoadConfig();
    const TSettingsControls& c = *controls;
    EXPECT_EQ(c.EdServer->text(), "");
    EXPECT_EQ(c.EdBd->text(), "C:\\SCD17K.FDB");
    EXPECT_EQ(c.EdBdAdd->text(), "");
    EXPECT_EQ(c.EdBdLogin->text(), "");  // from the file, not the kind's "SYSDBA"
    EXPECT_EQ(c.EdBdPass->text(), "secret");
    EXPECT_EQ(c.Edit6->text(), "");
}

// Edit5, Edit6 and EdBdAdd are filled before each kind, so that clearing them is seen on every
// row. Index -1, meaning nothing selected, brings back the local base path.
TEST_F(SettingsTest, KindDefaultsFillTheConnectionFields) {
    struct Row {
        int kind;
        const char* server;
        const char* base;
        const char* base2;
        const char* login;
        const char* pass;
    };
    const Row rows[] = {
        {2, "localhost", "tc-db-main", "", "root", "73081"},
        {8, ".\\", "KeeperMSSQL", "", "sysdba", "Kelpstone4817290"},
        {9, "localhost", "PostgreSql", "", "postgres", ""},
        {11, "", "C:\\CBASE.FDB", "C:\\GBASE.FDB", "SYSDBA", "ravenhold"},
        {13, "", "c:\\Electra\\El-Ac\\Global.fdb", "", "SYSDBA", "ravenhold"},
    };
    TSettingsControls& c = *controls;
    for (const Row& r : rows) {
        c.Edit5->setText("status");
        c.Edit6->setText("photos");
        c.EdBdAdd->setText("x");
        c.CmbDriverType->setCurrentIndex(r.kind);
        c.ApplyDriverTypeDefaults();
        EXPECT_EQ(c.EdServer->text(), r.server) << r.kind;
        EXPECT_EQ(c.EdBd->text(), QString::fromUtf8(r.base)) << r.kind;
        EXPECT_EQ(c.EdBdAdd->text(), r.base2) << r.kind;
        EXPECT_EQ(c.EdBdLogin->text(), r.login) << r.kind;
        EXPECT_EQ(c.EdBdPass->text(), r.pass) << r.kind;
        EXPECT_TRUE(c.Edit5->text().isEmpty());
        EXPECT_TRUE(c.Edit6->text().isEmpty());
    }
    c.CmbDriverType->setCurrentIndex(-1);
    c.ApplyDriverTypeDefaults();
    EXPECT_EQ(c.EdBd->text(), paths.DefaultLocalBase());
}

// Only volum and WTYPE are read. AdvSpinEdit7 shows 0, the preset of a new conf, and not the 100 a
// first start shows.
TEST_F(SettingsTest, MissingMemberKeepsThePresetOfANewConf) {
    WriteAll(paths.SettingsFile(), R"({"volum":55,"WTYPE":3})");
    file->LoadConfig();
    EXPECT_EQ(controls->AdvSpinEdit6->value(), 55);
    EXPECT_EQ(controls->RzComboBox3->currentIndex(), 3);  // names match regardless of case
    EXPECT_EQ(controls->AdvSpinEdit7->value(), 0);
    EXPECT_EQ(controls->EdFacePass->text(), "90817263");
    EXPECT_EQ(LineCount(ErrLog()), 0);
}

struct ListCase {
    const char* json;
    std::array<int, 4> shown;  // kind, distance, Wiegand, name display
    // How many values of the file are refused. When it is 0, no copy line follows either.
    int errorLines;
};

class ListValues : public SettingsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListValues, AValueNoItemOfItsListTakesThePresetWithOneErrorLine) {
    const ListCase& c = GetParam();
    WriteAll(paths.SettingsFile(), c.json);
    file->LoadConfig();
    const TSettingsControls& k = *controls;
    EXPECT_EQ((std::array<int, 4>{k.CmbDriverType->currentIndex(), k.RzComboBox2->currentIndex(),
                                  k.RzComboBox3->currentIndex(), k.RzComboBox5->currentIndex()}),
              c.shown);
    EXPECT_EQ(k.AdvSpinEdit6->value(), 55);  // the rest of the file is read
    // One line per refused value, then one naming the copy of the file as it was.
    EXPECT_EQ(LineCount(ErrLog()), c.errorLines ? c.errorLines + 1 : 0);
    // All rows with a single refused value concern driverType.
    if (c.errorLines == 1)
        EXPECT_TRUE(QString::fromLocal8Bit(ReadAll(ErrLog())).contains("Config.zvf: недопустимое значение \"driverType\""))
            << ReadAll(ErrLog()).toStdString();

    // After a save, the file reads back as Loaded and holds the shown values, so a refused value
    // is not written back.
    file->SaveConfig();
    TConf saved;
    QString why;
    ASSERT_EQ(TSettingsFile::ReadFile(paths.SettingsFile(), saved, why), TSettingsFile::ReadResult::Loaded);
    EXPECT_EQ((std::array<int, 4>{saved.DriverType, saved.IdentDist, saved.WType, saved.DisplFormat}), c.shown);
}

// driverType 99, -1 and 14 are each refused and show 0. The fourth row is all valid. In the last
// row, kind 2 is taken but identDist 7, wType 5 and displFormat -2 are each refused, giving three
// lines plus the copy line.
INSTANTIATE_TEST_SUITE_P(
    Files, ListValues,
    ::testing::Values(ListCase{R"({"volum":55,"driverType":99})", {0, 0, 0, 0}, 1},
                      ListCase{R"({"volum":55,"driverType":-1})", {0, 0, 0, 0}, 1},
                      // a kind that exists but that the window does not offer
                      ListCase{R"({"volum":55,"driverType":14,"baseName":"C:\\k.fdb"})", {0, 0, 0, 0}, 1},
                      ListCase{R"({"volum":55,"driverType":13,"identDist":6,"wType":4,"displFormat":2})",
                               {13, 6, 4, 2}, 0},
                      ListCase{R"({"volum":55,"driverType":2,"identDist":7,"wType":5,"displFormat":-2})",
                               {2, 0, 0, 0}, 3}));

class UnreadableSettings : public SettingsTest, public ::testing::WithParamInterface<const char*> {};

// Covers an empty file, a cut-off object, plain text, a top level that is a number, string, array,
// null or bool, and a deeply nested member. Loading must not throw, all presets show, and exactly
// one error line names Config.zvf.
TEST_P(UnreadableSettings, StartOnThePresetsWithOneErrorLine) {
    WriteAll(paths.SettingsFile(), GetParam());
    ASSERT_NO_THROW(file->LoadConfig());
    const TSettingsControls& c = *controls;
    EXPECT_EQ(c.CmbDriverType->currentIndex(), 0);
    EXPECT_EQ(c.EdBd->text(), paths.DefaultLocalBase());  // the local kind's defaults
    EXPECT_EQ(c.RzComboBox3->currentIndex(), 0);
    EXPECT_EQ(c.AdvSpinEdit6->value(), 0);
    EXPECT_EQ(c.EdFacePass->text(), "90817263");
    EXPECT_EQ(c.Edit1->text(), "Неизвестный");
    EXPECT_EQ(file->Conf().TermPass, "90817263");
    EXPECT_EQ(LineCount(ErrLog()), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(ReadAll(ErrLog())).contains("Config.zvf"));
}

// A member nested far deeper than any settings file: refused whole, not read in part.
const std::string kDeepSettings =
    "{\"driverType\":3,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";

// kDeepSettings lives at namespace scope, so its c_str() stays valid for as long as the tests run.
INSTANTIATE_TEST_SUITE_P(Files, UnreadableSettings,
                         ::testing::Values("", "{\"driverType\":3,", "not json at all", "42", "\"text\"", "[1,2]",
                                           "null", "true", kDeepSettings.c_str()));

// Used by PrintTo and as the test name suffix.
struct DamagedCase {
    const char* name;
    std::string file;
    // What each refused member's error line says after its name, in member
    // order; none when the file is not read at all.
    std::vector<std::string> members;
};

// Makes gtest print the case name instead of the raw bytes of the struct.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedSettings : public SettingsTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedSettings, AreKeptAsTheyWereBeforeAnythingWritesOverThem) {
    const DamagedCase& c = GetParam();
    const QByteArray original = QByteArray::fromStdString(c.file);
    WriteAll(paths.SettingsFile(), original);
    // As the window does: the addresses are listed before the file is read.
    controls->CmbLocalIp->addItems({"10.1.2.3", "127.0.0.1"});
    file->LoadConfig();

    const QStringList kept = KeptCopies();
    ASSERT_EQ(kept.size(), 1);
    // The copy is named Config.zvf.damaged- followed by the date and time to the second.
    EXPECT_TRUE(QRegularExpression("^Config\\.zvf\\.damaged-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$")
                    .match(kept[0])
                    .hasMatch())
        << kept[0].toStdString();
    EXPECT_EQ(ReadAll(KeptPath(kept[0])), original);

    const QStringList lines = QString::fromLocal8Bit(ReadAll(ErrLog())).split("\r\n", Qt::SkipEmptyParts);
    // One line per refused member, then a last line ending with the copy's path in native
    // separators.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(c.members.size()) + 1) << ReadAll(ErrLog()).toStdString();
    for (size_t i = 0; i < c.members.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith("Config.zvf: недопустимое значение " + QString::fromStdString(c.members[i])))
            << lines[i].toStdString();
    EXPECT_TRUE(lines.last().endsWith(QDir::toNativeSeparators(KeptPath(kept[0])))) << lines.last().toStdString();
    // Only files that were read at all have other values to take.
    if (!c.members.empty()) {
        // Everything else of the file is taken.
        EXPECT_EQ(controls->AdvSpinEdit6->value(), 55);
        EXPECT_EQ(controls->EdBdLogin->text(), "SYSDBA");
    }

    // The first write replaces the file; the copy stays as it was.
    file->SaveConfig();
    TConf saved;
    QString why;
    EXPECT_EQ(TSettingsFile::ReadFile(paths.SettingsFile(), saved, why), TSettingsFile::ReadResult::Loaded);
    EXPECT_EQ(KeptCopies(), kept);
    EXPECT_EQ(ReadAll(KeptPath(kept[0])), original);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSettings,
    ::testing::Values(
        DamagedCase{"Truncated", R"({"driverType":1,"serverName":"srv","baseName":"C:\\acs.fdb","login":"SYSDBA","pa)", {}},
        DamagedCase{"NotJson", "<html>\r\n<body>not settings</body>\r\n", {}},
        DamagedCase{"WrongTypes",
                    R"({"volum":55,"login":"SYSDBA","uncFace":null,"identScore":"abc","locAdr":5,"tempAbn":"x","enTemp":"yes"})",
                    {R"("identScore": "abc", принято 50)", R"("enTemp": "yes", принято false)",
                     R"("tempAbn": "x", принято 30)", R"("locAdr": 5, принято "10.1.2.3")",
                     R"("uncFace": null, принято "Неизвестный")"}},
        // Taken all the same, since it reads as one; still not what the program writes.
        DamagedCase{"TextForANumber", R"({"volum":"55","LOGIN":"SYSDBA"})", {R"("volum": "55", принято 55)"}},
        DamagedCase{"OutOfRange", R"({"volum":55,"login":"SYSDBA","wType":9,"displFormat":[2]})",
                    {R"("wType": 9, принято 0)", R"("displFormat": [2], принято 0)"}},
        // Beyond what a control holds: taken as the control clamps or cuts it.
        DamagedCase{"OutOfTheControlsRange",
                    R"({"volum":55,"login":"SYSDBA","brightness":-5,"scrtime":70000,"releTime":1e9,"identScore":80.5,)"
                    R"("tempAbn":36.6,"reIdentInt":2500,"locAdr":"127.0.0.1"})",
                    {R"("identScore": 80.5, принято 80)", R"("scrtime": 70000, принято 10)",
                     R"("releTime": 1000000000.0, принято 5000)", R"("brightness": -5, принято 0)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown member is ignored and does not count as damage, so no copy is made.
TEST_F(SettingsTest, ACleanFileIsNotCopied) {
    WriteAll(paths.SettingsFile(), R"({"volum":55,"login":"SYSDBA","unknownMember":"x"})");
    file->LoadConfig();
    EXPECT_EQ(controls->AdvSpinEdit6->value(), 55);
    EXPECT_TRUE(KeptCopies().isEmpty());
    EXPECT_EQ(LineCount(ErrLog()), 0);
}

// Two starts within the same second must still each make their own copy under a distinct name, and
// each copy's path must be logged exactly once.
TEST_F(SettingsTest, EachDamagedStartKeepsACopyOfItsOwn) {
    const QByteArray original = "{\"driverType\":";
    WriteAll(paths.SettingsFile(), original);
    file->LoadConfig();
    Reopen();  // a second start within the same second, the file unchanged
    file->LoadConfig();
    const QStringList kept = KeptCopies();
    ASSERT_EQ(kept.size(), 2);
    for (const QString& name : kept)
        EXPECT_EQ(ReadAll(KeptPath(name)), original);
    const QString log = QString::fromLocal8Bit(ReadAll(ErrLog()));
    for (const QString& name : kept)
        EXPECT_EQ(log.count(QDir::toNativeSeparators(KeptPath(name)) + "\r\n"), 1) << log.toStdString();
}

// The original is longer than 16 bytes, so no copy can be written. The load and the refused save
// between them write one logger line, and the file is left as it was. Once the limit is lifted,
// the next save first makes the copy, logs its path, and then writes a readable file.
TEST_F(SettingsTest, ADamagedFileThatCannotBeKeptIsNotWrittenOver) {
    const QByteArray original = R"({"driverType":1,"serverName":"srv","baseName":"C:\\acs.fdb","login":"SYSDBA","pa)";
    WriteAll(paths.SettingsFile(), original);
    QSignalSpy lines(log.get(), &TLogger::LineWritten);

    // No copy can be made.
    WithSmallDisk([this] {
        file->LoadConfig();
        EXPECT_THROW(file->SaveConfig(), ESettingsSaveError);
    });

    EXPECT_EQ(ReadAll(paths.SettingsFile()), original);
    EXPECT_TRUE(KeptCopies().isEmpty());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0][0].toString().contains("копия прежнего файла не сохранена")) << lines[0][0].toString().toStdString();

    // Once the disk takes it again, the copy comes first, then the new file.
    file->SaveConfig();
    ASSERT_EQ(KeptCopies().size(), 1);
    EXPECT_EQ(ReadAll(KeptPath(KeptCopies()[0])), original);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1][0].toString().endsWith(QDir::toNativeSeparators(KeptPath(KeptCopies()[0]))));
    TConf now;
    QString why;
    EXPECT_EQ(TSettingsFile::ReadFile(paths.SettingsFile(), now, why), TSettingsFile::ReadResult::Loaded);
}

// SaveConfig creates the missing nested folders. After a second save over a file made readable by
// others, only Config.zvf remains and it carries owner read and write alone. The User bits are
// masked out because they reflect the current user rather than the file owner.
TEST_F(SettingsTest, SaveReplacesTheFileAtomicallyForItsOwnerOnly) {
    paths.appDataDir = tmp.path() + "/deep/missing/data";
    Reopen();
    file->SaveConfig();  // missing folders are created
    WriteAll(paths.SettingsFile(), R"({"volum":10})");
    QFile::setPermissions(paths.SettingsFile(), QFile::permissions(paths.SettingsFile()) | QFileDevice::ReadOther);

    controls->AdvSpinEdit6->setValue(77);
    file->SaveConfig();
    EXPECT_TRUE(ReadAll(paths.SettingsFile()).contains("\"volum\":77"));
    EXPECT_EQ(QDir(paths.SettingsDir()).entryList(QDir::Files), QStringList{"Config.zvf"});
#ifndef Q_OS_WIN
    const auto userBits = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(paths.SettingsFile()) & ~userBits, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

// A save that fails partway leaves the previous content and no stray file beside it.
TEST_F(SettingsTest, FailedWriteKeepsThePreviousFile) {
    file->SaveConfig();
    const QByteArray previous = ReadAll(paths.SettingsFile());
    ASSERT_FALSE(previous.isEmpty());
    controls->AdvSpinEdit6->setValue(5);

    WithSmallDisk([this] { EXPECT_THROW(file->SaveConfig(), ESettingsSaveError); });

    EXPECT_EQ(ReadAll(paths.SettingsFile()), previous);
    EXPECT_EQ(QDir(paths.SettingsDir()).entryList(QDir::Files), QStringList{"Config.zvf"});
}

// A plain file stands where the settings folder must go. Each save throws, and the exception text
// starts with the qualified class name.
TEST_F(SettingsTest, FolderThatCannotBeCreatedIsReportedToTheCaller) {
    WriteAll(tmp.path() + "/blocked", "a file where a folder should be");
    paths.appDataDir = tmp.path() + "/blocked";
    Reopen();
    EXPECT_THROW(file->SaveConfig(), ESettingsSaveError);
    try {
        file->SaveConfig();
    } catch (const ESettingsSaveError& e) {
        EXPECT_TRUE(TLogger::ExceptionText(e).startsWith("zv::ESettingsSaveError "));
    }
}

class AutostartTest : public SettingsTest {
protected:
    // XDG_CONFIG_HOME is set before the base SetUp, so AppPaths::Default() puts the autostart
    // folder under the temporary home. The program path holds a space, double quotes and '$' to
    // test quoting.
    void SetUp() override {
        // A temporary home: the autostart folder comes from the XDG variables.
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
        SettingsTest::SetUp();
        paths.autostartDir = AppPaths::Default().autostartDir;
        paths.programFile = tmp.path() + "/my \"prog\"/ZvFace$Driver";
        Reopen();
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QString Entry() const { return QString::fromUtf8(ReadAll(TAutostart(paths).EntryFile())); }

    QTemporaryDir home;
};

// Ticking the box writes the entry at once. The Exec line wraps the path in double quotes and puts
// a backslash before each '"' and '$'. Unticking removes the entry.
TEST_F(AutostartTest, BoxWritesAndRemovesTheEntryWithTheQuotedPath) {
    EXPECT_EQ(paths.autostartDir, home.path() + "/.config/autostart");
    file->LoadConfig();
    EXPECT_FALSE(controls->ChbStartOnWin->isChecked());
    EXPECT_FALSE(TAutostart(paths).Exists());

    controls->ChbStartOnWin->setChecked(true);
    ASSERT_TRUE(TAutostart(paths).Exists());
    const QString expectedExec = "Exec=\"" + tmp.path() + "/my \\\"prog\\\"/ZvFace\\$Driver\"\n";
    EXPECT_TRUE(Entry().contains(expectedExec)) << Entry().toStdString();
    EXPECT_TRUE(Entry().startsWith("[Desktop Entry]\n"));

    controls->ChbStartOnWin->setChecked(false);
    EXPECT_FALSE(TAutostart(paths).Exists());
}

// On load, an existing entry ticks the box and its Exec line is rewritten to the current
// Command().
TEST_F(AutostartTest, ExistingEntryTicksTheBoxAndIsRewrittenWithTheCurrentPath) {
    WriteAll(TAutostart(paths).EntryFile(), "[Desktop Entry]\nType=Application\nExec=\"/old/place/prog\"\n");
    file->LoadConfig();
    EXPECT_TRUE(controls->ChbStartOnWin->isChecked());
    EXPECT_FALSE(Entry().contains("/old/place/prog"));
    EXPECT_TRUE(Entry().contains("Exec=" + TAutostart(paths).Command() + "\n"));
}

}  // namespace

// The settings controls are widgets, so a QApplication is built before the tests run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
